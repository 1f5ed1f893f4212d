// The 48-bit linear congruential generator of POSIX drand48, on one object's state.
#include "tp/random48.h"

namespace {
constexpr uint64_t kMultiplier = 0x5DEECE66Dull;
constexpr uint64_t kIncrement = 0xB;
constexpr uint64_t kMask = (1ull << 48) - 1;
}  // namespace

void TP_Random48::srand48(long seed) { state = (uint64_t(uint32_t(seed)) << 16) | 0x330Eu; }

double TP_Random48::drand48() {
  state = (kMultiplier * state + kIncrement) & kMask;
  return double(state) / double(1ull << 48);
}
