// Repeatable random numbers of the particle passes, in 32-bit unsigned arithmetic: the lcg step,
// the identity hash and the unit value of a 32-bit number.
#pragma once
#include <cstdint>

inline uint32_t lcg(uint32_t x) { return x * 1103515245u + 12345u; }

inline uint32_t idHash(uint32_t s) {
  return ((((s ^ (s >> 16)) >> 7) ^ ((s ^ (s << 3)) << 10) ^ s) * 1103515245u) - 865315532u;
}

inline double unitValue(uint32_t x) { return double(x) * (1.0 / 4294967296.0); }
