// Whether a sphere-mode hit is rendered: the illuminator's trace through the glass, then the
// liquid's inside test (its surface, cut by its gizmo) against the subgroup filters, which also
// tells whether the ray leaves the liquid there.
#include <lumo/VectorMath.h>

#include "ParticleShaderCommon.h"
#include "SolKDTree.h"
#include "volume/Illuminator.h"

using LumoUtils::Transform;
using LumoUtils::Vector;

namespace {

// The same two bits that collectParticles tests as 0x1 and 0x2.
enum : int32_t { kSkipInside = 0x1, kSkipOutside = 0x2 };

// Blends each component linearly: s 0 gives a and s 1 gives b.
Transform blend(const Transform& a, const Transform& b, float s) {
  Transform t;
  for (int i = 0; i < 3; ++i) t.m.f[i] = a.m.f[i] * (1.0f - s) + b.m.f[i] * s;
  t.offs = a.offs * (1.0f - s) + b.offs * s;
  return t;
}

// Inside the liquid's surface and not cut away by its gizmo.
bool insideLiquid(VolumeShader& liquid, SolvaneFrameData* frame, const Vector& p, float time) {
  if (!liquid.isUnderSurface(frame, p, time)) return false;
  if (!liquid.cutter) return true;
  // With motion blur the gizmo's transform follows the hit's time; otherwise the first one holds
  // throughout.
  const Transform toCutter =
      liquid.renderParams.moblur ? blend(liquid.cutterInverse[0], liquid.cutterInverse[1], time)
                                 : liquid.cutterInverse[0];
  const bool inCutter = liquid.cutter->isInside(LumoUtils::transformPoint(toCutter, p), time);
  const bool inverted = (liquid.flags & VolumeFlag::kInvertCutter) != 0;
  // A plain gizmo keeps the liquid inside it, an inverted one keeps the liquid outside it.
  return inCutter != inverted;
}

// Zeroes the record's velocity, emission and opacity, so a skipped hit leaves nothing behind in
// them.
void clearSkipped(RayMarchContext& record) {
  record.velocity = Vector(0.0f, 0.0f, 0.0f);
  record.emission = LumoUtils::AColor(0.0f);
  record.opacity = LumoUtils::AColor(0.0f);
}

}  // namespace

// Returns true when the hit must not be rendered. On a false return ior and exitFlag describe the
// hit to shade.
bool ParticleShaderCommon::testHitAgainstLiquid(const void* shadeData, RayMarchContext& record,
                                                VolumeShader::Illuminator& illum,
                                                const int32_t hits[2], const float weights[2],
                                                const Vector& hitPos, float time, int flag,
                                                float& ior, int& exitFlag, int& caustics,
                                                int& reflectionDepth, float& rayWeight) {
  // Blends the reversed displacements of the hit spheres, moving the hit back to where the liquid
  // was tested during collection. Equal counts are required because both arrays share one index; a
  // negative hit is an unused slot.
  Vector delta(0.0f, 0.0f, 0.0f);
  if (negDisplacements.count > 0 && negDisplacements.count == spheres.count)
    for (int i = 0; i < 2; ++i)
      if (hits[i] >= 0 && hits[i] < negDisplacements.count)
        delta = delta + negDisplacements.items[hits[i]] * weights[i];
  if (!illum.traceThroughCutter(shadeData, time, flag, &record, glassObject, glassTransforms,
                                liquidShader, liquidFrame, delta, caustics, reflectionDepth,
                                rayWeight))
    return true;

  const bool shading = (record.flags & RayMarchContext::kShading) != 0;
  if (mode == 2 && hits[1] == -1 && shading) ior = 1.0f / ior;
  exitFlag = mode == 2 ? 1 : 0;
  if (!liquidShader) return false;
  // With no shading and no filter set, the inside test could not change the outcome.
  if (!shading && !(flags & (kSkipInside | kSkipOutside))) return false;

  if (insideLiquid(*liquidShader, liquidFrame, hitPos + delta, time)) {
    if (flags & kSkipInside) {
      clearSkipped(record);
      return true;
    }
    if (shading) {
      if (record.previousSphere == -1) {
        exitFlag = 1;
        // Inverting swaps the two sides of the interface: 1.25 becomes 0.8.
        ior = 1.0f / ior;
      } else if (hits[1] == -1) {
        exitFlag = 1;
      }
    }
    return false;
  }
  if (flags & kSkipOutside) {
    clearSkipped(record);
    return true;
  }
  return false;
}
