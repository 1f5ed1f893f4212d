// MesherCameraLumoDome: the renderer's dome camera, an equidistant mapping in which the image
// ellipse is the cone of half angle fovH/2 around the view direction.
// Thread contract: unchanged after setView; the operations may run on any number of threads.
#pragma once
#include <cstdint>
#include "MesherCamera.h"

class MesherCameraLumoDome : public MesherCamera {
 public:
  // Copies the view and builds the dome frame. The requested flips are not applied: x flips
  // when the mesher transform mirrors the view, y never.
  void setView(const MesherView& v, bool requestedFlipX, bool requestedFlipY);
  // World direction through an image point.
  LumoUtils::Vector screenToDomeDirection(float x, float y) const;

  // Image x, y and the distance in mesher units.
  LumoUtils::Vector mapToScreen(const LumoUtils::Vector& p) const override;
  // The dome direction rotated into mesher space, not renormalised.
  LumoUtils::Vector screenToWorldDir(float x, float y) const override;
  bool intersectAxisPlane(float x, float y, float value, int axis, LumoUtils::Vector& out) const override;

  // Rows right, up over the pixel aspect, direction and position, in world space.
  Matrix43 domeFrame = Matrix43::identity();
  Matrix43 domeFrameInverse = Matrix43::identity();
  uint8_t flipX = 0, flipY = 0;
};
