// The velocity blending pass over all channels: each cell of the blended frame samples the
// earlier frame between the cell itself and its source position, moved by the weight.
#pragma once
#include <cstdint>

#include "SolParallel.h"
#include "cache/BlendCells.h"

class SolvaneFrameData;

// Thread contract: the jobs of one pass write disjoint cells of C; A and the buffers are only
// read, and A's channels must be decoded before the pass starts.
class MTInterpUsingVelocity : public SOLUtils::SolParallel {
 public:
  // set: bit c for each channel of C to fill from its buffer; channels without a buffer are left.
  MTInterpUsingVelocity(const int32_t offsetA[3], SolvaneFrameData* A, float* const* buffers,
                        SolvaneFrameData* C, uint32_t set, float w);
  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "MTInterpUsingVelocity"; }
  bool run(int threads = -1);

  int32_t offsetA[3];
  SolvaneFrameData* A;
  float* const* buffers;
  SolvaneFrameData* C;
  uint32_t set;
  int32_t resolutionC[3];
  float w;
  float oneMinusW;

 private:
  void interpolateRange(int64_t start, int64_t end);
  blendcells::CellChunks chunks;
};
