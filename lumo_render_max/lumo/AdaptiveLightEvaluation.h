// The renderer light sampler's adaptive evaluation of a light; the current renderer SDK takes a
// trailing weight, the previous one none (each variant folder holds the body).
#pragma once
#include <lumo/Color3f.h>

namespace LumoUtils {
class AdaptiveColorSampler;
class AdaptiveLightSampler;
class LumoContext;
}  // namespace LumoUtils

// out = the light sampler's adaptive evaluation of sampler over samples samples at context,
// with the shadow context and the light's own sampling argument (weight 1 where one is taken).
void evaluateLightAdaptively(LumoUtils::AdaptiveLightSampler& lightSampler, LumoUtils::simd::Color3f& out,
                             LumoUtils::AdaptiveColorSampler& sampler, LumoUtils::LumoContext& context,
                             LumoUtils::LumoContext& shadowContext, int samples, int arg);
