// The point-mode march of one ray segment: the nearest cluster of points whose footprints the
// ray passes, gathered through the point tree, becomes one sample (opacity, colour, light).
#include <algorithm>

#include <lumo/VectorMath.h>

#include "IlluminatorLumo.h"
#include "ParticleShaderLumo.h"
#include "particles/PointTC.h"
#include "volume/Illuminator.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;

namespace {

AColor scaled(const AColor& c, float f) { return AColor(c.r * f, c.g * f, c.b * f, c.a * f); }
// Turns transmittance into opacity: 0.3 gives 0.7, and anything above 1 gives 0.
float coverage(float transmittance) { return std::max(0.0f, 1.0f - transmittance); }

}  // namespace

// While points are gathered and shaded, record.opacity holds the transmittance; the last step
// turns it into opacity. Code in between that writes or reads it must keep to that meaning, except
// on the stochastic path that returns early.
int ParticleShaderLumo::marchPoints(VolumeShader* shader, RayMarchContext& record,
                                    Illuminator& illum, bool firstStep, bool saved, Color* out) {
  if (points.count <= 0) return passThrough(record);
  if (firstStep) record.previousSphere = 0;
  const int kinds = illum.rayKindFlags;
  const bool lightCached =
      (shader->flags & VolumeFlag::kLightCache) && !(kinds & Illuminator::kRayDirectLight);
  const bool shading = (record.flags & RayMarchContext::kShading) != 0;
  // A record put aside is not lit now; shadePoint marches it again, and then saved is false.
  const bool shadeNow = shading && !saved;
  int caustics = 0, reflectOrRefract = 0;
  illum.getRayKind(caustics, reflectOrRefract);
  const bool causticsReceive = (shader->flags2 & 0x10) != 0;
  PointTC tc(this, &record, &illum, shadeNow, lightCached, caustics != 0, causticsReceive);

  computePointFootprint(record, illum, tc.footprint, tc.growth);
  tc.resetPointMarchResult();
  tc.maxT = 1e22;
  tc.minT = 0.0;
  SOLUtils::SolKDTree::Ray ray;
  const Vector o = record.origin.xyz(), d = record.direction.xyz();
  ray.set(o, d, record.t, record.tEnd, tc.footprint, tc.growth);
  tc.setRay(&ray);
  // The tree search feeds the points it finds to tc, which was given the record as well; the sums
  // and distances read below come from there.
  pointTree.root.findFirstInCone(&pointTree, ray, &tc);

  if (out) *out = Color(0.0f, 0.0f, 0.0f);
  if (tc.points == 0) return passThrough(record);

  // The sample sits midway through the cluster: distances 10 and 12 place it at 11.
  const double m = (tc.minT + tc.maxT) * 0.5;
  const Vector P(float(o.x + d.x * m), float(o.y + d.y * m), float(o.z + d.z * m));
  collectedPoints[shading ? 1 : 0].fetch_add(uint32_t(tc.points), std::memory_order_relaxed);
  float age = tc.opacityAgeSum;
  // The sums are weighted by opacity, so dividing gives the mean: ages 10 and 20 with opacities
  // 0.3 and 0.1 sum to 5, and 5 / 0.4 is 12.5. With no opacity the division is skipped.
  if (tc.opacitySum > 0.0f) {
    age /= tc.opacitySum;
    if (record.flags & RayMarchContext::kVelocity) record.velocity = record.velocity * (1.0f / tc.opacitySum);
  }
  const AColor tag(age);
  // In this case the position is left in the record and no light is computed here.
  const bool storePosition =
      !(shader->flags & (VolumeFlag::kNotGeometry | VolumeFlag::kLightCache)) &&
      !(kinds & (Illuminator::kRayIndirect | Illuminator::kRaySecondary));
  VolumeShaderLumo::IlluminatorLumo* lumo = dynamic_cast<VolumeShaderLumo::IlluminatorLumo*>(&illum);
  const bool elements = !(kinds & Illuminator::kRayIndirect) && lumo;
  const float difmul = shader->renderParams.noscatter != 0 ? shader->renderParams.difmul : 1.0f;

  const bool stochastic = !(record.flags & RayMarchContext::kNoLighting) &&
                          (shader->flags & VolumeFlag::kStochasticBounces) &&
                          ((kinds & Illuminator::kRayIndirect) ||
                           (shader->flags & VolumeFlag::kStochasticPrimary)) &&
                          shading;
  // With transmittance 0.3 the sample is dropped when the random number is 0.7 or more, so it is
  // kept about 70 percent of the time. The 1 written on a drop is a transmittance, which the last
  // step turns into opacity 0.
  if (stochastic && illum.getRandom() >= 1.0f - record.opacity.r) {
    record.opacity = AColor(1.0f);
    record.emission = AColor(0.0f);
  } else {
    Color c = particleColour(shader, P);
    if (out) *out = c;

    if (stochastic) {
      // Here 1 is already the final opacity, because this path returns before the conversion at
      // the end.
      record.opacity = AColor(1.0f);
      if (tc.shade) {
        Color cs = c;
        if (!(kinds & Illuminator::kRayIndirect) && shader->renderParams.noscatter != 0)
          cs = Color(c.r * difmul, c.g * difmul, c.b * difmul);
        if (storePosition) {
          record.samplePos = P;
          record.emission = AColor(0.0f);
        } else {
          Color lit;
          illum.illuminate(lit, P, cs, nullptr, nullptr);
          record.emission = AColor(lit.r, lit.g, lit.b, record.emission.a);
        }
        if (elements)
          setSampleElements(record, *lumo, AColor(cs.r, cs.g, cs.b, 1.0f), 1.0f, record.emission,
                            tag);
      }
      record.flags |= RayMarchContext::kDone;
      return 1;
    }

    if (tc.shade) {
      const AColor& T = record.opacity;
      AColor colour(coverage(T.r) * c.r * difmul, coverage(T.g) * c.g * difmul,
                    coverage(T.b) * c.b * difmul, coverage(T.a));
      // Kept because colour may be reset to 1 below, while the sample elements still need the
      // surface colour.
      const AColor before = colour;
      Color L(0.0f, 0.0f, 0.0f);
      if (kinds & Illuminator::kRayCaustics) {
        if (causticsReceive) illum.illuminate(L, P, Color(1.0f, 1.0f, 1.0f), nullptr, nullptr);
      } else if (lightCached) {
        illuminatePoint(record, illum, tc, shader->renderParams.subred, L);
      } else if (storePosition) {
        record.samplePos = P;
      } else {
        // Lights the cluster once, at the mean of its unlit points instead of at P.
        const float n = 1.0f / float(tc.points);
        const Vector A(tc.unlitSum.x * n, tc.unlitSum.y * n, tc.unlitSum.z * n);
        illum.illuminate(L, A, Color(colour.r, colour.g, colour.b), nullptr, nullptr);
        // The colour went into illuminate and is already in L, so it must not be multiplied in a
        // second time.
        colour = AColor(1.0f);
      }
      record.emission = AColor(L.r * colour.r, L.g * colour.g, L.b * colour.b, record.emission.a);
      if (elements) {
        // Points that add no opacity leave nothing to divide by.
        const float a = 1.0f - T.g;
        // Takes the opacity back out of both colours: 0.35 at opacity 0.7 becomes 0.5. The green
        // channel's opacity is used for all channels.
        if (a > 1e-6f)
          setSampleElements(record, *lumo, scaled(before, 1.0f / a), a,
                            scaled(record.emission, 1.0f / a), tag);
        else
          setSampleElements(record, *lumo, AColor(0.0f), a, AColor(0.0f), tag);
      }
    }
  }

  // Moves the ray to the far end of the cluster, so that a following march starts behind the
  // points already gathered.
  record.t = float(tc.maxT);
  const AColor& T = record.opacity;
  record.opacity = AColor(coverage(T.r), coverage(T.g), coverage(T.b), coverage(T.a));
  return 1;
}
