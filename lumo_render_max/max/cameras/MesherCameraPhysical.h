// MesherCameraPhysical: the renderer's physical camera with tilt and lens shift, as a pinhole
// model on the tilted and shifted frame; points the pinhole cannot project (behind the camera)
// take the equidistant sphere mapping of the same frame.
// Thread contract: unchanged after setup; the operations may run on any number of threads.
#pragma once
#include "MapToScreenApproximatorSphere.h"
#include "MesherCamera.h"
#include "PinholeCamera.h"

class MesherCameraPhysical : public MesherCamera {
 public:
  // Tilts and shifts the view's frame, then sets up the sphere mapping and the pinhole on it.
  // A blade count of 0 is the round lens; the count is truncated to an integer.
  void setup(const MesherView& v, float horizontalTilt, float verticalTilt, float horizontalShift,
             float verticalShift, float zoom, float aperture, float focusDistance, float bladeCount,
             float centreBias, float bladeRotation, float anisotropy);

  // Image x, y and the world distance from the camera.
  LumoUtils::Vector mapToScreen(const LumoUtils::Vector& p) const override;
  // The pinhole ray's direction rotated into mesher space, not renormalised.
  LumoUtils::Vector screenToWorldDir(float x, float y) const override;
  bool intersectAxisPlane(float x, float y, float value, int axis, LumoUtils::Vector& out) const override;

  float tilt[2] = {0.0f, 0.0f};   // horizontal, vertical
  float shift[2] = {0.0f, 0.0f};  // horizontal, vertical
  LumoUtils::PinholeCamera pinhole;
  MapToScreenApproximatorSphere sphere;
};
