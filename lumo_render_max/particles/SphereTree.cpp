// The sphere tree's accessors: boxes, the swept ellipsoid of a moving sphere with its
// perpendicular frame, and the ray-sphere test with the motion offset of the ray's time.
#include "SphereTree.h"

#include <cfloat>
#include <cmath>

#include "ParticleShaderCommon.h"
#include "volume/VolumeShader.h"

using LumoUtils::Box;
using LumoUtils::Transform;
using LumoUtils::Vector;

namespace {
inline float dotv(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector cross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline Vector scaled(const Vector& v, float s) { return Vector(v.x * s, v.y * s, v.z * s); }
inline Vector axis(int k) { return Vector(k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f); }

// Starting from axis k: second = v x axis, first = second x v, both normalised; false when
// they do not come out as unit vectors.
bool frameFrom(const Vector& v, int k, Vector rows[3]) {
  // The cross product vanishes when v lies along the axis, and the function then fails. rows is
  // written after both checks, so a failure leaves the caller's values in place.
  Vector second = cross(v, axis(k));
  const float l2 = dotv(second, second);
  if (!(l2 > 0.0f) || !std::isfinite(l2)) return false;
  second = scaled(second, 1.0f / std::sqrt(l2));
  Vector first = cross(second, v);
  const float l1 = dotv(first, first);
  if (!(l1 > 0.0f) || !std::isfinite(l1)) return false;
  rows[0] = scaled(first, 1.0f / std::sqrt(l1));
  rows[1] = second;
  rows[2] = v;
  return true;
}

// Still spheres share one zero vector, so the velocity array is not indexed when it may hold
// nothing.
const Vector& velocityOf(const ParticleShaderCommon* owner, int index) {
  static const Vector kStill(0.0f, 0.0f, 0.0f);
  return owner->spheresMove() ? owner->velocities.items[index] : kStill;
}
}  // namespace

// Gives two unit vectors perpendicular to v and v itself at its own length. For (0, 0, 2) the z
// axis is parallel and fails, then the y axis yields (0, 1, 0) and (-1, 0, 0).
void SphereTree::perpendicularFrame(const Vector& v, Vector rows[3]) {
  const float a[3] = {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
  int largest = 0, smallest = 0;
  for (int k = 1; k < 3; ++k) {
    if (a[k] >= a[largest]) largest = k;
    if (a[k] <= a[smallest]) smallest = k;
  }
  // These rows remain when v is zero or not finite, as no direction can be drawn from it.
  rows[0] = axis(0);
  rows[1] = axis(1);
  rows[2] = v;
  if (!(a[largest] > 0.0f) || !std::isfinite(a[largest])) return;
  // The direction alone matters: scaled to a largest component of 1, tiny vectors stay exact.
  const Vector u = scaled(v, 1.0f / a[largest]);
  // The largest component's axis is parallel to a v along that axis: the smallest's then.
  if (frameFrom(u, largest, rows) || frameFrom(u, smallest, rows)) rows[2] = v;
}

// Builds the matrix that takes a unit sphere to an ellipsoid along the motion, h being half the
// travel. With r = 1 and h of length 3 the long half-axis is 4, which reaches the far ends of the
// sphere's path; the other two stay r.
void SphereTree::movingTransform(const Vector& c, float r, const Vector& h, const Vector& offset,
                                 Transform& tm) {
  const float h2 = dotv(h, h);
  // Half-travel under about 3 percent of the radius (the square root of 0.001) is treated as no
  // motion, which also keeps len above 0 in the division below.
  if (h2 > 0.001f * r * r) {
    Vector rows[3];
    perpendicularFrame(h, rows);
    const float len = std::sqrt(h2);
    tm.m.f[0] = scaled(rows[0], r);
    tm.m.f[1] = scaled(rows[1], r);
    tm.m.f[2] = scaled(h, (len + r) / len);
    tm.offs = Vector(c.x + offset.x, c.y + offset.y, c.z + offset.z);
    return;
  }
  tm.m.f[0] = Vector(r, 0.0f, 0.0f);
  tm.m.f[1] = Vector(0.0f, r, 0.0f);
  tm.m.f[2] = Vector(0.0f, 0.0f, r);
  tm.offs = c;
}

// Solves t*x*x + 2*b*x + e = 0 for the ray parameter x. For o = (0, 0, -5), d = (0, 0, 1) and r2 =
// 1, q is 6, so the ray enters at 24 / 6 = 4 and leaves at 6 / 1 = 6. With tmin 4.5 the entry is
// behind and the leaving hit is taken.
int SphereTree::intersectSphere(const Vector& o, const Vector& d, float r2, float tmin,
                                float& tmax, bool acceptFarExit) {
  const float t = dotv(d, d);
  const Vector od = cross(o, d);
  const float c2 = dotv(od, od);
  // This has to come before the square root: past it D cannot be negative.
  if (c2 > t * r2) return kMiss;
  const float u = acceptFarExit ? FLT_MAX : tmax;
  const float D = t * r2 - c2;
  const float b = dotv(o, d);
  const float e = dotv(o, o) - r2;
  int kind = kMiss;
  float v = 0.0f;
  auto inside = [&](float x) { return tmin < x && x < u; };
  // The sign of b picks the q whose two terms add up instead of cancelling, and the other root
  // follows as e / q. That keeps precision when the origin is far from a small sphere.
  if (b >= 0.0f) {
    const float q = -b - std::sqrt(D);
    if (inside(v = q / t)) kind = kEnter;
    else if (inside(v = e / q)) kind = kLeave;
  } else {
    const float q = std::sqrt(D) - b;
    if (inside(v = e / q)) kind = kEnter;
    else if (inside(v = q / t)) kind = kLeave;
  }
  // acceptFarExit lifts the far bound for both roots, so an entry at or beyond tmax is withdrawn
  // here and just a leaving hit may pass it. tmax can therefore grow, which a caller looking for
  // the nearest hit must handle.
  if (kind == kEnter && acceptFarExit && v >= tmax) kind = kMiss;
  if (kind != kMiss) tmax = v;
  return kind;
}

// The box is that of the sphere at its stored position, without motion. It uses radius while the
// ray test uses squaredRadius, so the two fields must agree.
void SphereTree::getBox(int index, Box& box) const {
  const PRT& s = owner->spheres.items[index];
  const Vector& p = s.position;
  const float r = s.radius;
  box = Box(Vector(p.x - r, p.y - r, p.z - r), Vector(p.x + r, p.y + r, p.z + r));
}

// The shutter covers offsets from O - D/2 to O + D/2, hence the half-travel of 0.5 * D * velocity
// around a centre moved by O * velocity. Without a shader both are 0.
void SphereTree::getTransform(int index, Transform& tm) const {
  const PRT& s = owner->spheres.items[index];
  const Vector& vel = velocityOf(owner, index);
  const float D = shader ? shader->renderParams.shutterLength : 0.0f;
  const float O = shader ? shader->renderParams.shutterCentre : 0.0f;
  movingTransform(s.position, s.radius, scaled(vel, 0.5f * D), scaled(vel, O), tm);
}

int SphereTree::intersect(int index, Ray& ray, float time) const {
  const PRT& s = owner->spheres.items[index];
  Vector o(ray.origin.x - s.position.x, ray.origin.y - s.position.y, ray.origin.z - s.position.z);
  if (shader && shader->renderParams.moblur) {
    const VolumeRenderParams& rp = shader->renderParams;
    const Vector& vel = velocityOf(owner, index);
    // Moving the ray origin back equals moving the sphere forward. With shutterLength 0.5,
    // shutterCentre 0 and time 1, k is 0.25. findNextHit uses the same formula for its centres,
    // and the two must stay alike or normals would not match the hits.
    const float k = (time - 0.5f) * rp.shutterLength + rp.shutterCentre;
    o = Vector(o.x - vel.x * k, o.y - vel.y * k, o.z - vel.z * k);
  }
  return intersectSphere(o, ray.dir, s.squaredRadius, ray.tmin, ray.tmax, acceptFarExit != 0);
}

// As in the point tree, no shader means no report and no abort.
bool SphereTree::progress(int unitsDone) {
  return shader && shader->setProgress(unitsDone, kProgressTotal);
}
