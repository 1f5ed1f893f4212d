// Pass 2 of the additional lights: one point light from every coarse cell whose colour sum is
// above the threshold; and the light list ordered by decreasing colour sum.
// Thread contract: each job appends only to its own array; the coarse grid is only read.
#pragma once
#include <lumo/Color.h>
#include <lumo/Transform.h>

#include "SolArray.h"
#include "SolParallel.h"
#include "volume/FireLightProps.h"

typedef SOLUtils::SolArray<FireLightProps> FireLightArray;

// A light list that sorts brightest first.
class LightSort : public FireLightArray {
 public:
  bool compare(const FireLightProps& a, const FireLightProps& b) const override {
    return b.colour.r + b.colour.g + b.colour.b > a.colour.r + a.colour.g + a.colour.b;
  }
};

class MTGatherLights : public SOLUtils::SolParallel {
 public:
  explicit MTGatherLights(LumoUtils::ThreadManager* manager = nullptr) : SOLUtils::SolParallel(manager) {}

  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "MTGatherLights"; }

  float radius = 0;     // of every light, world units
  float reduction = 1;  // coarse cell edge in grid cells, also the colour scale
  float threshold = 0;  // least red + green + blue sum of a coarse cell
  LumoUtils::Transform lightTransform{};  // grid to world at shutter open
  const LumoUtils::Color* colours = nullptr;
  int coarseSize[3] = {0, 0, 0};
  SOLUtils::SolArray<FireLightArray>* perJobLights = nullptr;
};
