// DemoFireLights: the demo's stand-in of the 3ds Max fire light: the fire's gathered lights as a
// renderer light, its per-thread shadow samplers (element count in the 16 bytes before the
// array) and sampler pools, and the lighting preparation that fills it every frame.
// Thread contract: made, filled and given samplers on one thread while nothing renders; then
// read by the render threads, each through its own sampler and pool.
#pragma once
#include <cstdint>

#include "SolArray.h"
#include "lumo/FireLightsLumo.h"
#include "volume/FireLightProps.h"

namespace LumoUtils {
class GenericPrimitive;
}

namespace demo {

// The simulator's fire-light settings, by the names the lighting preparation reads.
struct FireLightSettings {
  float radmult = 1.0f;
  float lightsmult = 1.0f;
  float lightsmultself = 1.0f;
  float alCutoff = 0.01f;  // "al_cutoff"
  int32_t alDecay = 2;     // "al_decay"
  int32_t subdivs = 4;
  int32_t csubdivs = 4;
  int32_t selfshadow = 0;
};

// Shadow samplers in the light's layout: n constructed samplers with the count in front; null
// when the memory cannot be had. freeShadowSamplers destroys and frees such an array.
FireLightsLumo::PointShadowSampler* makeShadowSamplers(int32_t n);
void freeShadowSamplers(FireLightsLumo::PointShadowSampler* first);

class DemoFireLights : public FireLightsLumo {
 public:
  // volume: the fire's primitive, the context's current object at points of its own volume;
  // selfIllumMethod: its own volume is lit by the self-illumination map instead.
  DemoFireLights(const LumoUtils::GenericPrimitive* volume, bool selfIllumMethod);
  ~DemoFireLights() override;
  DemoFireLights(const DemoFireLights&) = delete;
  DemoFireLights& operator=(const DemoFireLights&) = delete;

  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return this; }
  bool isActive(const LumoUtils::LumoContext& context) override;
  void* selfIdentity() override { return const_cast<LumoUtils::GenericPrimitive*>(volume); }

  // The render-begin hook: one shadow sampler and one sampler pool per render thread (kept
  // when there are samplers already). False when either cannot be had.
  bool allocateShadowSamplers(int32_t threadCount);

  // The lighting preparation: the gathered lights with each radius times "radmult", the
  // multipliers over radmult², packs, decay, subdivisions, probabilities, self shadow and cutoff;
  // with "lightsmult" and "lightsmultself" both 0 the light is disabled instead. False when the
  // lights cannot be copied (the light then has none).
  bool fill(const SOLUtils::SolArray<FireLightProps>& gathered, const FireLightSettings& settings);

  bool disabled = false;

 private:
  const LumoUtils::GenericPrimitive* volume;
  bool selfIllumMethod;
};

}  // namespace demo
