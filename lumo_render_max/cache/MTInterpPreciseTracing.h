// Precise-tracing frame blending: each cell of the blended frame traces back along the blended
// velocity into the earlier frame and forward into the later one and mixes what it finds, so
// that moving smoke keeps its shape; slow or empty cells blend linearly.
#pragma once
#include <cstdint>

#include "SolParallel.h"

class SolvaneFrameData;

// Thread contract: the jobs of one pass write disjoint cells of C; A and B are only read, and
// their channels must be decoded before the pass starts.
class MTInterpPreciseTracing : public SOLUtils::SolParallel {
 public:
  // set: bit c for each channel that both frames store and that C has a dense grid for.
  MTInterpPreciseTracing(SolvaneFrameData* A, SolvaneFrameData* B, SolvaneFrameData* C,
                         const int32_t offsetA[3], const int32_t offsetB[3], float W,
                         uint32_t set);
  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "MTInterpPreciseTracing"; }
  bool run(int threads = -1);

  // Channels carried with the smoke: 1, 7, 8, 9, 19, 20, 21.
  static constexpr uint32_t kSmokeWeighted = 0x380382;

  SolvaneFrameData* A;
  SolvaneFrameData* B;
  SolvaneFrameData* C;
  int32_t offsetA[3];
  int32_t offsetB[3];
  float W;
  uint32_t set;
};
