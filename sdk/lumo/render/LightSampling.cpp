// The renderer's light sampling: the adaptive loop of a thread's light sampler and the default
// evaluation of a light's sampler at a shade point.
#include <lumo/AdaptiveColorSampler.h>
#include <lumo/AdaptiveLightSampler.h>
#include <lumo/BRDFSampler.h>
#include <lumo/LightSampler.h>
#include <lumo/LumoContext.h>
#include <lumo/SequenceData.h>
#include "SdkFaceCalls.h"

using LumoUtils::AdaptiveColorSampler;
using LumoUtils::LumoContext;
using LumoUtils::RandomGenerator;
using LumoUtils::simd::Color3f;

namespace LumoUtils {

float AdaptiveLightSampler::getValue(int dimension) {
  // Dimensions outside 0 to 2 answer the midpoint 0.5, because sampleAdaptively draws three values
  // per sample.
  return dimension >= 0 && dimension < 3 ? values[dimension] : 0.5f;
}

}  // namespace LumoUtils

void lumostub::sampleAdaptively(LumoUtils::AdaptiveLightSampler& ls, Color3f& out, AdaptiveColorSampler& sampler,
                                LumoContext& context, LumoContext& shadowContext, int samples, float mult) {
  float* values = ls.values;
  RandomGenerator* random = ls.random;
  out = Color3f(0.0f);
  if (samples <= 0) return;
  for (int i = 0; i < samples; ++i) {
    // Drawn before sampler.sample runs, so getValue answers this sample's numbers during the call.
    // Without a generator each value is 0.5 and u falls mid-stratum: 4 samples give 0.125, 0.375,
    // 0.625 and 0.875.
    for (int d = 0; d < 3; ++d) values[d] = random ? random->getRandom() : 0.5f;
    // Stratified over [0, 1]: one stratum per sample.
    const float u = (float(i) + values[0]) / float(samples);
    out += sampler.sample(u, context, shadowContext);
  }
  // Turns the sum into a mean times mult; with mult 1 and 4 samples the factor is 0.25, and the
  // sampler is told the same factor.
  const float m = mult / float(samples);
  sampler.scale(m);
  out *= m;
}

namespace LumoUtils {

simd::Color3f LightSampler::evaluate(LumoContext& context, BRDFSampler& brdf) {
  int count = 0;
  int flags = 0;
  LumoContext* shadow = beginSampling(context, &brdf, &count, &flags);
  if (!shadow) return simd::Color3f(0.0f);
  const int n = count > 0 ? count : 1;
  simd::Color3f sum(0.0f);
  for (int i = 0; i < n; ++i) {
    const float u = (float(i) + 0.5f) / float(n);
    // One shadow context serves all n samples, so the previous sample's result has to go first.
    shadow->clearResult();
    if (setupShadowRay(u, *shadow) > 0.0f) shadow->trace();
    LightSample s;
    finishSample(*shadow, s);
    // A skipped sample still counts in the divisor n: with one of 4 samples empty, the sum of
    // three is divided by 4.
    if (s.count < 1) continue;
    sum += brdf.eval(context, s.direction, s.shadowed, s.unshadowed, 1e18f, flags & (kLightDiffuse | kLightSpecular));
  }
  shadow->release();
  return sum * (1.0f / float(n));
}

}  // namespace LumoUtils
