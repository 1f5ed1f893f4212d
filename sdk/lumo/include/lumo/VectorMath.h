// Small vector arithmetic over LumoUtils::Vector for the renderer SDK's shading code.
#pragma once
#include <cmath>
#include "Transform.h"
#include "Vector.h"

namespace LumoUtils {

inline Vector operator+(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector operator-(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector operator-(const Vector& a) { return Vector(-a.x, -a.y, -a.z); }
inline Vector operator*(const Vector& a, float f) { return Vector(a.x * f, a.y * f, a.z * f); }
inline Vector operator*(float f, const Vector& a) { return a * f; }
inline float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector cross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float length(const Vector& a) { return std::sqrt(dot(a, a)); }
// The unit vector along a; a itself when its length is 0.
inline Vector normalize(const Vector& a) {
  const float l = length(a);
  return l > 0 ? a * (1.0f / l) : a;
}

// The affine transform of a point: f[0] p.x + f[1] p.y + f[2] p.z + offs.
inline Vector transformPoint(const Transform& t, const Vector& p) {
  return t.m.f[0] * p.x + t.m.f[1] * p.y + t.m.f[2] * p.z + t.offs;
}

}  // namespace LumoUtils
