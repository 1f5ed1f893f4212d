// LumoUtils::simd::Color3f: the renderer SDK's colour in four floats (r, g, b and a fourth lane
// that SIMD code carries along), with the per-channel arithmetic shading code uses.
// Plain data: it moves bitwise and may live in zero-filled storage.
#pragma once
#include "Color.h"

namespace LumoUtils {
namespace simd {

struct Color3f {
  float r, g, b, a;

  Color3f() = default;
  Color3f(float ar, float ag, float ab, float aa = 0.0f) : r(ar), g(ag), b(ab), a(aa) {}
  explicit Color3f(float v) : r(v), g(v), b(v), a(v) {}
  explicit Color3f(const Color& c) : r(c.r), g(c.g), b(c.b), a(c.b) {}

  Color toColor() const { return Color(r, g, b); }
  float sum() const { return r + g + b; }

  Color3f& operator+=(const Color3f& o) { r += o.r; g += o.g; b += o.b; a += o.a; return *this; }
  Color3f& operator-=(const Color3f& o) { r -= o.r; g -= o.g; b -= o.b; a -= o.a; return *this; }
  Color3f& operator*=(const Color3f& o) { r *= o.r; g *= o.g; b *= o.b; a *= o.a; return *this; }
  Color3f& operator*=(float f) { r *= f; g *= f; b *= f; a *= f; return *this; }
};

inline Color3f operator+(Color3f x, const Color3f& y) { return x += y; }
inline Color3f operator-(Color3f x, const Color3f& y) { return x -= y; }
inline Color3f operator*(Color3f x, const Color3f& y) { return x *= y; }
inline Color3f operator*(Color3f x, float f) { return x *= f; }
inline Color3f operator*(float f, Color3f x) { return x *= f; }

}  // namespace simd
}  // namespace LumoUtils
