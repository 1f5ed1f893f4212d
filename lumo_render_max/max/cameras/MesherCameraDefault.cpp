// MesherCameraDefault: pixel frame set-up, projection, image rays and axis-plane hits.
#include "MesherCameraDefault.h"
#include <cmath>
#include "CameraMath.h"

using LumoUtils::Vector;
using namespace cammath;

// Copies a view and turns it into a matrix whose first two rows are one-pixel steps, so projection
// is a multiplication by the inverse and a divide by depth, and an image ray is a sum of rows. The
// frame is derived once here; later changes to the view have no effect on projection until it is
// rebuilt.
void MesherCameraDefault::setup(const MesherView& v) {
  view = v;
  halfWidth = float(view.width) * 0.5f;
  halfHeight = float(view.height) * 0.5f;
  computePixelFrame();
}

void MesherCameraDefault::computePixelFrame() {
  const float a = 2.0f * std::tan(view.fovH * 0.5f);
  // Scales the view's own vectors in place, so a second call without a fresh copy of the view
  // would apply the factor twice.
  view.rightLocal = scale(view.rightLocal, a);
  view.right = scale(view.right, a);
  // With tan(fovH / 2) = 1 and an 800 by 600 image, a = 2 and f = 1.5.
  const float f = float(view.height) * a / float(view.width);
  view.upLocal = scale(view.upLocal, f);
  view.up = scale(view.up, f);

  const Vector stepX = scale(view.right, 1.0f / float(view.width));
  // Up is negated because image y grows downward.
  Vector stepY = scale(neg(view.up), 1.0f / float(view.height));
  if (view.pixelAspect != 0.0f) stepY = scale(stepY, 1.0f / view.pixelAspect);

  const Matrix43& m = view.mesherTransform;
  pixelFrame.row[0] = m.mapDirection(stepX);
  pixelFrame.row[1] = m.mapDirection(stepY);
  pixelFrame.row[2] = m.mapDirection(view.direction);
  pixelFrame.row[3] = m.mapPoint(view.position);
  pixelFrameInverse = inverseOf(pixelFrame);
}

Vector MesherCameraDefault::mapToScreen(const Vector& p) const {
  const Vector abc = pixelFrameInverse.mapPoint(p);
  // A point behind the camera is mirrored through the centre.
  const float c = std::fabs(abc.z);
  return Vector(abc.x / c + halfWidth, abc.y / c + halfHeight, abc.z);
}

Vector MesherCameraDefault::screenToWorldDir(float x, float y) const {
  // The image centre gives the view direction itself; the result is not normalised.
  return add(add(pixelFrame.row[2], scale(pixelFrame.row[0], x - halfWidth)),
             scale(pixelFrame.row[1], y - halfHeight));
}

bool MesherCameraDefault::intersectAxisPlane(float x, float y, float value, int axis, Vector& out) const {
  if (axis < 0 || axis > 2) return false;
  Vector d = screenToWorldDir(x, y);
  // A ray almost parallel to the plane is refused before the division below; the test uses the
  // unnormalised direction.
  if (std::fabs(component(d, axis)) < 1e-6f) return false;
  d = normalise(d);
  const float t = (value - component(view.positionLocal, axis)) / component(d, axis);
  if (!(t >= 0.0f)) return false;  // behind the camera, or not a number
  // As d has unit length, t is the distance from the camera in mesher space.
  out = add(view.positionLocal, scale(d, t));
  return true;
}

bool MesherCameraDefault::getScreenFlag() const { return true; }
