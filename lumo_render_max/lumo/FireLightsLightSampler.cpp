// FireLightsLumo::PointLightSampler: the shadow context of a shade point, the shadow ray to the
// picked light's centre and the record of each sample.
#include "lumo/FireLightsLightSampler.h"

#include <cmath>
#include <lumo/LumoContext.h>
#include <lumo/VectorMath.h>
#include "lumo/SecondaryContext.h"

using LumoUtils::simd::Color3f;
using LumoUtils::Vector;

LumoUtils::LumoContext* FireLightsLumo::PointLightSampler::beginSampling(LumoUtils::LumoContext& context,
                                                                         LumoUtils::BRDFSampler* brdf,
                                                                         int* countOut, int* flags) {
  (void)brdf;
  // Tested before a context is opened, so this exit leaves nothing to release.
  if (candidates.count <= 0 || !owner) return nullptr;
  LumoUtils::LumoContext* spawned = openSecondaryContext(context, 1, Color3f(1, 1, 1, 1), 8, context.normal);
  if (!spawned) return nullptr;
  spawned->light = owner->getOwnerObject();
  const bool shadows = shadowsSwitch(context);
  int f = flags ? *flags : 0;
  // Must read bit 0x8 before it is cleared below. With the switch off and incoming flags 0x8,
  // shadowsOn becomes 1 while the flags go out as 0x3. With the switch on, 0x8 is passed on as it
  // came and is not set here.
  shadowsOn = shadows || (f & 0x8);
  f |= 0x1 | 0x2;
  if (!shadows) f &= ~0x8;
  if (flags) *flags = f;
  if (countOut) *countOut = sampleCount;
  return spawned;
}

float FireLightsLumo::PointLightSampler::setupShadowRay(float u, LumoUtils::LumoContext& shadowContext) {
  // The pick is kept in chosen because finishSample builds its record from it, so this call has to
  // come first for each sample. A return of 0 means that no shadow ray was set up.
  chosen = pickCandidate(u);
  if (!chosen || !shadowsOn) return 0.0f;
  const Vector dir(chosen->direction[0], chosen->direction[1], chosen->direction[2]);
  // The ray's range ends at the candidate's distance, so objects behind the light's centre don't
  // shadow it.
  shadowContext.setupRay(position, dir, shadowContext.motionTime, 0.0f, chosen->distance, shadowContext.rayWeight);
  return 1.0f;
}

void FireLightsLumo::PointLightSampler::finishSample(LumoUtils::LumoContext& shadowContext,
                                                     LumoUtils::LightSample& out) {
  // On this exit the record is left as the caller passed it. The limit on total also protects the
  // division for the probability below.
  if (!chosen || total < 1e-10) return;
  const Vector dir(chosen->direction[0], chosen->direction[1], chosen->direction[2]);
  Color3f t(1.0f);
  // This asks the switch itself and not shadowsOn, which bit 0x8 can set alone; with the switch
  // off t stays 1 and the light is undimmed.
  if (shadowsSwitch(shadowContext)) {
    const Color3f o = shadowContext.occlusion();
    t = Color3f(std::fmax(0.0f, 1.0f - o.r), std::fmax(0.0f, 1.0f - o.g), std::fmax(0.0f, 1.0f - o.b),
                std::fmax(0.0f, 1.0f - o.a));
  }
  // A zero estimate cannot weight its sample: black.
  Color3f c(0.0f);
  if (chosen->estimate > 0.0f) {
    // Dividing by estimate / total, the chance of this pick, makes up for the lights that were not
    // picked. Weight 2, estimate 4 and total 10 give k = 5, which is 2 / 0.4, and 0.4 is the
    // probability stored below.
    const double k = double(chosen->weight) * total / double(chosen->estimate);
    const FireLightProps& l = *chosen->light;
    c = Color3f(float(l.colour.r * k), float(l.colour.g * k), float(l.colour.b * k), 0.0f);
  }
  out.shadowed = c * t;
  out.unshadowed = c;
  out.point = shadowContext.rayOrigin + shadowContext.rayDirection;
  out.zero = Vector(0, 0, 0);
  out.direction = dir;
  out.probability = float(double(chosen->estimate) / total);
  out.count = 1;
  out.weights[0] = out.weights[1] = 1.0f;
}
