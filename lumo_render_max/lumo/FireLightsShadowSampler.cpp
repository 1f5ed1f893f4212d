// FireLightsLumo::PointShadowSampler: shadowed samples of picked lights on a sphere of half
// their radius, the deterministic loop over every light, and the scaling of what they gathered.
#include "lumo/FireLightsShadowSampler.h"

#include <cmath>
#include <lumo/AdaptiveLightSampler.h>
#include <lumo/LumoContext.h>
#include <lumo/SequenceData.h>
#include <lumo/VectorMath.h>

using LumoUtils::simd::Color3f;
using LumoUtils::Vector;

namespace {

// Occlusion 0.3 lets 0.7 through, and an occlusion above 1 gives 0 rather than negative light.
Color3f passing(const Color3f& occlusion) {
  return Color3f(std::fmax(0.0f, 1.0f - occlusion.r), std::fmax(0.0f, 1.0f - occlusion.g),
                 std::fmax(0.0f, 1.0f - occlusion.b), std::fmax(0.0f, 1.0f - occlusion.a));
}

Color3f colourOf(const FireLightProps& l) { return Color3f(l.colour.r, l.colour.g, l.colour.b, 0.0f); }

Vector toVector(const float v[3]) { return Vector(v[0], v[1], v[2]); }

}  // namespace

Color3f FireLightsLumo::PointShadowSampler::transmit(LumoUtils::LumoContext& context,
                                                     LumoUtils::LumoContext& shadowContext, const Vector& toLight,
                                                     float candidateDistance, const Vector& l, float maxDistance) {
  // With shadows switched off nothing is traced and all the light passes.
  if (!shadowsSwitch(context)) return Color3f(1.0f);
  LumoUtils::setReflectDerivs(context, shadowContext, toLight, 2.0f, candidateDistance);
  // One shadow context serves many rays, so the result of the previous ray has to be cleared
  // before the next trace.
  shadowContext.clearResult();
  shadowContext.setupRay(position, l, shadowContext.motionTime, 0.0f, maxDistance, shadowContext.rayWeight);
  shadowContext.currentObject = context.currentObject;
  shadowContext.trace();
  return passing(shadowContext.occlusion());
}

Color3f FireLightsLumo::PointShadowSampler::respond(const LumoUtils::LumoContext& context, const Vector& l,
                                                    const Color3f& shadowed, const Color3f& unshadowed) {
  if (!brdf) return Color3f(0.0f);
  // Each call works on fresh copies, so the diffuse and specular evaluations start from the same
  // colours whatever eval does to its arguments.
  auto eval = [&](int selector) {
    Color3f s = shadowed;
    Color3f u = unshadowed;
    return brdf->eval(context, l, s, u, 1e18f, selector);
  };
  if (split) {
    const Color3f d1 = eval(LumoUtils::kLightDiffuse);
    diffuse += d1;
    const Color3f d2 = eval(LumoUtils::kLightSpecular);
    specular += d2;
    return d1 + d2;
  }
  // Without the split specular receives nothing, so diffuse + specular is still the full sum in
  // evalLights.
  const Color3f both = eval(LumoUtils::kLightDiffuse | LumoUtils::kLightSpecular);
  diffuse += both;
  return both;
}

