// Point-mode lighting: the footprint of a point along a ray, and the light of a gathered
// cluster of points with the per-point light cache.
#include <algorithm>
#include <climits>

#include "HashBytes.h"
#include "ParticleRandom.h"
#include "ParticleShaderCommon.h"
#include "PointTC.h"
#include "volume/Illuminator.h"

using LumoUtils::Color;
using LumoUtils::Vector;

// Works out how large a point appears along a ray and lights clusters of points, keeping the
// result for later gathers. The footprint method yields a size at the ray origin and its growth
// per unit of distance. The lighting method takes a gathered cluster, reuses cached colours if it
// has some, and otherwise calls the illuminator and publishes the light through pointLightCache
// and pointLightSlots.
void ParticleShaderCommon::computePointFootprint(const RayMarchContext& record,
                                                 VolumeShader::Illuminator& illum,
                                                 float& footprint, float& growth) const {
  const VolumeShader::Illuminator::CameraParams& cam = illum.camera;
  const Vector o = record.origin.xyz();
  const Vector& axis = cam.axes[2];
  const double vx = double(o.x) - cam.position.x, vy = double(o.y) - cam.position.y,
               vz = double(o.z) - cam.position.z;
  // The first form is depth along camera axis 2, the second the squared distance: offset (3, 0, 4)
  // with axis (0, 0, 1) gives 4 or 25.
  const double c = footprintAlongView ? vx * axis.x + vy * axis.y + vz * axis.z
                                      : vx * vx + vy * vy + vz * vz;
  footprint = float(c * cam.pixelSizeFactor + cam.pixelSizeOffset);
  const int k = illum.rayKindFlags;
  if (!(record.flags & RayMarchContext::kShading) ||
      ((k & (VolumeShader::Illuminator::kRaySecondary | VolumeShader::Illuminator::kRayIndirect)) &&
       !(k & VolumeShader::Illuminator::kRaySeesVolumesNoGI))) {
    footprint = ptShadStren * 0.4f * footprint;
    growth = 0.0f;
    return;
  }
  growth = ptSize * cam.pixelSizeFactor;
  // Depth advances by the cosine between ray and axis per unit of distance, so a ray at 60 degrees
  // to the axis grows half as fast.
  if (footprintAlongView) {
    const Vector d = record.direction.xyz();
    growth *= d.x * axis.x + d.y * axis.y + d.z * axis.z;
  }
}

void ParticleShaderCommon::illuminatePoint(const RayMarchContext&,
                                           VolumeShader::Illuminator& illum, const PointTC& tc,
                                           float subred, Color& colour) {
  if (tc.cachedCount > 0) {
    const float n = float(tc.cachedCount);
    colour = Color(tc.cachedSum.r / n, tc.cachedSum.g / n, tc.cachedSum.b / n);
    return;
  }
  // The weight b is divided out of the result again, so its floor of 0.01 keeps that division
  // finite; subred 0.75 gives b = 0.25.
  const float b = std::min(std::max(1.0f - subred, 0.01f), 1.0f);
  const int savedFlags = illum.rayKindFlags;
  const uint32_t savedSeed = illum.seed;
  illum.rayKindFlags |= VolumeShader::Illuminator::kRayCacheFill |
                        VolumeShader::Illuminator::kRayCacheCell;
  Vector p = tc.unlitSum;
  if (tc.unlitCount > 0) {
    const float n = float(tc.unlitCount);
    p = Vector(p.x / n, p.y / n, p.z / n);
  }
  // Seeding from the position makes the random sequence depend on the place lit, not on the ray
  // that got there first.
  const float bytes[3] = {p.x, p.y, p.z};
  uint32_t s = 0;
  SOLUtils::hashBytes(&s, bytes, int(sizeof bytes), 1);
  const uint32_t s1 = lcg(s), s2 = lcg(s1);
  // The low bits of an lcg step repeat quickly, so both halves come from high bits: s1 =
  // 0x12345678 and s2 = 0x9ABCDEF0 give 0x9ABC1234.
  illum.seed = (s2 & 0xFFFF0000u) | (s1 >> 16);

  Color lit;
  illum.illuminate(lit, p, Color(b, b, b), nullptr, nullptr);
  colour = Color(lit.r / b, lit.g / b, lit.b / b);
  // Black at a weight this small is lit again at full weight, which needs no division.
  if (b < 0.1f && colour.r + colour.g + colour.b == 0.0f)
    illum.illuminate(colour, p, Color(1.0f, 1.0f, 1.0f), nullptr, nullptr);
  illum.seed = savedSeed;
  illum.rayKindFlags = savedFlags;

  const int n = tc.nearestUnlit;
  // From here on colour is final; returning early only skips the caching.
  if (n < 0 || n >= points.count || n >= pointLightSlots.count) return;
  int64_t slot = -1;
  LCpoint* entry = pointLightCache.alloc(1, &slot);
  if (!entry || slot > INT32_MAX) return;
  entry->position = points.items[n].position;
  entry->color = colour;
  // PointTC reads the slot with acquire: the entry is complete before the slot is seen.
  __atomic_store_n(&pointLightSlots.items[n].slot, int32_t(slot), __ATOMIC_RELEASE);
}
