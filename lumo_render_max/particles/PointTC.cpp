// The point traverse control: the cluster window along the ray and the sums over its points.
#include "PointTC.h"

#include <algorithm>

#include "volume/VolumeShader.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;

ParticleShaderCommon::PointTC::PointTC(ParticleShaderCommon* owner, RayMarchContext* record,
                                       VolumeShader::Illuminator* context, bool a, bool b,
                                       bool c, bool d)
    : owner(owner),
      record(record),
      context(context),
      shade(a && (!c || d)),
      useLightCache(a && b) {}

// The pointer is kept as well as the values, so the walk's ray must outlive its use in reject.
void ParticleShaderCommon::PointTC::setRay(SOLUtils::SolKDTree::Ray* walkRay) {
  ray = walkRay;
  tmin = walkRay->tmin;
  tmax = walkRay->tmax;
  origin = walkRay->origin;
  direction = walkRay->dir;
}

// Leaves minT, maxT and tmax alone: reject sets the window to the new point before it calls this.
void ParticleShaderCommon::PointTC::resetPointMarchResult() {
  points = 0;
  opacitySum = 0.0f;
  opacityAgeSum = 0.0f;
  cachedSum = Color(0.0f, 0.0f, 0.0f);
  cachedCount = 0;
  nearestUnlit = -1;
  unlitCount = 0;
  unlitSum = Vector(0.0f, 0.0f, 0.0f);
  nearestUnlitD2 = 1e22f;
  record->velocity = Vector(0.0f, 0.0f, 0.0f);
  record->emission = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  record->opacity = AColor(1.0f, 1.0f, 1.0f, 1.0f);
}

// The window is as deep as the cone is wide at minT, with invDirLength turning that distance into
// ray parameter. Footprint 0.5, growth 0.1, minT 10 and invDirLength 1 give 10 + 1 + 2 = 13.
double ParticleShaderCommon::PointTC::windowLimit() const {
  return (2.0 * footprint + 2.0 * double(growth) * minT) * double(record->invDirLength) + minT;
}

bool ParticleShaderCommon::PointTC::reject(int index, float t, float) {
  // A point exactly at tmin is left out and one at tmax is counted, so adjoining intervals do not
  // share a point.
  if (t <= tmin || t > tmax) return true;
  const float f = footprint + growth * t;
  maxT = std::max(maxT, double(t));
  minT = std::min(minT, double(t));
  double limit = windowLimit();
  // A nearer point can shrink the window below points already summed. With the numbers above,
  // points at 10 and 12 fit under 13, but one at 9 lowers the limit to 11.8, so the sums restart
  // with it alone.
  if (maxT > limit) {
    minT = maxT = t;
    resetPointMarchResult();
    limit = windowLimit();
  }
  if (double(tmax) > limit) {
    tmax = float(limit);
    if (ray) ray->tmax = tmax;
  }

  const PointPRT& p = owner->points.items[index];
  // Opacity is the ratio of point area to cone area at the point's depth, capped at 1. Radius 0.1
  // in a footprint of 0.2 gives 0.25, and ptAlpha 0.8 makes it 0.2.
  const float r2 = p.radius * p.radius, f2 = f * f;
  // A footprint of 0 leaves a point of any size opaque, one of radius 0 invisible.
  const float q = f2 > 0.0f ? r2 / f2 : (r2 > 0.0f ? 1.0f : 0.0f);
  const float m = (q < 1.0f ? q : 1.0f) * owner->ptAlpha;

  if (useLightCache) {
    // The slot stays -1 when the slot array is shorter than the points, and the point then counts
    // as unlit. The acquire load pairs with a release store, so an entry is read after its
    // contents.
    int32_t slot = -1;
    if (index < owner->pointLightSlots.count)
      slot = __atomic_load_n(&owner->pointLightSlots.items[index].slot, __ATOMIC_ACQUIRE);
    const LCpoint* lit = slot >= 0 ? owner->pointLightCache.at(slot) : nullptr;
    if (lit) {
      cachedSum = Color(cachedSum.r + lit->color.r, cachedSum.g + lit->color.g,
                        cachedSum.b + lit->color.b);
      ++cachedCount;
    } else {
      // The distance is taken to the middle of the window as it stands now; earlier candidates are
      // not measured again when the window moves.
      const double tm = (maxT + minT) * 0.5;
      const double dx = origin.x + tm * direction.x - p.position.x;
      const double dy = origin.y + tm * direction.y - p.position.y;
      const double dz = origin.z + tm * direction.z - p.position.z;
      const float d2 = float(dx * dx + dy * dy + dz * dz);
      if (d2 < nearestUnlitD2) {
        nearestUnlitD2 = d2;
        nearestUnlit = index;
      }
      ++unlitCount;
      unlitSum = Vector(unlitSum.x + p.position.x, unlitSum.y + p.position.y,
                        unlitSum.z + p.position.z);
    }
  } else {
    // unlitCount stays 0 on this path, so the number of positions summed is in points.
    unlitSum = Vector(unlitSum.x + p.position.x, unlitSum.y + p.position.y,
                      unlitSum.z + p.position.z);
  }

  if ((context->elementFlags & 0x400) && owner->velocities.count > 0 &&
      index < owner->velocities.count) {
    const Vector& v = owner->velocities.items[index];
    record->velocity = Vector(record->velocity.x + v.x * m, record->velocity.y + v.y * m,
                              record->velocity.z + v.z * m);
    record->flags |= RayMarchContext::kVelocity;
  }
  if ((context->elementFlags & 0x4000) && index < owner->ages.count)
    opacityAgeSum += m * owner->ages.items[index];

  opacitySum += m;
  AColor& T = record->opacity;
  // Transmittance is a product, so the tree may deliver points in any order. Two points of 0.2
  // leave 0.64, while opacitySum holds 0.4.
  const float k = 1.0f - m;
  T = AColor(T.r * k, T.g * k, T.b * k, T.a * k);
  ++points;
  return true;
}
