// Setting up a grid ray from an origin and a direction.
#include "GridRay.h"

#include <cmath>

// Fills a grid ray; setRay runs each direction component through clampedInverse, so zero or tiny
// components give finite inverses.
float clampedInverse(float d) {
  const float limit = 1e18f;
  if (d == 0.0f) return std::signbit(d) ? -limit : limit;
  const float inv = 1.0f / d;
  if (inv > limit) return limit;
  if (inv < -limit) return -limit;
  return inv;
}

void GridRay::setRay(const LumoUtils::Vector& o, const LumoUtils::Vector& d) {
  origin = RayVector(o);
  direction = RayVector(d);
  invDirection = RayVector(clampedInverse(d.x), clampedInverse(d.y), clampedInverse(d.z));
  // Tested on the inverse, so a -0 component, whose inverse is -1e18, sets its bit.
  dirSigns = (invDirection.x < 0.0f ? 1 : 0) | (invDirection.y < 0.0f ? 2 : 0) |
             (invDirection.z < 0.0f ? 4 : 0);
}
