// One particle channel (colour or viscosity) to a full-resolution buffer: each particle into
// one full cell of its half cell, a 2x2x2 smoothing, then two passes that fill empty cells
// from their neighbours. The jobs meet at barriers between the stages.
#pragma once
#include <cstdint>

#include "SolParallel.h"
#include "cache/BasePrtHolder.h"
#include "cache/VoxelFLIP.h"

namespace ParticlesToGrid {

// Thread contract: one thread sets the fields and runs the pass; each job writes the cells of
// its own range, and reads other ranges only between barriers.
class ParticleChannelToGridMT : public SOLUtils::SolParallel {
 public:
  enum Mode { Vector = 0, Float = 1 };

  const char* getName() override { return "ParticleChannelToGridMT"; }
  void doParallelJob(SOLUtils::Job* job) override;

  // Runs the pass over every full cell; false when it could not run or was aborted (a job
  // without its temporary buffers aborts it).
  bool fill(int threads);

  const BasePrtHolder* holder = nullptr;
  const VoxelFLIP* voxels = nullptr;
  HalfGrid grid;
  const int32_t* next = nullptr;
  int mode = Vector;
  const float* source = nullptr;  // the particles' values: 3 floats each in Vector mode, else 1
  uint8_t* occupied = nullptr;    // one per full cell, 0 on entry
  float* buffer = nullptr;        // one value per full cell (3 floats in Vector mode), 0 on entry

 private:
  int components() const { return mode == Vector ? 3 : 1; }
  void splat(int64_t from, int64_t to);
  void smooth(int64_t from, int64_t to, float* values, uint8_t* flags) const;
  void fillEmpty(int64_t from, int64_t to, float* values, uint8_t* flags) const;
  void store(int64_t from, int64_t to, const float* values, const uint8_t* flags);
};

}  // namespace ParticlesToGrid
