// The Speed channel made from the three velocity channels: the length of the velocity in
// each cell. Each job range is independent, so ranges may run on any number of threads.
#pragma once
#include <cstdint>

#include "volume/GridHandle.h"

// Thread contract: buildRange for disjoint ranges from any threads at once; the handles stay
// unchanged while it runs.
class MTBuildScalarSpeedFromVelocity {
 public:
  // velocity: the X, Y and Z handles (dense or sparse); speed: a dense grid of cells values.
  MTBuildScalarSpeedFromVelocity(const FloatGridHandle* const velocity[3], FloatGridHandle& speed,
                                 int64_t cells);
  const char* getName() const { return "MTBuildScalarSpeedFromVelocity"; }
  // Fills every cell; false (nothing written) when a handle is absent or a dense grid holds
  // fewer cells than asked for.
  bool run();
  void buildRange(int64_t start, int64_t end);

 private:
  const FloatGridHandle* velocity[3];
  FloatGridHandle& speed;
  int64_t cells;
};
