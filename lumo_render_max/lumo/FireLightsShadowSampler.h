// FireLightsLumo::PointShadowSampler: a render thread's shadowed samples of the fire lights at a
// shade point, driven by the renderer's adaptive light sampling or by its own loop over every
// light, with the raw, diffuse and specular light it gathered. Arrays of these carry their
// element count in front (ShadowSamplerArray).
// Thread contract: one per render thread; only that thread uses it.
#pragma once
#include <cstdint>
#include <lumo/AdaptiveColorSampler.h>
#include <lumo/BRDFSampler.h>
#include <lumo/Color3f.h>

#include "lumo/FireLightsPointSampler.h"

class FireLightsLumo::PointShadowSampler : public LumoUtils::AdaptiveColorSampler,
                                           public FireLightsLumo::PointSampler {
 public:
  // One shadowed sample of the candidate that u picks, through the BRDF.
  LumoUtils::simd::Color3f sample(float u, LumoUtils::LumoContext& context,
                                  LumoUtils::LumoContext& shadowContext) override;
  // Scales the BRDF's results and the three accumulators by m.
  void scale(float m) override;
  // Every light of the owner, no packs and no picks: diffuse + specular.
  LumoUtils::simd::Color3f evalLights(LumoUtils::LumoContext& context, LumoUtils::LumoContext& shadowContext);

  LumoUtils::BRDFSampler* brdf = nullptr;
  LumoUtils::simd::Color3f raw{0, 0, 0, 0};
  LumoUtils::simd::Color3f diffuse{0, 0, 0, 0};
  LumoUtils::simd::Color3f specular{0, 0, 0, 0};
  uint8_t split = 0;

 private:
  // The BRDF's response to one light sample into the accumulators: diffuse and specular apart
  // when split, else together into diffuse.
  LumoUtils::simd::Color3f respond(const LumoUtils::LumoContext& context, const LumoUtils::Vector& l,
                                   const LumoUtils::simd::Color3f& shadowed,
                                   const LumoUtils::simd::Color3f& unshadowed);
  // Traces shadowContext from position along l up to maxDistance; what passes, per channel.
  LumoUtils::simd::Color3f transmit(LumoUtils::LumoContext& context, LumoUtils::LumoContext& shadowContext,
                                    const LumoUtils::Vector& toLight, float candidateDistance,
                                    const LumoUtils::Vector& l, float maxDistance);
};

// The layout of a shadow-sampler array: the element count in the 16 bytes before the first
// sampler.
struct ShadowSamplerArray {
  int64_t count;
  int64_t reserved;

  static int64_t countOf(const FireLightsLumo::PointShadowSampler* first) {
    return first ? reinterpret_cast<const ShadowSamplerArray*>(first)[-1].count : 0;
  }
};
