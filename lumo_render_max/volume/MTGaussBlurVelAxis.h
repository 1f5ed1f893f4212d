// Passes 2 to 4 of the motion-blur grid: the offsets blurred in place along one axis with a
// symmetric kernel, one line at a time with a ring of the last unblurred values.
// Thread contract: the jobs split an axis that is not blurred, so each line has one writer.
#pragma once
#include <lumo/Color.h>

#include "SolParallel.h"

class VolumeShader;

class MTGaussBlurVelAxis : public SOLUtils::SolParallel {
 public:
  explicit MTGaussBlurVelAxis(LumoUtils::ThreadManager* manager = nullptr)
      : SOLUtils::SolParallel(manager) {}

  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "MTGaussBlurVelAxis"; }

  VolumeShader* shader = nullptr;
  int axis = 0;       // the axis blurred
  int lineAxis = 1;   // the second axis walked
  int splitAxis = 2;  // the axis split among the jobs
  int radius = 0;
  const float* kernel = nullptr;  // 2 radius + 1 weights
  LumoUtils::Color* offsets = nullptr;
};

// The smoothing kernel of radius n: a box of three added at every position of windows growing
// from 1 to 2n - 1, normalised; n <= 0 gives the single weight 1. Null when out of memory;
// freed with lufree.
float* makeMotionBlurKernel(int n);
