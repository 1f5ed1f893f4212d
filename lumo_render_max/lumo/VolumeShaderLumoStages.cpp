// Base bodies of the intersection, the shading, the hit record and the BSDF loans, kept here
// until each gets its own file: no hit, nothing shaded beyond the transparent and surface
// cases, the record's normal facing the ray, no BSDF.
#include <cmath>

#include <lumo/LumoContext.h>
#include <lumo/VectorMath.h>

#include "VolumeShaderLumo.h"

int VolumeShaderLumo::intersect(LumoUtils::Ray&, void*, void*) { return 0; }

void VolumeShaderLumo::shade(LumoUtils::LumoContext& context) {
  if (!canShade(context)) {
    context.clearResult();
    return;
  }
  if (flags & VolumeFlag::kIsosurface) shadeSurface(context);
}

void VolumeShaderLumo::LMGeomGenerator::fillHitRecord(const LumoUtils::Ray& ray,
                                                      LumoUtils::HitRecord& record) {
  record.primitive = ray.hitPrimitive;
  record.shadeable = getShadeable();
  record.shadeInstance = getShadeInstance();
  record.shadeData = getShadeData();
  record.instanceData = instanceData;
  record.reserved = nullptr;
  record.hitObject = ray.hitObject;
  record.distance = ray.tHit;
  record.point = ray.origin + ray.direction * ray.tHit;
  record.index64 = ray.context ? ray.context->index64 : 0;
  LumoUtils::Vector n = -ray.direction;
  const float len = LumoUtils::length(n);
  const float big = std::fmax(std::fabs(n.x), std::fmax(std::fabs(n.y), std::fabs(n.z)));
  n = big >= 1e18f * len ? LumoUtils::Vector(1, 0, 0) : n * (1.0f / len);
  record.geometricNormal = record.normal = n;
}
