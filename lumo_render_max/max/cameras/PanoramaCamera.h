// LumoUtils::PanoramaCamera: the warped-sphere ray with its own factors; the angles it stores
// beside them are not used by the ray.
// Thread contract: unchanged after set-up; rays may run on any number of threads.
#pragma once
#include "max/cameras/Camera.h"

namespace LumoUtils {

class PanoramaCamera : public Camera {
 public:
  // The whole sphere over the image: fovH 2 pi, fovV pi, s1 = 1 / width, s2 = 1 / height.
  PanoramaCamera();

  bool getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                    CameraRayDerivatives* derivatives) const override;
  // No inverse: (0, 0) and true.
  bool mapToScreen(const Vector& q, float& x, float& y, float u, float v) const override;

  float fovH, fovV;
  float s1, s2;  // horizontal and vertical factor
};

}  // namespace LumoUtils
