// The Speed channel made from the three velocity channels: the length of the velocity in
// each cell, one contiguous range of cells per job on the pool threads.
#pragma once
#include <cstdint>

#include "SolParallel.h"
#include "volume/GridHandle.h"

// Thread contract: one thread runs the pass; each job writes only the cells of its range, and
// the handles stay unchanged while it runs.
class MTBuildScalarSpeedFromVelocity : public SOLUtils::SolParallel {
 public:
  // velocity: the X, Y and Z handles (dense or sparse); speed: a dense grid of cells values.
  MTBuildScalarSpeedFromVelocity(const FloatGridHandle* const velocity[3], FloatGridHandle& speed,
                                 int64_t cells, LumoUtils::ThreadManager* manager = nullptr);
  const char* getName() override { return "MTBuildScalarSpeedFromVelocity"; }
  void doParallelJob(SOLUtils::Job* job) override;
  // Fills every cell on threads jobs (-1: the default count); false (nothing written) when a
  // handle is absent or a dense grid holds fewer cells than asked for.
  bool run(int threads = -1);
  void buildRange(int64_t start, int64_t end);

 private:
  const FloatGridHandle* velocity[3];
  FloatGridHandle& speed;
  int64_t cells;
};
