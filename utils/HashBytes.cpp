// The hash of whole little-endian words, then of the remaining bytes, with a mixing step after
// each, on unsigned 32-bit arithmetic.
#include "HashBytes.h"

namespace SOLUtils {

namespace {
inline uint32_t mix(uint32_t h) { return h ^ ((((h >> 8) ^ h) >> 15) ^ (((h << 16) ^ h) << 6)); }
}  // namespace

void hashBytes(uint32_t* seed, const void* data, int length, int noSeed) {
  uint32_t h;
  if (noSeed) {
    h = 0x4FA7218Au;
  } else {
    uint32_t s1 = *seed * 1103515245u + 12345u;
    uint32_t s2 = s1 * 1103515245u + 12345u;
    h = (s2 & 0xFFFF0000u) + (s1 >> 16);
  }
  const auto* p = static_cast<const unsigned char*>(data);
  const int words = length > 0 ? length / 4 : 0;
  for (int i = 0; i < words; ++i, p += 4) {
    uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    uint32_t t = ((((w >> 16) ^ w) >> 7) ^ (((w << 3) ^ w) << 10) ^ w) + 0x3453AC46u;
    h = mix(h ^ t);
  }
  const int rest = length > 0 ? length % 4 : 0;
  for (int i = 0; i < rest; ++i) {
    uint32_t b = p[i];
    uint32_t t = (((((((b << 7) ^ b) << 3) ^ b) << 10) ^ b)) + 0x3453AC46u;
    h = mix(h ^ t);
  }
  *seed = ((((h >> 16) ^ h) >> 7) ^ (((h << 3) ^ h) << 10) ^ h) + 7u;
}

}  // namespace SOLUtils
