// Closed-form camera rays for picture tests: the pinhole ray of a square image's pixel for a
// camera looking along +y with +z up, and whether a ray meets an axis-aligned box.
#pragma once
#include <algorithm>
#include <cmath>

#include <lumo/VectorMath.h>

namespace soltest {

// The ray through the centre of pixel (x, y) of a size x size image whose field of view fov
// (radians) runs across the width.
inline LumoUtils::Vector pinholeRay(int x, int y, int size, float fov) {
  const float s = std::tan(fov * 0.5f);
  const float sx = (2 * (x + 0.5f) / size - 1) * s, sy = (1 - 2 * (y + 0.5f) / size) * s;
  return LumoUtils::normalize(LumoUtils::Vector(sx, 1, sy));
}

// True when o + t d, t >= 0, touches the box [lo, hi].
inline bool rayMeetsBox(const LumoUtils::Vector& o, const LumoUtils::Vector& d, const LumoUtils::Vector& lo,
                        const LumoUtils::Vector& hi) {
  float t0 = 0, t1 = 1e30f;
  const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z}, l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(dd[a]) < 1e-12f) {
      if (oo[a] < l[a] || oo[a] > h[a]) return false;
      continue;
    }
    float ta = (l[a] - oo[a]) / dd[a], tb = (h[a] - oo[a]) / dd[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  return t0 <= t1;
}

}  // namespace soltest
