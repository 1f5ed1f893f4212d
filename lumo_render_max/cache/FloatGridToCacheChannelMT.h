// Copies a full-resolution float buffer into one grid channel of a frame (dense cells or the
// sparse grid's voxels), the last stage of a particle channel's way to the grid.
#pragma once
#include <cstdint>

#include "SolParallel.h"
#include "volume/GridHandle.h"

namespace ParticlesToGrid {

// Writes cell `at` of a channel: a dense store, or a voxel of the sparse grid.
void writeCell(FloatGridHolder* holder, int64_t at, float value);

// Thread contract: one thread sets the fields and runs the pass; jobs write disjoint cells.
class FloatGridToCacheChannelMT : public SOLUtils::SolParallel {
 public:
  const char* getName() override { return "FloatGridToCacheChannelMT"; }
  void doParallelJob(SOLUtils::Job* job) override;
  // Copies `cells` values; false when the pass could not run or was aborted.
  bool copy(int64_t cells, int threads);

  FloatGridHandle* destination = nullptr;
  const float* buffer = nullptr;
};

}  // namespace ParticlesToGrid
