// Appending channel values to the particle holder of the liquid step.
#include "cache/BasePrtHolder.h"

#include <cstring>

namespace ParticlesToGrid {

BasePrtHolder::~BasePrtHolder() {}

bool BasePrtHolder::append(int channel, const float* values, int64_t n) {
  if (!ParticleChannels::isValid(channel) || n < 0) return false;
  if (n == 0) return true;
  SOLUtils::SolArray<float, int64_t>& a = arrays[channel];
  const int64_t at = a.count;
  int64_t total = 0;
  if (__builtin_add_overflow(at, n, &total) || !a.setSize(total, nullptr, true)) return false;
  std::memcpy(a.items + at, values, size_t(n) * sizeof(float));
  return true;
}

}  // namespace ParticlesToGrid
