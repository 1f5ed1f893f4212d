// The renderer SDK's axis-aligned box: minimum and maximum corner.
// Plain data: it moves bitwise and may live in zero-filled storage.
#pragma once
#include "Vector.h"

namespace LumoUtils {

struct Box {
  Vector pmin, pmax;

  Box() = default;
  Box(const Vector& lo, const Vector& hi) : pmin(lo), pmax(hi) {}
};

}  // namespace LumoUtils
