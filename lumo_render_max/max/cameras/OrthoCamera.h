// LumoUtils::OrthoCamera: parallel rays along the view direction from an image-sized window.
// Thread contract: unchanged after set-up; rays and projections may run on any number of threads.
#pragma once
#include "max/cameras/Camera.h"

namespace LumoUtils {

class OrthoCamera : public Camera {
 public:
  // A window one unit wide with the image's aspect.
  OrthoCamera();

  bool getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                    CameraRayDerivatives* derivatives) const override;
  // Coordinates for every point; true only in front of the camera.
  bool mapToScreen(const Vector& q, float& x, float& y, float u, float v) const override;

  float orthoWidth, orthoHeight;  // the window in scene units
  float invWidth, invHeight;      // 1 / image width, 1 / image height
};

}  // namespace LumoUtils
