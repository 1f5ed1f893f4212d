// LumoUtils::AdaptiveLightSampler of the previous SDK: the renderer's light sampler of a render
// thread's sequence data: random values per sample dimension and the adaptive loop over an
// AdaptiveColorSampler, whose evaluation takes no weight.
// Thread contract: belongs to one render thread.
#pragma once
#include <lumo/Color3f.h>

namespace LumoUtils {

class AdaptiveColorSampler;
class LumoContext;
class RandomGenerator;

class AdaptiveLightSampler {
 public:
  virtual ~AdaptiveLightSampler() = default;
  // The current sample's value in [0, 1) for a dimension (0: the sample's own number, 1 and 2:
  // the point on the light).
  virtual float getValue(int dimension);
  // out = 1 / samples x the sum of samples stratified calls of sampler.sample, after which the
  // sampler is scaled by the same factor. No samples give black and no calls; arg is the
  // light's own sampling argument.
  virtual void sampleAdaptive(simd::Color3f& out, AdaptiveColorSampler& sampler, LumoContext& context,
                              LumoContext& shadowContext, int samples, int arg);

  RandomGenerator* random = nullptr;  // null: every value is 0.5
  float values[3] = {0.5f, 0.5f, 0.5f};  // of the current sample
};

}  // namespace LumoUtils
