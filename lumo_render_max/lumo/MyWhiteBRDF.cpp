// The white BRDF's responses: lights scaled by the scattering factor and the colour, a uniform
// scattered direction over the whole sphere, and half-transparent answers for the pooled one.
#include "lumo/MyWhiteBRDF.h"

#include <cmath>

#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/VectorMath.h>
#include "lumo/SecondaryContext.h"

using LumoUtils::LumoContext;
using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

using WhiteBRDF = VolumeShaderLumo::MyWhiteBRDF;
using WhiteBRDF2 = VolumeShaderLumo::MyWhiteBRDF2;

// Consumes the weight: colour 0.5 and weight 0.8 return 0.4 and leave the weight at 0, so a second
// call with the same variable returns black.
Color3f WhiteBRDF::getDiffuseColor(Color3f& weight) {
  const Color3f out = colour * weight;
  weight = Color3f(0.0f);
  return out;
}

Color3f WhiteBRDF::getLightMult(Color3f& weight) { return getDiffuseColor(weight); }

// Both light colours are consumed, that is, zeroed on return. The exception is a light behind the
// normal, which returns black early and leaves them as they were.
Color3f WhiteBRDF::eval(const LumoContext& context, const Vector& direction, Color3f& shadowed,
                        Color3f& unshadowed, float distance, int flags) {
  if (!(context.rayFlags & 0x20) && LumoUtils::dot(direction, context.normal) < 0) return Color3f(0.0f);
  // The sample is recorded before the light colours are zeroed. If the table cannot grow, only the
  // record is dropped and the shading goes on.
  if (samples && (flags & LumoUtils::kLightSpecular)) {
    const int n = samples->count;
    if (growableArrayResize(*samples, n + 1, false)) {
      const float sum = shadowed.sum();
      samples->items[n] = LightSampleRecord{{shadowed.r, shadowed.g, shadowed.b},
                                            {direction.x * sum, direction.y * sum, direction.z * sum}};
    }
  }
  const bool giOn = context.core && context.core->getSettings().giOn;
  // Without a core, GI counts as off and scatterNoGI applies.
  float s = giOn ? scatter : scatterNoGI;
  Color3f out(0.0f);
  if (flags & LumoUtils::kLightDiffuse) {
    if (context.core && context.core->isGISample(context)) {
      // Fades light from close hits on GI samples: the factor is 0 at distance 0, one half at 0.5
      // and about 0.99 at 5.
      const float d2 = distance * distance;
      s *= d2 / (d2 + 0.25f);
    }
    // Gathers the light lost to shadow, scaled by the scattering but not by the colour.
    shadowSum += s * (unshadowed - shadowed);
    out = s * shadowed * colour;
  }
  shadowed = Color3f(0.0f);
  unshadowed = Color3f(0.0f);
  return out;
}

// Scales only what eval has gathered since the last lightEnd, so it must come before the lightEnd
// that folds the sum into shadowTotal.
void WhiteBRDF::lightWeight(float weight) {
  if (accumulate) shadowSum *= weight;
}

void WhiteBRDF::lightEnd() {
  if (!accumulate) return;
  shadowTotal += shadowSum;
  shadowSum = Color3f(0.0f);
}

Color3f WhiteBRDF::getTransparency(const LumoContext&) { return Color3f(0.5f); }

Color3f WhiteBRDF::getOpacity(const LumoContext& context) {
  // The call is virtual, so MyWhiteBRDF2 gets its opacity from its own transparency: 0.5 for a
  // positive pass weight, otherwise 0.
  const Color3f t = getTransparency(context);
  return Color3f(std::fmax(0.0f, 1 - t.r), std::fmax(0.0f, 1 - t.g), std::fmax(0.0f, 1 - t.b),
                 std::fmax(0.0f, 1 - t.a));
}

LumoContext* WhiteBRDF::spawnRay(LumoContext& context, int kind, const Vector&) {
  if (kind != 2) return nullptr;
  return openSecondaryContext(context, 1, colour, 0x8210, context.normal);
}

int WhiteBRDF::sampleDirection(LumoContext& context, LumoContext& spawned, float u) {
  const float phi = getDMCParam(context, 1) * 6.2831855f;
  spawned.passWeight = 0.5f;
  // A height spread evenly over -1 to 1 gives equal areas of the sphere equal chances. With u =
  // 0.25, z is -0.5 and the circle radius about 0.866; the clamp keeps rounding from putting a
  // negative number under the root.
  const float z = 2 * u - 1;
  const float r = std::sqrt(std::fmax(0.0f, 1 - z * z));
  const Vector d(r * std::cos(phi), r * std::sin(phi), z);
  LumoUtils::setReflectDerivs(context, spawned, d, 0, 1e18f);
  if (spawned.parent) {
    spawned.rayDirection = spawned.unitDirection = d;
    spawned.rayOrigin = spawned.startPoint;
    spawned.currentObject = spawned.parent->currentObject;
    spawned.tMin = 0;
    spawned.tMax = context.core ? context.core->maxRayDistance() : 1e18f;
  }
  return 1;
}

Color3f WhiteBRDF::getSpecularColor(const LumoContext&) { return Color3f(0.0f); }

int WhiteBRDF::getIOR(float& inside, float& outside) {
  inside = outside = 0;
  return 0;
}

void WhiteBRDF2::traceForward(LumoContext& context, int) {
  context.resultColor = Color3f(0.0f);
  context.resultTransparency = context.resultAlpha = context.resultAlphaTransparency = Color3f(0.5f);
}

// The context's weight value is its pass weight, its colour value its colour weight.
Color3f WhiteBRDF2::getTransparency(const LumoContext& context) {
  return Color3f(context.passWeight > 0 ? 0.5f : 1.0f);
}

Color3f WhiteBRDF2::getSpecularColor(const LumoContext& context) {
  // A pass weight of 0.6 and a red colour weight of 0.5 give 0.15; alpha is always 0.
  const float f = 0.5f * context.passWeight;
  return Color3f(f * context.colorWeight.r, f * context.colorWeight.g, f * context.colorWeight.b, 0.0f);
}
