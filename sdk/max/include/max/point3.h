// Points and colours of the 3ds Max SDK as three floats, with the vector arithmetic on them.
#pragma once

// Holds three floats by value, zero by default; the compound, reversed and inequality operators
// are built on the plain ones, so a change to those carries over.
class Point3 {
 public:
  float x = 0, y = 0, z = 0;
  Point3() = default;
  Point3(float px, float py, float pz) : x(px), y(py), z(pz) {}

  // An index other than 0 or 1 selects z, so -1 or 3 also lands there instead of failing.
  float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  const float& operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  Point3 operator-() const { return Point3(-x, -y, -z); }
  Point3 operator+(const Point3& o) const { return Point3(x + o.x, y + o.y, z + o.z); }
  Point3 operator-(const Point3& o) const { return Point3(x - o.x, y - o.y, z - o.z); }
  Point3 operator*(float f) const { return Point3(x * f, y * f, z * f); }
  Point3& operator+=(const Point3& o) { return *this = *this + o; }
  Point3& operator-=(const Point3& o) { return *this = *this - o; }
  // Compares exactly, without tolerance; a NaN component makes a point unequal even to itself.
  bool operator==(const Point3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Point3& o) const { return !(*this == o); }
};

inline Point3 operator*(float f, const Point3& p) { return p * f; }
inline float DotProd(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Operand order sets the sign: (1,0,0) with (0,1,0) gives (0,0,1), swapped (0,0,-1).
inline Point3 CrossProd(const Point3& a, const Point3& b) {
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
