// Linear frame blending of grid channels: each cell of the blended frame mixes the two source
// frames' cells at its offsets; colour follows the smoke of each frame. One pass blends every
// channel of the set.
#pragma once
#include <cstdint>

#include "SolParallel.h"
#include "cache/BlendCells.h"

class SolvaneFrameData;

// Thread contract: the jobs of one pass write disjoint cells of C; A and B are only read, and
// their channels must be decoded before the pass starts.
class MTLinInterpCache : public SOLUtils::SolParallel {
 public:
  // channels: bit c for each channel of C to blend.
  MTLinInterpCache(uint32_t channels, const int32_t offsetA[3], const int32_t offsetB[3], float weightB,
                   float weightA, SolvaneFrameData* A, SolvaneFrameData* B, SolvaneFrameData* C);
  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "MTLinInterpCache"; }
  // One pass over every cell of C (threads -1: the default count); false when nothing ran.
  bool run(int threads = -1);

  uint32_t channels;
  int32_t offsetA[3];
  int32_t offsetB[3];
  float weightB;
  float weightA;
  SolvaneFrameData* A;
  SolvaneFrameData* B;
  SolvaneFrameData* C;

 private:
  void blendRange(int64_t start, int64_t end);
  blendcells::CellChunks chunks;
};
