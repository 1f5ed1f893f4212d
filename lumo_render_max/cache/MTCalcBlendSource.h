// Source positions of the velocity blending method for one channel: for each cell of the
// blended frame, the point of the earlier frame whose value best matches the later frame's
// cell, searched from half a step back along the velocity with the channel's gradient.
#pragma once
#include <cstdint>

#include "SolParallel.h"
#include "cache/BlendCells.h"

class SolvaneFrameData;

// Thread contract: the jobs of one pass write disjoint cells of the blend buffer; A, B and the
// gradient are only read, and A's and B's channels must be decoded before the pass starts.
// channel and gradient may change between runs, so that one set of jobs serves every channel.
class MTCalcBlendSource : public SOLUtils::SolParallel {
 public:
  // gradient: 3 floats per cell of A (forward differences); buffers: one per channel, each 3
  // floats per cell of C; the pass fills buffers[channel].
  MTCalcBlendSource(int channel, const int32_t offsetA[3], const int32_t offsetB[3],
                    SolvaneFrameData* A, SolvaneFrameData* B, const float* gradient,
                    float** buffers, const int32_t resolutionC[3]);
  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "MTCalcBlendSource"; }
  bool run(int threads = -1);
  // True when the pass searches eight cells at a time; it then takes the gradient from A's
  // channel itself (the same forward differences) and does not read the gradient array.
  bool searchesEightAtATime() const;

  int channel;
  int32_t offsetA[3];
  int32_t offsetB[3];
  SolvaneFrameData* A;
  SolvaneFrameData* B;
  int32_t searchLow[3];
  int32_t searchHigh[3];
  const float* gradient;
  float** buffers;
  int32_t resolutionC[3];

 private:
  template <class Reads>
  void search(const Reads& reads, int64_t start, int64_t end);
  void searchRange(int64_t start, int64_t end);

  blendcells::CellChunks chunks;
};
