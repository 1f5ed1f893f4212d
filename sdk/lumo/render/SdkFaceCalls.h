// The renderer's side of the SDK operations whose argument lists differ between the SDKs; the
// face folder of each SDK defines the operations themselves over these.
#pragma once
#include <lumo/AdaptiveLightSampler.h>
#include <lumo/Color3f.h>

namespace LumoUtils {
class AdaptiveColorSampler;
class LumoContext;
}  // namespace LumoUtils

namespace lumostub {

// The adaptive loop of a light sampler: out = mult / samples x the sum of samples stratified
// calls of sampler.sample, after which the sampler is scaled by the same factor.
void sampleAdaptively(LumoUtils::AdaptiveLightSampler& ls, LumoUtils::simd::Color3f& out,
                      LumoUtils::AdaptiveColorSampler& sampler, LumoUtils::LumoContext& context,
                      LumoUtils::LumoContext& shadowContext, int samples, float mult);

}  // namespace lumostub