Color3f FireLightsLumo::PointShadowSampler::sample(float u, LumoUtils::LumoContext& context,
                                                   LumoUtils::LumoContext& shadowContext) {
  if (!owner) return Color3f(0.0f);
  const float mult = owner->multiplierAt(context);
  // The candidates must already be gathered for this position; sample only picks from them.
  const LightCandidate* chosen = pickCandidate(u);
  // A zero estimate cannot weight its sample.
  if (!chosen || !(chosen->estimate > 0.0f)) return Color3f(0.0f);
  const FireLightProps& light = *chosen->light;
  // Dividing by the pick probability, estimate / total, makes the average over many picks equal
  // the sum over all candidates. With total 8, estimate 2 and weight 0.5 the factor is 2; the
  // light is picked a quarter of the time, which averages back to 0.5.
  const Color3f c = colourOf(light) * (float(total) * chosen->weight / chosen->estimate);
  shadowContext.color = colourOf(light) * mult;

  LumoUtils::AdaptiveLightSampler* values = context.sequence ? context.sequence->lightSampler : nullptr;
  const float l = values ? values->getValue(2) : 0.5f;
  // A preset of zero or more replaces the second sample value; without a preset or a sampler both
  // values are 0.5, which gives a fixed point on the sphere.
  const float m = presetSecond >= 0.0f ? presetSecond : (values ? values->getValue(1) : 0.5f);
  const float z = 1.0f - 2.0f * m;
  const float s = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
  const float phi = 6.2831855f * l;
  const Vector q(s * std::cos(phi), s * std::sin(phi), z);
  const Vector dir = toVector(chosen->direction);
  // e runs from the shade point to a point on a sphere of half the light's radius around its
  // centre. Its length g bounds the shadow ray, while the falloff in the weight still uses the
  // distance to the centre.
  const Vector e = q * (0.5f * light.radius) + dir * chosen->distance;
  const float g = LumoUtils::length(e);
  const Vector lv = g > 0.0f ? e * (1.0f / g) : Vector(0, 0, 1);

  const Color3f t = transmit(context, shadowContext, dir, chosen->distance, lv, g);
  const Color3f j = c * t;
  const float nl = LumoUtils::dot(context.normal, lv);
  // Light from behind the shading normal adds nothing to raw, but the BRDF is still asked for its
  // response.
  if (nl > 0.0f) raw += j * nl;
  return respond(context, lv, j, c);
}

void FireLightsLumo::PointShadowSampler::scale(float m) {
  if (brdf) brdf->scaleLightResults(m);
  raw *= m;
  diffuse *= m;
  specular *= m;
}

Color3f FireLightsLumo::PointShadowSampler::evalLights(LumoUtils::LumoContext& context,
                                                       LumoUtils::LumoContext& shadowContext) {
  if (!owner) return Color3f(0.0f);
  const FireLightsLumo& fire = *owner;
  const float mult = owner->multiplierAt(context);
  const float scale = cutoffScale(context);
  const bool surface = context.currentObject == nullptr;
  const Vector& cullNormal = context.geometricNormal;
  // The results add to what the accumulators already hold and the return value is their full sum,
  // so they must be zero beforehand to get this point's light alone.
  for (int i = 0; i < fire.lights.count; ++i) {
    const FireLightProps& light = fire.lights.items[i];
    const Vector t = Vector(light.position.x, light.position.y, light.position.z) - position;
    const float d2 = LumoUtils::dot(t, t);
    const float d = std::sqrt(d2);
    // A light practically on the shade point has no usable direction, and 1 / d would blow up.
    if (d < 1e-6f) continue;
    const float w = lightFalloff(decay, light.radius, d2, d) * mult;
    const Color3f c = colourOf(light) * w;
    // Dim lights are skipped before a shadow ray is spent on them. A white light of radius 1 at
    // distance 11 under decay 2 gives 1 / 121, about 0.008, which is below a cutoff of 0.01 with
    // both factors 1.
    if (fire.cutoff > (c.g + c.r + c.b) * 0.33333334f * scale) continue;
    if (surface && LumoUtils::dot(t, cullNormal) < 1e-6f) continue;
    const Vector l = t * (1.0f / d);
    Color3f tr(1.0f);
    if (shadowsSwitch(context)) {
      shadowContext.color = colourOf(light) * mult;
      // This loop aims at the light's centre, so the ray direction and the direction to the light
      // are the same, and so are the distances.
      tr = transmit(context, shadowContext, l, d, l, d);
    }
    const Color3f ct = c * tr;
    raw += ct * std::fmax(0.0f, LumoUtils::dot(context.normal, l));
    respond(context, l, ct, c);
  }
  return diffuse + specular;
}
