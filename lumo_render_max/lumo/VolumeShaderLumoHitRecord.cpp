// The hit record of the volume primitive: the objects that shade a hit, where it is and its
// normal, from the ray's stored march record (the liquid surface or the cut face in world space,
// the normal the march recorded, or the way back along the ray).
#include <algorithm>
#include <cmath>

#include <lumo/LumoContext.h>
#include <lumo/VectorMath.h>

#include "IlluminatorLumo.h"
#include "RayData.h"
#include "VolumeShaderLumo.h"

namespace {

using LumoUtils::Vector;

// A grid-space normal in world space: through the transpose of world to grid (the cofactor of
// grid to world with its determinant's sign taken out), in double precision.
Vector gridNormalToWorld(const LumoUtils::Transform& w2g, const Vector& n) {
  double out[3];
  for (int j = 0; j < 3; ++j) {
    const Vector& c = w2g.m.f[j];
    out[j] = double(c.x) * n.x + double(c.y) * n.y + double(c.z) * n.z;
  }
  return Vector(float(out[0]), float(out[1]), float(out[2]));
}

Vector mix(const Vector& a, const Vector& b, float s) { return a * (1.0f - s) + b * s; }

// The normal of a liquid-surface hit in world space: the cut face through the cutter-to-world
// normal matrix, else the surface normal out of grid space; zero without a record. Out of line:
// the volumetric hits stay short.
[[gnu::noinline]] Vector surfaceNormal(const VolumeShaderLumo& shader,
                                       const VolumeShaderLumo::RayData* stored, float time) {
  if (!stored) return Vector(0, 0, 0);
  if (stored->march.cutterNormal) {
    const LumoUtils::Matrix* cm = shader.cutterNormalMatrix;
    const Vector* c0 = cm[0].f;
    const Vector* c1 = cm[1].f;
    const float s = time > 0.0f ? time : 0.0f;
    const Vector& v = stored->march.normal;
    return mix(c0[0], c1[0], s) * v.x + mix(c0[1], c1[1], s) * v.y + mix(c0[2], c1[2], s) * v.z;
  }
  LumoUtils::Transform w2g;
  shader.getWorldToGrid(time, w2g);
  return gridNormalToWorld(w2g, stored->march.normal);
}

// n / |n|, or (1, 0, 0) when its largest component is at least 1e18 times its length. A NaN
// component makes the length NaN and the quotient NaN whichever the largest is.
Vector unitNormal(const Vector& n) {
  const float len = LumoUtils::length(n);
  const float big = std::max(std::fabs(n.x), std::max(std::fabs(n.y), std::fabs(n.z)));
  return big >= 1e18f * len ? Vector(1, 0, 0) : n * (1.0f / len);
}

}  // namespace

void VolumeShaderLumo::LMGeomGenerator::fillHitRecord(const LumoUtils::Ray& ray,
                                                      LumoUtils::HitRecord& record) {
  const LumoUtils::LumoContext* ctx = ray.context;
  record.primitive = ray.hitPrimitive;
  record.shadeable = getShadeable();
  record.shadeInstance = getShadeInstance();
  record.shadeData = getShadeData();
  record.instanceData = instanceData;
  record.reserved = nullptr;
  record.hitObject = ray.hitObject;
  const Vector& d = ray.direction;
  record.distance = ray.tHit;
  record.point = ray.origin + d * ray.tHit;
  record.index64 = ctx ? ctx->index64 : 0;

  const ThreadRayData* slot = shader && ctx ? shader->rayDataSlot(*ctx) : nullptr;
  const RayData* stored = slot ? lookupRayData(*slot, *ctx) : nullptr;
  Vector n(-d.x, -d.y, -d.z);
  if (shader && (shader->flags & VolumeFlag::kIsosurface)) {
    n = surfaceNormal(*shader, stored, ctx ? float(ctx->motionTime) : 0.0f);
  } else if (stored && (stored->illuminator.rayKindFlags & IlluminatorLumo::kRayMarchNormal)) {
    const LumoUtils::AColor& mn = stored->illuminator.marchNormal;
    const Vector v(mn.r, mn.g, mn.b);
    if (LumoUtils::length(v) > 1e-8f) n = v;
  }
  record.geometricNormal = record.normal = unitNormal(n);
}
