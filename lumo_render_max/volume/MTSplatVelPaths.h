// Pass 1 of the motion-blur grid: every cell follows its straight velocity path through the
// shutter interval and splats the offset back to itself at points about a cell apart.
// Thread contract: jobs walk disjoint cell ranges; their splats into the shared offsets and
// weights are atomic.
#pragma once
#include <lumo/Color.h>

#include "SolParallel.h"

class VolumeShader;

class MTSplatVelPaths : public SOLUtils::SolParallel {
 public:
  explicit MTSplatVelPaths(LumoUtils::ThreadManager* manager = nullptr) : SOLUtils::SolParallel(manager) {}

  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "MTSplatVelPaths"; }

  VolumeShader* shader = nullptr;
  float shutterStart = 0;  // frames from the frame time
  float shutterEnd = 0;
  LumoUtils::Color* offsets = nullptr;
  float* weights = nullptr;

  // The path of one cell at grid position (x, y, z) with velocity v in cells per frame.
  void splatPath(int x, int y, int z, const float v[3], const int32_t size[3]);
};
