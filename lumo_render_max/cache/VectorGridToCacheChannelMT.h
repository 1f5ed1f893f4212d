// Copies the three components of a full-resolution vector buffer into three grid channels of
// a frame (the colour channels), beside its one-channel sibling.
#pragma once
#include <cstdint>

#include "SolParallel.h"
#include "volume/GridHandle.h"

namespace ParticlesToGrid {

// Thread contract: one thread sets the fields and runs the pass; jobs write disjoint cells.
class VectorGridToCacheChannelMT : public SOLUtils::SolParallel {
 public:
  const char* getName() override { return "VectorGridToCacheChannelMT"; }
  void doParallelJob(SOLUtils::Job* job) override;
  // Copies `cells` vectors; false when the pass could not run or was aborted.
  bool copy(int64_t cells, int threads);

  FloatGridHandle* destinations[3] = {nullptr, nullptr, nullptr};
  const float* buffer = nullptr;  // 3 floats per cell
};

}  // namespace ParticlesToGrid
