// FireLightsLumo::PointLightSampler: the fire lights' sampler of one shade point that the
// renderer drives sample by sample (shadow context, shadow ray, sample record), handed out from
// per-thread pools.
// Thread contract: belongs to the render thread it was handed to until it is released.
#pragma once
#include <cstdint>
#include <lumo/LightSampler.h>

#include "lumo/FireLightsPointSampler.h"

class FireLightsLumo::PointLightSampler : public LumoUtils::LightSampler, public FireLightsLumo::PointSampler {
 public:
  LumoUtils::LumoContext* beginSampling(LumoUtils::LumoContext& context, LumoUtils::BRDFSampler* brdf,
                                        int* countOut, int* flags) override;
  float setupShadowRay(float u, LumoUtils::LumoContext& shadowContext) override;
  void finishSample(LumoUtils::LumoContext& shadowContext, LumoUtils::LightSample& out) override;
  void getSampleExtent(double& out) override { out = 0.5; }

  int32_t sampleCount = -1;
  LightCandidate* chosen = nullptr;
  uint8_t shadowsOn = 0;
};
