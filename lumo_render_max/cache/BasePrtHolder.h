// The particle values that the liquid step reads: one float array per particle channel id,
// filled by appending a system's raw channel values. Kept apart from the passes that read it.
#pragma once
#include <cstdint>

#include "SolArray.h"
#include "cache/ParticleChannels.h"

namespace ParticlesToGrid {

// Thread contract: filled by one thread; read by any number of jobs once filled.
class BasePrtHolder {
 public:
  virtual ~BasePrtHolder();
  // Three floats of particle i in array 0 (positions) and array 1 (velocities).
  virtual const float* position(int64_t i) const { return arrays[ParticleChannels::Position].items + 3 * i; }
  virtual const float* velocity(int64_t i) const { return arrays[ParticleChannels::Velocity].items + 3 * i; }

  // Appends n floats to the array of channel; false for a bad id, a negative n or no memory.
  bool append(int channel, const float* values, int64_t n);

  SOLUtils::SolArray<float, int64_t> arrays[ParticleChannels::Count];
};

}  // namespace ParticlesToGrid
