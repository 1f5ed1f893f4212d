// LumoUtils::LightSampler: a light's sampler of one shade point that the renderer drives: it
// sets up the shadow context, aims each shadow ray and reports each sample; LightSample is the
// record of one sample. Operations in slot order.
// Thread contract: a sampler belongs to the render thread it was handed to.
#pragma once
#include "Color3f.h"
#include "Vector.h"

namespace LumoUtils {

class BRDFSampler;
class LumoContext;

struct LightSample {
  simd::Color3f shadowed{0, 0, 0, 0};
  simd::Color3f unshadowed{0, 0, 0, 0};
  Vector point{0, 0, 0};      // on the shadow ray, one unit from its origin
  Vector zero{0, 0, 0};
  Vector direction{0, 0, 1};  // to the light
  float probability = 0;
  int count = 0;
  float weights[2] = {0, 0};
};

class LightSampler {
 public:
  virtual ~LightSampler() = default;
  // The light at the context's point through brdf: beginSampling, then per sample the shadow
  // ray, its trace and finishSample, each sample's BRDF response averaged.
  virtual simd::Color3f evaluate(LumoContext& context, BRDFSampler& brdf);
  virtual int reservedLightSampler2() { return 0; }
  // The shadow context of the samples (null: nothing to sample); *countOut the sample count
  // (below 1: one), *flags the kLight parts to evaluate and bit 0x8 for shadows.
  virtual LumoContext* beginSampling(LumoContext& context, BRDFSampler* brdf, int* countOut, int* flags) = 0;
  // Aims the shadow context's ray for sample number u; 0 when there is nothing to trace.
  virtual float setupShadowRay(float u, LumoContext& shadowContext) = 0;
  // The record of the sample whose shadow ray was traced (or not) on shadowContext.
  virtual void finishSample(LumoContext& shadowContext, LightSample& out) = 0;
  virtual double reservedLightSampler6() { return 1e18; }
  virtual double reservedLightSampler7() { return 1e18; }
  virtual void getSampleExtent(double& out) { out = 1e18; }
};

}  // namespace LumoUtils
