// The pinhole camera: an orthonormal frame from eye, target and up, pixel centres on the image
// plane at distance 1.
#include "VolumeCamera.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

using LumoUtils::Vector;

Vector sub(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
Vector add(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector scale(const Vector& a, float s) { return Vector(a.x * s, a.y * s, a.z * s); }
float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector cross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// a / |a|, or false when a has no usable length.
bool normalise(const Vector& a, Vector& out) {
  // The length is taken before out is written, so a and out may be the same vector, as in
  // pixelDirection.
  const float l = std::sqrt(dot(a, a));
  // The negated comparison also rejects NaN. On failure out keeps its old value, so callers must
  // supply their own fallback.
  if (!(l > 1e-20f) || !std::isfinite(l)) return false;
  out = scale(a, 1.0f / l);
  return true;
}

}  // namespace

VolumeCamera::VolumeCamera(const Vector& e, const Vector& target, const Vector& up, float fovDegrees,
                           int width, int height)
    : eye(e), w(std::max(width, 1)), h(std::max(height, 1)) {
  if (!normalise(sub(target, e), forward)) forward = Vector(0.0f, 1.0f, 0.0f);
  // The cross product vanishes when up is parallel to forward. Both axes are then replaced
  // together, so that they stay perpendicular: right +X and forward +Y give upAxis +Z.
  if (!normalise(cross(forward, up), right)) {
    forward = Vector(0.0f, 1.0f, 0.0f);
    right = Vector(1.0f, 0.0f, 0.0f);
  }
  // No normalising is needed, since right and forward are perpendicular unit vectors.
  upAxis = cross(right, forward);
  // The finite test comes first because clamp would let a NaN through. The upper limit keeps the
  // half angle at 89.5 degrees, where the tangent is still finite.
  const float fov = std::clamp(std::isfinite(fovDegrees) ? fovDegrees : 40.0f, 0.01f, 179.0f);
  tanHalfFov = std::tan(fov * 0.5f * 3.14159265f / 180.0f);
}

VolumeCamera VolumeCamera::framing(const Vector* corners, int cornerCount, const Vector& viewDirection,
                                   const Vector& up, float fovDegrees, int width, int height) {
  Vector centre(0.0f, 0.0f, 0.0f);
  for (int i = 0; i < cornerCount; ++i) centre = add(centre, corners[i]);
  if (cornerCount > 0) centre = scale(centre, 1.0f / float(cornerCount));
  float radius = 0.0f;
  for (int i = 0; i < cornerCount; ++i) {
    const Vector d = sub(corners[i], centre);
    radius = std::max(radius, std::sqrt(dot(d, d)));
  }
  Vector view;
  if (!normalise(viewDirection, view)) view = Vector(0.0f, 1.0f, 0.0f);
  const float fov = std::clamp(std::isfinite(fovDegrees) ? fovDegrees : 40.0f, 0.01f, 179.0f);
  const float halfV = fov * 0.5f * 3.14159265f / 180.0f;
  const float aspect = float(std::max(width, 1)) / float(std::max(height, 1));
  // A portrait image is narrower horizontally, so the horizontal half angle decides. At 100 x 200
  // with a 90 degree field, atan(1 * 0.5) gives about 26.6 degrees instead of 45.
  const float halfNarrow = aspect < 1.0f ? std::atan(std::tan(halfV) * aspect) : halfV;
  // Sine, not tangent, because the edge rays must touch the sphere: radius 1 with a 30 degree half
  // angle gives distance 2. A zero radius counts as 1, which keeps the eye off the target.
  const float distance = (radius > 0.0f ? radius : 1.0f) / std::sin(halfNarrow);
  return VolumeCamera(sub(centre, scale(view, distance)), centre, up, fov, width, height);
}

Vector VolumeCamera::pixelDirection(int x, int y) const {
  // With w 4, h 2 and tanHalfFov 1, x runs from -1.5 at pixel 0 to 1.5 at pixel 3.
  const float sx = (2.0f * (float(x) + 0.5f) / float(w) - 1.0f) * tanHalfFov * float(w) / float(h);
  const float sy = (1.0f - 2.0f * (float(y) + 0.5f) / float(h)) * tanHalfFov;
  Vector d = add(forward, add(scale(right, sx), scale(upAxis, sy)));
  normalise(d, d);
  return d;
}

}  // namespace host
