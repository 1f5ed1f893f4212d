// MapToScreenApproximatorSphere: the equidistant mapping; the angle from the view direction
// grows linearly from the image centre, the half angles reaching the image's half sizes.
// Thread contract: unchanged after init; mapToScreen may run on any number of threads.
#pragma once
#include <cstdint>
#include "MapToScreenApproximator.h"

class MapToScreenApproximatorSphere : public MapToScreenApproximator {
 public:
  void init(int32_t w, int32_t h, float angleX, float angleY, const LumoUtils::Vector& direction,
            const LumoUtils::Vector& up, const LumoUtils::Vector& right);
  void mapToScreen(const LumoUtils::Vector& direction, float& x, float& y) const override;

  int32_t width = 0, height = 0;
  float angleX = 0.0f, angleY = 0.0f;  // full angles across the width and the height
  LumoUtils::Vector direction{0, 0, 1}, up{0, 1, 0}, right{1, 0, 0};
  LumoUtils::Vector basis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};         // right, up, direction
  LumoUtils::Vector basisInverse[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};
