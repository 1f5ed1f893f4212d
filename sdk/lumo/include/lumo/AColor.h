// The renderer SDK's four-float colour (r, g, b, a), the form colours take on the shading path.
// Plain data: it moves bitwise and may live in zero-filled storage.
#pragma once

namespace LumoUtils {

struct AColor {
  float r, g, b, a;

  AColor() = default;
  AColor(float ar, float ag, float ab, float aa) : r(ar), g(ag), b(ab), a(aa) {}
  explicit AColor(float all) : r(all), g(all), b(all), a(all) {}
};

}  // namespace LumoUtils
