// MapToScreenApproximatorCylinder: angles across the image, and up the image either the
// tangent of the elevation or, for the height-orthographic model, a linear height.
// Thread contract: unchanged after init; mapToScreen may run on any number of threads.
#pragma once
#include <cstdint>
#include "MapToScreenApproximator.h"

class MapToScreenApproximatorCylinder : public MapToScreenApproximator {
 public:
  void init(int32_t w, int32_t h, float fovH, float verticalExtent, const LumoUtils::Vector& direction,
            const LumoUtils::Vector& up, const LumoUtils::Vector& right, bool linearVertical);
  void mapToScreen(const LumoUtils::Vector& direction, float& x, float& y) const override;

  int32_t width = 0, height = 0;
  float fovH = 0.0f, verticalExtent = 0.0f;
  bool linearVertical = false;
  LumoUtils::Vector direction{0, 0, 1}, up{0, 1, 0}, right{1, 0, 0};
  LumoUtils::Vector basis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // right, up, direction
  LumoUtils::Vector basisInverse[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};
