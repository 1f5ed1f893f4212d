// Vector arithmetic of the mesher cameras and the renderer camera models, on the renderer
// SDK's three-float vector.
#pragma once
#include <lumo/Vector.h>
#include <cmath>

namespace cammath {

using LumoUtils::Vector;

inline Vector add(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector sub(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector scale(const Vector& a, float s) { return Vector(a.x * s, a.y * s, a.z * s); }
inline Vector neg(const Vector& a) { return Vector(-a.x, -a.y, -a.z); }
inline float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector cross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float length(const Vector& a) { return std::sqrt(dot(a, a)); }
inline float component(const Vector& a, int axis) { return axis == 0 ? a.x : axis == 1 ? a.y : a.z; }

// a / |a|, except that a vector whose largest absolute component is at least 1e18 times its
// length (a zero, underflowing or non-finite length) is returned as it is.
inline Vector normalise(const Vector& a) {
  const float len = length(a);
  const float big = std::fmax(std::fabs(a.x), std::fmax(std::fabs(a.y), std::fabs(a.z)));
  if (big >= 1e18f * len) return a;
  return scale(a, 1.0f / len);
}

}  // namespace cammath
