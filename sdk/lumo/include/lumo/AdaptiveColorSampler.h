// LumoUtils::AdaptiveColorSampler: what the renderer's adaptive light sampling drives: one colour
// sample per random number, then one scale of what the samples gathered.
// Thread contract: a sampler belongs to the render thread that drives it.
#pragma once
#include "Color3f.h"

namespace LumoUtils {

class LumoContext;

class AdaptiveColorSampler {
 public:
  virtual ~AdaptiveColorSampler() = default;
  // One sample for u in [0, 1]; shadowContext is the context spawned for its shadow rays.
  virtual simd::Color3f sample(float u, LumoContext& context, LumoContext& shadowContext) = 0;
  // Scales what the samples gathered by m.
  virtual void scale(float m) = 0;

  float presetFirst = -1.0f;
  float presetSecond = -1.0f;  // >= 0: used instead of the renderer's second random number
};

}  // namespace LumoUtils
