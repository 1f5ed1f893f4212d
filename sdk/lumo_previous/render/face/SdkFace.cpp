// The previous SDK's operations whose argument lists differ from the current SDK's: opening a
// secondary context without a sample index and the light sampler's evaluation without a
// weight, each recorded with its arguments.
#include <lumo/LumoRenderObject.h>
#include <lumostub/SdkCalls.h>
#include "RenderContextFace.h"
#include "SdkFaceCalls.h"

using LumoUtils::LumoContext;
using LumoUtils::simd::Color3f;

LumoContext* lumostub::RenderContextFace::spawn(int kind, const Color3f& weight, uint64_t rayFlags,
                                                const LumoUtils::Vector& direction) {
  sdkCalls().add(sdkCalls().secondaryContexts,
                 SecondaryContextCall{this, kind, weight, rayFlags, direction, &direction, 4, 0});
  return open(kind, weight, rayFlags, direction, -1);
}

void LumoUtils::AdaptiveLightSampler::sampleAdaptive(Color3f& out, AdaptiveColorSampler& sampler, LumoContext& context,
                                                     LumoContext& shadowContext, int samples, int arg) {
  lumostub::sdkCalls().add(lumostub::sdkCalls().lightEvaluations,
                           lumostub::LightEvaluationCall{&sampler, &context, &shadowContext, samples, arg, 6, 0.0f});
  lumostub::sampleAdaptively(*this, out, sampler, context, shadowContext, samples, 1.0f);
}
