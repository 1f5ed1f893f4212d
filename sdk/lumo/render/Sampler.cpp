// The renderer's sampler: a hash of the seed, the sample state and the dimension.
#include <lumostub/Renderer.h>

namespace lumostub {
namespace {
uint32_t mix(uint32_t h, uint32_t v) {
  v *= 0xcc9e2d51u;
  v = (v << 15) | (v >> 17);
  v *= 0x1b873593u;
  h ^= v;
  h = (h << 13) | (h >> 19);
  return h * 5 + 0xe6546b64u;
}
uint32_t finish(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}
}  // namespace

float samplerValue(uint32_t seed, int sampleIndex, const int counters[4], int dimension) {
  uint32_t h = mix(seed, uint32_t(sampleIndex));
  for (int i = 0; i < 4; ++i) h = mix(h, uint32_t(counters[i]));
  h = finish(mix(h, uint32_t(dimension)));
  return float(h >> 8) * (1.0f / 16777216.0f);
}

}  // namespace lumostub
