// TP_Random48: Thinking Particles' random generator, the POSIX 48-bit linear congruential
// generator (x = 0x5DEECE66D x + 0xB mod 2^48) on the object's own state.
// Thread contract: a generator belongs to one thread at a time.
#pragma once
#include <cstdint>

class TP_Random48 {
 public:
  // The state becomes the seed's 32 bits above 0x330E.
  void srand48(long seed);
  // The next value in [0, 1): the new state over 2^48.
  double drand48();

 private:
  uint64_t state = 0x1234ABCD330Eull;  // the POSIX state before any seeding
};
