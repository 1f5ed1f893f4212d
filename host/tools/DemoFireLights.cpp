// The demo's fire light: activity at a point, the render-begin samplers and the per-frame fill.
#include "DemoFireLights.h"

#include <new>

#include <lumo/LumoContext.h>
#include <lumo/lumalloc.h>

#include "lumo/FireLightsSamplerPool.h"
#include "lumo/FireLightsShadowSampler.h"

namespace demo {

// Turns the lights gathered from a fire into a renderer light that render threads can sample. fill
// rescales the gathered lights and then rebuilds packs and probabilities from them;
// allocateShadowSamplers belongs to render begin and gives the threads their samplers. Those sit
// behind a small header holding their count, which freeShadowSamplers needs, so an array passed to
// it must come from makeShadowSamplers.
FireLightsLumo::PointShadowSampler* makeShadowSamplers(int32_t n) {
  using S = FireLightsLumo::PointShadowSampler;
  if (n < 0) return nullptr;
  void* mem = lumalloc(sizeof(ShadowSamplerArray) + size_t(n) * sizeof(S));
  if (!mem) return nullptr;
  auto* head = static_cast<ShadowSamplerArray*>(mem);
  head->count = n;
  head->reserved = 0;
  S* first = reinterpret_cast<S*>(head + 1);
  for (int32_t i = 0; i < n; ++i) ::new (static_cast<void*>(first + i)) S();
  return first;
}

void freeShadowSamplers(FireLightsLumo::PointShadowSampler* first) {
  if (!first) return;
  const int64_t n = ShadowSamplerArray::countOf(first);
  // Destroyed last to first, the reverse of construction; an array of zero samplers skips the loop
  // and still frees its header.
  for (int64_t i = n - 1; i >= 0; --i) first[i].~PointShadowSampler();
  lufree(reinterpret_cast<ShadowSamplerArray*>(first) - 1);
}

DemoFireLights::DemoFireLights(const LumoUtils::GenericPrimitive* v, bool selfIllum)
    : volume(v), selfIllumMethod(selfIllum) {
  useRendererSampling = 1;
  cutoff = 1e-6f;
  subdivs = 4;
  causticSubdivs = 4;
}

DemoFireLights::~DemoFireLights() {
  freeShadowSamplers(shadowSamplers);
  shadowSamplers = nullptr;
}

bool DemoFireLights::isActive(const LumoUtils::LumoContext& context) {
  if (disabled || !volume) return false;
  return !(selfIllumMethod && context.currentObject == volume);
}

bool DemoFireLights::allocateShadowSamplers(int32_t threadCount) {
  if (!shadowSamplers) shadowSamplers = makeShadowSamplers(threadCount);
  return shadowSamplers && makeSamplerPools(threadCount);
}

bool DemoFireLights::fill(const SOLUtils::SolArray<FireLightProps>& gathered, const FireLightSettings& s) {
  // With radmult 2 and lightsmult 1, radii double and otherMult becomes 0.25, so multiplier times
  // squared radius stays the same.
  const float r = s.radmult;
  const float inv = 1.0f / (r * r);
  const float other = s.lightsmult * inv, self = s.lightsmultself * inv;
  if (other == 0.0f && self == 0.0f) {
    disabled = true;
    return true;
  }
  // Cleared here so that a light switched off by an earlier fill takes part again.
  disabled = false;
  const bool copied = lights.setSize(gathered.count, nullptr, true);
  if (copied)
    for (int i = 0; i < gathered.count; ++i) {
      lights.items[i] = gathered.items[i];
      lights.items[i].radius *= r;
    }
  else
    lights.clearAndFree();
  selfMult = self;
  otherMult = other;
  // Needs the new lights in place, or the emptied list after a failed copy.
  buildLightPacks();
  decay = s.alDecay;
  subdivs = s.subdivs;
  causticSubdivs = s.csubdivs;
  useRendererSampling = s.subdivs != 0;
  buildLightProbabilities();
  selfShadow = s.selfshadow;
  cutoff = s.alCutoff;
  return copied;
}

}  // namespace demo
