// MesherView set-up operations and the axis view basis.
#include "MesherView.h"

using LumoUtils::Vector;

// Fills the view record piece by piece. setFrame uses m only for the local copies and
// setMesherTransform does not refresh them, so callers pass the same matrix to both.
void MesherView::setFrame(const Vector& pos, const Vector& dir, const Vector& upVec, const Vector& rightVec,
                          const Matrix43& m) {
  position = pos;
  direction = dir;
  up = upVec;
  right = rightVec;
  positionLocal = m.mapPoint(pos);
  directionLocal = m.mapDirection(dir);
  upLocal = m.mapDirection(upVec);
  rightLocal = m.mapDirection(rightVec);
}

void MesherView::setMesherTransform(const Matrix43& m) {
  mesherTransform = m;
  mesherTransformInverse = inverseOf(m);
}

void MesherView::setMaxAngles(float h, float v) {
  fovH = h;
  fovV = v;
}

void MesherView::setFovKeepAspect(float h) {
  fovH = h;
  // The angle scales linearly with the image sides: h = 1.0 on a 200 x 100 image gives fovV = 0.5.
  if (width != 0 && height != 0) fovV = float(height) * h / float(width);
}

void makeAxisViewBasis(int axis, Vector& direction, Vector& up, Vector& right) {
  direction = Vector(axis == 0 ? -1.0f : 0.0f, axis == 1 ? -1.0f : 0.0f, axis == 2 ? -1.0f : 0.0f);
  up = axis == 2 ? Vector(0, 1, 0) : Vector(0, 0, 1);
  right = Vector(1, 0, 0);
}
