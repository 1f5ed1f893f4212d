// Clipping a grid ray record to a box in grid space, by the slab method on the record's
// clamped inverse direction.
#pragma once
#include <algorithm>
#include <cmath>

#include <lumo/Box.h>
#include "volume/GridRay.h"

namespace host {

// Narrows [ray.t, ray.tEnd] to the part inside box; false (the record unchanged) when nothing
// of it is inside or the ray is not finite.
inline bool clipGridRay(const LumoUtils::Box& box, GridRay& ray) {
  const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
  const float inv[3] = {ray.invDirection.x, ray.invDirection.y, ray.invDirection.z};
  const float lo[3] = {box.pmin.x, box.pmin.y, box.pmin.z};
  const float hi[3] = {box.pmax.x, box.pmax.y, box.pmax.z};
  double t0 = ray.t, t1 = ray.tEnd;
  for (int a = 0; a < 3; ++a) {
    double n = (double(lo[a]) - o[a]) * inv[a], f = (double(hi[a]) - o[a]) * inv[a];
    if (n > f) std::swap(n, f);
    // A ray parallel to the slab and outside it gives +-inf or NaN for both: never inside.
    if (!(n <= f)) return false;
    t0 = std::max(t0, n);
    t1 = std::min(t1, f);
  }
  if (!(t0 < t1) || !std::isfinite(t0) || !std::isfinite(t1)) return false;
  ray.t = float(t0);
  ray.tEnd = float(t1);
  return true;
}

}  // namespace host
