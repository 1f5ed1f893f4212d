// FireLightsLumo::PointSampler: the lights worth sampling at one shade point (packs culled by
// their corners, falloff, cutoff) with their estimated contributions, and the pick of one.
// Thread contract: a sampler belongs to the render thread that shades its point.
#pragma once
#include <cstdint>
#include <lumo/Vector.h>

#include "IntList.h"
#include "lumo/FireLightsLumo.h"

namespace LumoUtils {
class LumoContext;
}

// One light at the shade point: the unit direction to its centre, its distance, falloff times
// the intensity multiplier, the running total after it and its estimate (mean x weight).
struct LightCandidate {
  const FireLightProps* light;
  float direction[3];
  float distance;
  float weight;
  float cumulative;
  float estimate;
};

using CandidateList = StepList<LightCandidate>;

class FireLightsLumo::PointSampler {
 public:
  // Fills the candidates and their total at position; none when the list cannot grow.
  void gatherLights(const LumoUtils::LumoContext& context);
  // The candidate whose cumulative range holds u x total (u in [0, 1]); null without
  // candidates or when the total is below 1e-10.
  LightCandidate* pickCandidate(float u);

  LumoUtils::Vector position{0, 0, 0};
  FireLightsLumo* owner = nullptr;
  CandidateList candidates{100};
  double total = 0.0;
  int32_t decay = 2;
};

// The falloff of a light of radius r at distance d for a decay mode, at most 1.
float lightFalloff(int32_t decay, float radius, float d2, float d);
// The renderer's shadows switch for the context (on without a renderer object).
bool shadowsSwitch(const LumoUtils::LumoContext& context);
// The cutoff scale of the context's sequence data (1 without one).
float cutoffScale(const LumoUtils::LumoContext& context);
