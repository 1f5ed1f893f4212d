// The homogeneous medium and the medium box: face hits, outward normals, the fixed shade and
// the BSDF that names the medium inside.
#include <lumostub/MediumBox.h>
#include <algorithm>
#include <cmath>
#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/VectorMath.h>

namespace lumostub {

using LumoUtils::simd::Color3f;
using LumoUtils::Vector;

Color3f HomogeneousMedium::transmittance(const Vector& a, const Vector& b) const {
  // Exponential falloff per channel over the distance: extinction 0.5 over 2 units gives exp(-1),
  // about 0.37.
  const float d = LumoUtils::length(b - a);
  return Color3f(std::exp(-extinction.r * d), std::exp(-extinction.g * d), std::exp(-extinction.b * d),
                 std::exp(-extinction.a * d));
}

void HomogeneousMedium::shade(LumoUtils::LumoContext& context) {
  const Color3f t = transmittance(context.rayOrigin, context.hitPoint);
  context.mediumTransmittance = t;
  // The emission grows with what the medium absorbs: at transmittance 0.37 it adds 0.63 of it, and
  // over a zero-length segment nothing.
  context.resultColor += emission * (Color3f(1.0f) - t);
}

int MediumBox::intersect(LumoUtils::Ray& ray, void*, void*) {
  // Intersects the ray with the three pairs of parallel faces; t0 collects the latest entry and t1
  // the earliest exit, so t0 > t1 is a miss.
  float t0 = -1e30f, t1 = 1e30f;
  const float* lo = &box.pmin.x;
  const float* hi = &box.pmax.x;
  const float* o = &ray.origin.x;
  const float* d = &ray.direction.x;
  for (int i = 0; i < 3; ++i) {
    // A ray parallel to this pair of faces would divide by zero. It misses if it starts outside
    // them; otherwise the pair sets no limit.
    if (d[i] == 0) {
      if (o[i] < lo[i] || o[i] > hi[i]) return 0;
      continue;
    }
    float n = (lo[i] - o[i]) / d[i], f = (hi[i] - o[i]) / d[i];
    // With a negative direction the ray meets the high face first.
    if (n > f) std::swap(n, f);
    t0 = std::max(t0, n);
    t1 = std::min(t1, f);
  }
  if (t0 > t1) return 0;
  // From inside the box the entry lies behind the origin, so the exit face is hit: x from 0 to 1,
  // origin 0.5, direction +x gives t0 = -0.5 and t1 = 0.5.
  const float t = t0 > ray.tMin ? t0 : t1;
  // Written as a negation so that a NaN distance is refused too. A hit no nearer than the one
  // already in ray.tHit is dropped.
  if (!(t > ray.tMin) || t >= std::min(ray.tMax, ray.tHit)) return 0;
  ray.tHit = t;
  ray.hitPrimitive = this;
  ray.hitObject = this;
  return 1;
}

void MediumBox::fillHitRecord(const LumoUtils::Ray& ray, LumoUtils::HitRecord& record) {
  LumoUtils::DynamicPrimitive<LumoUtils::StaticBox>::fillHitRecord(ray, record);
  const float* p = &record.point.x;
  const float* lo = &box.pmin.x;
  const float* hi = &box.pmax.x;
  int axis = 0;
  float best = 1e30f, side = -1;
  for (int i = 0; i < 3; ++i) {
    // Takes the nearest face, because rounding can leave the point slightly off its plane. In a
    // unit box (1, 0.5, 0.3) gives normal (1, 0, 0); on an edge the lower axis wins.
    const float dl = std::fabs(p[i] - lo[i]), dh = std::fabs(p[i] - hi[i]);
    if (dl < best) best = dl, axis = i, side = -1;
    if (dh < best) best = dh, axis = i, side = 1;
  }
  Vector n(0, 0, 0);
  (&n.x)[axis] = side;
  record.normal = record.geometricNormal = n;
}

PluginInterface* MediumBox::newInterface(uint32_t id) {
  if (id == LumoUtils::kIdBSDF) return static_cast<LumoUtils::BSDFInterface*>(this);
  return LumoUtils::Shadeable::newInterface(id);
}

void MediumBox::shade(LumoUtils::LumoContext& context) {
  context.resultColor = color;
  context.resultTransparency = context.resultAlphaTransparency = transparency;
  context.resultAlpha = Color3f(1.0f) - transparency;
}

LumoUtils::BSDFSampler* MediumBox::newBSDF(LumoUtils::LumoContext&) {
  // Lends the box's own member, so nothing is allocated and deleteBSDF only counts; equal counters
  // mean that each loan came back.
  bsdfLent.fetch_add(1);
  return &bsdf;
}

void MediumBox::deleteBSDF(LumoUtils::LumoContext&, LumoUtils::BSDFSampler* b) {
  if (b) bsdfReturned.fetch_add(1);
}

}  // namespace lumostub
