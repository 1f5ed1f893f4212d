// MesherCameraDefault: the pinhole mapping of ordinary perspective cameras and viewports, as a
// pixel frame (pixel steps along x and y, the view direction and the camera position, in mesher
// space) and its inverse.
// Thread contract: unchanged after setup; the operations may run on any number of threads.
#pragma once
#include "MesherCamera.h"

class MesherCameraDefault : public MesherCamera {
 public:
  // Copies the view and builds the pixel frame from it.
  void setup(const MesherView& v);
  // Scales the stored right and up by the image plane's extent at unit distance and builds the
  // pixel frame and its inverse.
  void computePixelFrame();

  LumoUtils::Vector mapToScreen(const LumoUtils::Vector& p) const override;
  LumoUtils::Vector screenToWorldDir(float x, float y) const override;
  bool intersectAxisPlane(float x, float y, float value, int axis, LumoUtils::Vector& out) const override;
  bool getScreenFlag() const override;

  float halfWidth = 50.0f, halfHeight = 38.0f;
  // p = pixelOrigin + a*pixelStepX + b*pixelStepY + c*viewDirection maps to (a, b, c).
  Matrix43 pixelFrameInverse = Matrix43::identity();
  // Rows: pixelStepX, pixelStepY, viewDirection, pixelOrigin.
  Matrix43 pixelFrame = Matrix43::identity();
};
