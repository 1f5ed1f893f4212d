// LumoUtils::WarpedSphereCamera: the spherical model with rows spaced evenly in the sine of the
// latitude; rows beyond the image wrap over the pole. The panorama model shares its ray.
// Thread contract: unchanged after set-up; rays may run on any number of threads.
#pragma once
#include "max/cameras/Camera.h"

namespace LumoUtils {

class WarpedSphereCamera : public Camera {
 public:
  // The whole sphere over the image: s1 = 1 / width, s2 = 1 / height.
  WarpedSphereCamera();

  bool getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                    CameraRayDerivatives* derivatives) const override;
  // No inverse: (0, 0) and true.
  bool mapToScreen(const Vector& q, float& x, float& y, float u, float v) const override;

  float s1, s2;  // horizontal and vertical factor
};

// The warped-sphere direction through (x, y) on the image of w x h with factors s1, s2, in the
// frame of the given camera.
Vector warpedSphereDirection(const Camera& camera, double x, double y, double w, double h, double s1, double s2);

}  // namespace LumoUtils
