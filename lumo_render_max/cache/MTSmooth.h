// Grid smoothing in place: optional multiplicative noise, then repeated blurs of the interior
// cells whose gradient is steep, faded in above a threshold that grows by 1.2 per iteration.
// The passes read the channel into per-job result slots and write back after all jobs end;
// smoothFrameChannels drives it over the masked channels of a frame.
// Thread contract: one thread runs an MTSmooth; nobody else may use the channel meanwhile.
#pragma once
#include <cstdint>

#include "SolArray.h"
#include "SolParallel.h"
#include "cache/GridChannelProxy.h"

class SolvaneFrameData;

class MTSmooth : public SOLUtils::SolParallel {
 public:
  explicit MTSmooth(LumoUtils::ThreadManager* manager = nullptr) : SOLUtils::SolParallel(manager) {}

  const char* getName() override { return "MTSmooth"; }
  void doParallelJob(SOLUtils::Job* job) override;

  // Smooths the channel (dense or sparse) of a grid of the given resolution. gridToSim maps
  // grid cells to simulator space (for the noise); second goes to volgate's weighted sums of
  // sparse channels. False when nothing could be done (no channel, no memory); the pass is
  // logged with its time either way once it started.
  bool run(int iterations, FloatGridHandle& channel, const int32_t resolution[3],
           const float gridToSim[12], float threshold, float second, float noise);

  // Jobs per pass: -1 for the default count.
  int jobCount = -1;

  // Gradient magnitudes (0.03608439 x |Sobel|) of the interior cells, 0 elsewhere; freed at
  // the end of run.
  SOLUtils::SolArray<float, int64_t> gradient;

 private:
  enum Pass { GradientPass, CountPass, BlurPass, WriteBackPass };

  void gradientSlices(SOLUtils::Job* job);
  void countCells(SOLUtils::Job* job);
  void blurCells(SOLUtils::Job* job);
  void writeBack(SOLUtils::Job* job);

  GridChannelProxy<float>* proxy_ = nullptr;
  float threshold_ = 0.0f;
  float second_ = 0.0f;
  float t_ = 0.0f;  // threshold of the current iteration
  SOLUtils::SolArray<float, int64_t> results_;
  SOLUtils::SolArray<int64_t> jobStart_;   // first result slot of each job
  SOLUtils::SolArray<int64_t> jobCount_;   // cells each job blurs
  SOLUtils::SolArray<int64_t> jobFilled_;  // slots each job filled
};

// Smooths every channel c (0..25) whose bit is set in mask and that the frame has: 3
// iterations with params[0][c] (threshold), params[1][c] (second value) and params[2][c]
// (noise amount), over the frame's resolution and the inverse of its transform.
void smoothFrameChannels(SolvaneFrameData* frame, int32_t mask, const float params[3][26]);
