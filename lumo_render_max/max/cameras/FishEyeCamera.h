// LumoUtils::FishEyeCamera: rays reflected off a unit mirror sphere in front of a camera at
// the origin of its own frame (looking along +y); the model keeps right and direction negated.
// Thread contract: unchanged after set-up; rays may run on any number of threads.
#pragma once
#include "max/cameras/Camera.h"

namespace LumoUtils {

class FishEyeCamera : public Camera {
 public:
  // Right (-1, 0, 0), direction (0, -1, 0); setParams(320, 240, 60, 60, no auto-fit, 2, 1, 0, 1).
  FishEyeCamera();

  // sx and sy are the tangents of the full angles over the width; the mirror centre lies at
  // distance max(1 / sin(min(fovH, fovV)), 1) with auto-fit, else max(distance, 1).
  void setParams(float w, float h, float fovH, float fovV, bool autoFit, float distance, float curve,
                 float aperture, float spare);

  // False when the lens origin lies inside the mirror or the ray misses it; the model-frame
  // origin and direction are then left in the ray.
  bool getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                    CameraRayDerivatives* derivatives) const override;
  // No inverse: (0, 0) and true.
  bool mapToScreen(const Vector& q, float& x, float& y, float u, float v) const override;
  // Direction = normalise(position - target); no inverse basis.
  void setTransform(const Vector& position, const Vector& target, const Vector& up) override;
  // Stores right and direction negated.
  void setFrame(const Vector& position, const Vector& direction, const Vector& up, const Vector& right) override;

  float sx, sy;
  float halfWidth, halfHeight;
  float curve;  // B: 1 reflects as a mirror
  CameraVector mirrorCentre;
  float aperture;
  float spare;
};

}  // namespace LumoUtils
