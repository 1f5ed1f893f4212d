// A ray in a volume's grid space as the marches, the instance tree and the atmospheric walks
// hand it over: three four-float vectors and a group of sign mask, entry, exit and step.
#pragma once
#include <cstdint>

#include <lumo/Vector.h>

// A vector held in four floats for four-lane math; w is not used.
struct RayVector {
  float x, y, z, w;

  RayVector() = default;
  RayVector(float ax, float ay, float az) : x(ax), y(ay), z(az), w(0.0f) {}
  explicit RayVector(const LumoUtils::Vector& v) : x(v.x), y(v.y), z(v.z), w(0.0f) {}
  LumoUtils::Vector xyz() const { return LumoUtils::Vector(x, y, z); }
};

struct GridRay {
  RayVector origin;
  RayVector direction;     // not normalised
  RayVector invDirection;  // 1 / direction per component, clamped to +-1e18
  int32_t dirSigns;        // bit i: component i of invDirection is negative
  float t;                 // entry (current) parameter
  float tEnd;              // exit parameter
  float step;              // step in ray parameter units, where the caller keeps one

  // origin, direction and the clamped inverse with its sign mask; t, tEnd and step untouched.
  void setRay(const LumoUtils::Vector& o, const LumoUtils::Vector& d);
};

static_assert(sizeof(GridRay) == 64, "a grid ray is four groups of four floats");

// The inverse direction component: 1 / d clamped to +-1e18 (a zero component gives 1e18).
float clampedInverse(float d);
