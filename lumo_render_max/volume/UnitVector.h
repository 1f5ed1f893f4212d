// The unit vector of a direction in grid space, or zero: a zero vector (or one with a component
// that is not finite) has no direction and gives (0, 0, 0).
#pragma once
#include <cmath>

#include <lumo/Vector.h>

inline LumoUtils::Vector unitOrZero(const LumoUtils::Vector& v) {
  const float m = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  if (!(m > 0.0f) || !std::isfinite(m) || std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z))
    return LumoUtils::Vector(0.0f, 0.0f, 0.0f);
  // Scaled by the largest component first, so tiny and huge vectors keep their direction.
  const LumoUtils::Vector s(v.x / m, v.y / m, v.z / m);
  const float l = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
  return LumoUtils::Vector(s.x / l, s.y / l, s.z / l);
}
