// LumoUtils::SphereCamera: the spherical (latitude-longitude) model; s1 and s2 scale image
// x and y to turns and half turns about the view direction.
// Thread contract: unchanged after set-up; rays and projections may run on any number of threads.
#pragma once
#include "max/cameras/Camera.h"

namespace LumoUtils {

class SphereCamera : public Camera {
 public:
  // The whole sphere over the image: s1 = 1 / width, s2 = 1 / height.
  SphereCamera();

  bool getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                    CameraRayDerivatives* derivatives) const override;
  bool mapToScreen(const Vector& q, float& x, float& y, float u, float v) const override;

  float s1, s2;  // horizontal and vertical factor
};

}  // namespace LumoUtils
