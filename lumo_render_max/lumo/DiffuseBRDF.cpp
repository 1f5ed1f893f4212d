// The plain diffuse BRDF: light evaluation, filters, forward trace, reflection and mirror
// direction.
#include "lumo/DiffuseBRDF.h"

#include <cmath>

#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/VectorMath.h>

#include "ShadeResult.h"
#include "lumo/SecondaryContext.h"

namespace LumoUtils {

namespace {

float mean(const simd::Color3f& c) { return (c.r + c.g + c.b) * (1.0f / 3.0f); }

// A transparency above 1 gives opacity 0 instead of a negative value, and fmax also turns a NaN
// lane into 0.
simd::Color3f opacityOf(const simd::Color3f& t) {
  return simd::Color3f(std::fmax(0.0f, 1 - t.r), std::fmax(0.0f, 1 - t.g), std::fmax(0.0f, 1 - t.b),
                       std::fmax(0.0f, 1 - t.a));
}

// Needs a unit n, whose sign doesn't matter. With d = (0, -1, 0) and n = (0, 1, 0) the dot product
// is -1 and the result is (0, 1, 0).
Vector reflect(const Vector& d, const Vector& n) { return d - n * (2 * dot(d, n)); }

}  // namespace

simd::Color3f DiffuseBRDF::getDiffuseColor(simd::Color3f& weight) {
  // The result is taken before the weight is scaled, so this layer's own transparency doesn't dim
  // its diffuse colour.
  const simd::Color3f out = diffuseColor * weight;
  weight *= transparency;
  return out;
}

simd::Color3f DiffuseBRDF::eval(const LumoContext& context, const Vector& direction, simd::Color3f& shadowed,
                                simd::Color3f& unshadowed, float distance, int flags) {
  simd::Color3f out(0.0f);
  if (flags & kLightDiffuse) {
    float g = std::fmax(0.0f, dot(context.normal, direction));
    if (smoothing) {
      // In double: the fire lights' distance of 1e18 squared is near the float range.
      const double a2 = double(distance) * double(distance);
      // With cosine 0.5 and distance 1, d is 1 and g becomes 0.5 * 1 / (1 + 1) = 0.25. At a large
      // distance a2 dominates and g stays near the plain cosine. Cosine and distance both 0 would
      // give 0 / 0, which the denominator test avoids.
      const double d = 2.0 * double(g);
      const double denominator = d * d + a2;
      g = denominator > 0 ? float(double(g) * a2 / denominator) : 0.0f;
    }
    out = g * diffuseColor * shadowed;
  }
  // Scaled after out is formed, because out needs the incoming shadowed light. This happens
  // without the diffuse flag too, so the light is filtered even when nothing is added here.
  shadowed *= transparency;
  unshadowed *= transparency;
  return out;
}

void DiffuseBRDF::traceForward(LumoContext& context, int depth) {
  if (depth && context.core)
    context.resultColor = diffuseColor * context.core->getIrradiance(context);
  else
    context.resultColor = simd::Color3f(0.0f);
  context.resultTransparency = transparency;
  context.resultAlpha = opacityOf(transparency);
  if (depth && context.channels && context.core && (context.core->getSettings().rendererFlags & (1u << 2))) {
    // The more light passes through, the less this surface's normal counts: a mean transparency of
    // 0.25 writes the normal scaled by 0.75.
    const float w = 1 - mean(transparency);
    const Color normal(context.normal.x * w, context.normal.y * w, context.normal.z * w);
    context.channels->setChannelById(kDiffuseNormalChannel, &normal);
  }
}

LumoContext* DiffuseBRDF::spawnRay(LumoContext& context, int kind, const Vector& direction) {
  // The mean covers r, g and b only, so alpha alone never causes a reflection ray.
  if (kind == 2 || mean(reflectionColor) < 1e-10f) return nullptr;
  return openSecondaryContext(context, 1, reflectionColor, 32770, -direction);
}

int DiffuseBRDF::sampleDirection(LumoContext& context, LumoContext& spawned, float) {
  const Vector& d = context.rayDirection;
  const Vector& n = dot(context.normal, d) > 0 ? context.geometricNormal : context.normal;
  // Normalizing keeps the direction at unit length even when the normal is slightly off it.
  const Vector r = normalize(reflect(d, n));
  setReflectDerivs(context, spawned, r, 0, 1e18f);
  // A mirror has a single direction, so the random number goes unused and one sample is reported.
  return 1;
}

}  // namespace LumoUtils
