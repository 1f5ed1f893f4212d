// Colours of the 3ds Max SDK: Color (r, g, b) and AColor, a colour with alpha.
#pragma once

class Color {
 public:
  float r = 0, g = 0, b = 0;
  Color() = default;
  Color(float cr, float cg, float cb) : r(cr), g(cg), b(cb) {}
  Color operator+(const Color& o) const { return Color(r + o.r, g + o.g, b + o.b); }
  Color operator*(float f) const { return Color(r * f, g * f, b * f); }
  Color& operator+=(const Color& o) { return *this = *this + o; }
  bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
};

class AColor {
 public:
  float r = 0, g = 0, b = 0, a = 0;
  AColor() = default;
  AColor(float cr, float cg, float cb, float ca = 1.0f) : r(cr), g(cg), b(cb), a(ca) {}
  explicit AColor(const Color& c, float ca = 1.0f) : r(c.r), g(c.g), b(c.b), a(ca) {}
  bool operator==(const AColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
