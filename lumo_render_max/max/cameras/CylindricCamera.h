// LumoUtils::CylindricCamera: angles across the image, and up the image either perspective
// (a cylinder seen from its axis) or orthographic in height.
// Thread contract: unchanged after set-up; rays may run on any number of threads.
#pragma once
#include "max/cameras/Camera.h"

namespace LumoUtils {

class CylindricCamera : public Camera {
 public:
  // Perspective, height 100, a quarter turn across the 320 x 240 image.
  CylindricCamera();

  // sv = 2 tan(fovV / 2) h / w.
  void setParams(float w, float h, float fovH, float fovV, bool perspective, float height);

  bool getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                    CameraRayDerivatives* derivatives) const override;
  // No inverse: (0, 0) and true.
  bool mapToScreen(const Vector& q, float& x, float& y, float u, float v) const override;

  float fovH;
  float verticalScale;   // sv, the perspective slope per image height
  float cylinderHeight;  // the window height when orthographic in height
  int perspective;
  float invWidth, invHeight;
};

}  // namespace LumoUtils
