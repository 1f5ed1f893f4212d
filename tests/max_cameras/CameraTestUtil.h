// Helpers of the camera tests: vector comparisons and a few vector operations written apart
// from the library's own.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <lumo/Vector.h>
#include "max/cameras/Camera.h"
#include "max/cameras/MesherView.h"

namespace camtest {

using LumoUtils::Vector;

inline Vector v3(double x, double y, double z) { return Vector(float(x), float(y), float(z)); }
inline Vector plus(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector minus(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector times(const Vector& a, double s) { return v3(a.x * s, a.y * s, a.z * s); }
inline double dotd(const Vector& a, const Vector& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}
inline Vector unit(const Vector& a) { return times(a, 1.0 / std::sqrt(dotd(a, a))); }
inline bool finite(const Vector& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
inline bool finite(const LumoUtils::CameraVector& a) { return finite(a.xyz()); }

inline ::testing::AssertionResult near(const Vector& a, const Vector& b, double tol) {
  const double d = std::fmax(std::fabs(a.x - b.x), std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
  if (d <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                       << b.y << ", " << b.z << "), off by " << d;
}

// A w x h view at pos looking along dir with the given up and right, in mesher space through m,
// with fovV following fovH at the image's aspect.
inline MesherView viewOf(int w, int h, float fovH, const Vector& pos, const Vector& dir, const Vector& up,
                         const Vector& right, const Matrix43& m = Matrix43::identity()) {
  MesherView v;
  v.width = w;
  v.height = h;
  v.setFrame(pos, dir, up, right, m);
  v.setMesherTransform(m);
  v.setFovKeepAspect(fovH);
  return v;
}

// Angle between two directions, in double.
inline double angleBetween(const Vector& a, const Vector& b) {
  const double c = dotd(a, b) / std::sqrt(dotd(a, a) * dotd(b, b));
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

}  // namespace camtest
