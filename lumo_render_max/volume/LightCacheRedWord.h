// The red word of a grid light cache's node as its claim: exactly -1 is not computed, a NaN of
// its own marks a node whose writer has claimed it and not yet published it, anything else is
// the published red. Helpers for reading and writing it as bits.
#pragma once
#include <cstdint>
#include <cstring>

namespace LightCacheRedWord {

constexpr float kNotComputed = -1.0f;
constexpr uint32_t kNotComputedBits = 0xbf800000u;  // the bits of -1.0f
constexpr uint32_t kBusyBits = 0x7fc1ce11u;

inline uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

inline float floatOf(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

inline uint32_t* bitsAt(float* f) { return reinterpret_cast<uint32_t*>(f); }
inline const uint32_t* bitsAt(const float* f) { return reinterpret_cast<const uint32_t*>(f); }

}  // namespace LightCacheRedWord
