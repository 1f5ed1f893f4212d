// MapToScreenApproximatorCylinder: init and the cylindrical mapping.
#include "MapToScreenApproximatorCylinder.h"
#include <algorithm>
#include <cmath>

using LumoUtils::Vector;

namespace {
// acos(z / sqrt(s^2 + z^2)) within [-1, 1], negated when s < 0; a zero or non-finite
// denominator leaves z undivided.
float signedAngle(float s, float z) {
  const float den = std::sqrt(s * s + z * z);
  const float c = den > 0.0f && std::isfinite(den) ? z / den : z;
  // Rounding can push the quotient slightly past 1, where acos would return NaN.
  const float a = std::acos(std::clamp(c, -1.0f, 1.0f));
  return s < 0.0f ? -a : a;
}
}  // namespace

void MapToScreenApproximatorCylinder::init(int32_t w, int32_t h, float fov, float extent, const Vector& dir,
                                           const Vector& upVec, const Vector& rightVec, bool linear) {
  width = w;
  height = h;
  fovH = fov;
  verticalExtent = extent;
  linearVertical = linear;
  direction = dir;
  up = upVec;
  right = rightVec;
  // The inverse is computed here once, so a later change to the public axis fields does not reach
  // the mapping until init runs again.
  makeBasis(dir, upVec, rightVec, basis, basisInverse);
}

void MapToScreenApproximatorCylinder::mapToScreen(const Vector& v, float& x, float& y) const {
  const Vector q = viewCoefficients(basisInverse, v);
  const float phi = signedAngle(q.y, q.z);
  const float theta = signedAngle(q.x, q.z);
  // fovH spans the full width: at width 800 and fovH 2, theta 0.5 moves the point 200 pixels, to x
  // = 600.
  const float xs = float(width) * theta / fovH;
  // Only the linear branch reads verticalExtent.
  const float ys = linearVertical ? q.y * float(height) / verticalExtent : std::tan(phi) * float(height);
  // Integer halving puts the centre of an 801 pixel wide image at 400, not 400.5.
  x = float(width / 2) + xs;
  y = float(height / 2) - ys;
}
