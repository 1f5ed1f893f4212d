// LumoUtils::PinholeCamera: the perspective model with a thin lens (aperture, focus distance,
// lens power, optional blades, anisotropy); the lens sample (0, 0) gives the plain pinhole ray.
// Thread contract: unchanged after set-up; rays and projections may run on any number of threads.
#pragma once
#include "max/cameras/Camera.h"

namespace LumoUtils {

class PinholeCamera : public Camera {
 public:
  // Image 320 x 400, fov 0.7853982, lens power 1, anisotropy 0, focus distance 1.
  PinholeCamera();

  // An aspect of 0, below 0 or not finite counts as 1; the anisotropy is kept within
  // [-0.999, 0.999].
  void setParams(float w, float h, float fov, float pixelAspect, float aperture, float focusDistance,
                 float centreBias, bool bladesOn, int bladeCount, float bladeRotation, float anisotropy,
                 float zoom);

  bool getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                    CameraRayDerivatives* derivatives) const override;
  bool mapToScreen(const Vector& q, float& x, float& y, float u, float v) const override;
  // (screen x, screen y, 1/z, 1/z) with z the depth along the direction.
  CameraVector toScreenSpace(const Vector& p) const override;

  // Offsets of the lens point along right and up for the lens sample (u, v).
  void lensOffsets(float u, float v, float& ox, float& oy) const;

  float fov = 0.7853982f;
  float sx = 0.0f, sy = 0.0f;  // horizontal and vertical pixel size at unit distance
  float w = 320.0f, h = 400.0f;
  float aperture = 0.0f;
  float focusDistance = 1.0f;
  float lensPower = 1.0f;
  int bladesOn = 0;
  int bladeCount = 0;
  float bladeRotation = 0.0f;
  float anisotropy = 0.0f;
};

}  // namespace LumoUtils
