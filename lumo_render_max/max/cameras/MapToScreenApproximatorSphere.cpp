// MapToScreenApproximatorSphere: init and the equidistant mapping.
#include "MapToScreenApproximatorSphere.h"
#include <algorithm>
#include <cmath>
#include "CameraMath.h"

using LumoUtils::Vector;

// Stores the view and maps world directions so that distance from the image centre is proportional
// to the angle off the view direction. The basis inverse made here feeds each mapping, so init
// must come first.
void MapToScreenApproximatorSphere::init(int32_t w, int32_t h, float ax, float ay, const Vector& dir,
                                         const Vector& upVec, const Vector& rightVec) {
  width = w;
  height = h;
  angleX = ax;
  angleY = ay;
  direction = dir;
  up = upVec;
  right = rightVec;
  makeBasis(dir, upVec, rightVec, basis, basisInverse);
}

void MapToScreenApproximatorSphere::mapToScreen(const Vector& v, float& x, float& y) const {
  const Vector q = viewCoefficients(basisInverse, v);
  const float len = cammath::length(q);
  const float angle = len > 0.0f ? std::acos(std::clamp(q.z / len, -1.0f, 1.0f)) : 0.0f;
  const float rho = std::sqrt(q.x * q.x + q.y * q.y);
  const float hw = float(width) * 0.5f, hh = float(height) * 0.5f;
  float a = 0.0f, b = 0.0f;
  // Straight ahead and straight behind both have no usable sideways direction, so both land on the
  // centre.
  if (rho >= 1e-4f) {
    // With angleX 2 and width 800, an angle of 0.5 to the right gives a = 200 and x = 600.
    a = (2.0f / angleX) * angle * (q.x / rho) * hw;
    b = (2.0f / angleY) * angle * (q.y / rho) * hh;
  }
  x = hw + a;
  y = hh - b;
}
