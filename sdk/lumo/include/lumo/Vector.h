// The renderer SDK's three-float vector (positions, directions, grid positions).
// Plain data: it moves bitwise and may live in zero-filled storage.
#pragma once

namespace LumoUtils {

struct Vector {
  float x, y, z;

  Vector() = default;
  Vector(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
};

}  // namespace LumoUtils
