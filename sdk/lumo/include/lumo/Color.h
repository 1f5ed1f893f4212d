// The renderer SDK's three-float colour (r, g, b).
// Plain data: it moves bitwise and may live in zero-filled storage.
#pragma once

namespace LumoUtils {

struct Color {
  float r, g, b;

  Color() = default;
  Color(float ar, float ag, float ab) : r(ar), g(ag), b(ab) {}
  explicit Color(float grey) : r(grey), g(grey), b(grey) {}
};

}  // namespace LumoUtils
