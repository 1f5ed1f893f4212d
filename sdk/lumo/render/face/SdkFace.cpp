// The current SDK's operations whose argument lists differ from the previous SDK's: opening a
// secondary context with its sample index, the light sampler's evaluation with its weight and
// the render object's scene-offset declaration, each recorded with its arguments; and the
// destructor of a render instance, which the previous SDK leaves to the plug-in.
#include <cstdlib>
#include <lumo/LumoRenderObject.h>
#include <lumostub/SdkCalls.h>
#include "RenderContextFace.h"
#include "SdkFaceCalls.h"

using LumoUtils::LumoContext;
using LumoUtils::simd::Color3f;

LumoContext* lumostub::RenderContextFace::spawn(int kind, const Color3f& weight, uint64_t rayFlags,
                                                const LumoUtils::Vector& direction, int sampleIndex) {
  sdkCalls().add(sdkCalls().secondaryContexts,
                 SecondaryContextCall{this, kind, weight, rayFlags, direction, &direction, 5, sampleIndex});
  return open(kind, weight, rayFlags, direction, sampleIndex);
}

void LumoUtils::AdaptiveLightSampler::sampleAdaptive(Color3f& out, AdaptiveColorSampler& sampler, LumoContext& context,
                                                     LumoContext& shadowContext, int samples, int arg, float mult) {
  lumostub::sdkCalls().add(lumostub::sdkCalls().lightEvaluations,
                           lumostub::LightEvaluationCall{&sampler, &context, &shadowContext, samples, arg, 7, mult});
  lumostub::sampleAdaptively(*this, out, sampler, context, shadowContext, samples, mult);
}

void LumoUtils::RenderObjectSceneOffset::setDoesSceneOffset(int on) {
  lumostub::sdkCalls().add(lumostub::sdkCalls().objectCalls,
                           lumostub::RenderObjectCall{this, lumostub::RenderObjectCall::kSceneOffset, on});
  sceneOffset = on;
}

LumoUtils::LumoRenderInstance::~LumoRenderInstance() {
  lights.count = 0;
  lights.capacity = 0;
  lights.shadowCount = 0;
  std::free(lights.buffer);
  lights.buffer = nullptr;
  std::free(lights.array);
  lights.array = nullptr;
}
