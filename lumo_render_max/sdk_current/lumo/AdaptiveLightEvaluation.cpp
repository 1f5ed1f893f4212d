// The current renderer SDK's adaptive light evaluation, with the weight 1.0.
#include <lumo/AdaptiveLightSampler.h>
#include "lumo/AdaptiveLightEvaluation.h"

void evaluateLightAdaptively(LumoUtils::AdaptiveLightSampler& lightSampler, LumoUtils::simd::Color3f& out,
                             LumoUtils::AdaptiveColorSampler& sampler, LumoUtils::LumoContext& context,
                             LumoUtils::LumoContext& shadowContext, int samples, int arg) {
  lightSampler.sampleAdaptive(out, sampler, context, shadowContext, samples, arg, 1.0f);
}
