// MesherCameraLumoDome: the dome frame, the equidistant mapping both ways and axis-plane hits.
#include "MesherCameraLumoDome.h"
#include <cmath>
#include "CameraMath.h"

using LumoUtils::Vector;
using namespace cammath;

// Maps between image points and directions by letting the angle off the view direction grow
// linearly with distance from the image centre. The frame and its inverse are built here from the
// world-space axes, so points arriving in mesher space are first taken back to world space, and
// ray directions are carried to mesher space at the end. Both ways share the flips and fovH, which
// must stay the same for them to undo each other.
void MesherCameraLumoDome::setView(const MesherView& v, bool, bool) {
  view = v;
  flipY = 0;
  // Detects the handedness of the local axes: right +x, up +y and direction +z give -1 and so
  // flipX = 1, while direction -z gives 0.
  flipX = dot(view.directionLocal, cross(view.upLocal, view.rightLocal)) < 0.0f ? 1 : 0;
  domeFrame.row[0] = view.right;
  domeFrame.row[1] = view.pixelAspect != 0.0f ? scale(view.up, 1.0f / view.pixelAspect) : view.up;
  domeFrame.row[2] = view.direction;
  domeFrame.row[3] = view.position;
  domeFrameInverse = inverseOf(domeFrame);
}

Vector MesherCameraLumoDome::screenToDomeDirection(float x, float y) const {
  const float cx = float(view.width) * 0.5f, cy = float(view.height) * 0.5f;
  Vector k(0.0f, 0.0f, 1.0f);
  // At the exact centre rho is 0 and the divisions below would fail, so the view direction is
  // kept.
  if (!(std::fabs(x - cx) < 1e-6f && std::fabs(y - cy) < 1e-6f)) {
    const float a = (x - cx) / cx, b = (cy - y) / cy;
    const float rho = std::sqrt(a * a + b * b);
    // The middle of an edge has rho 1 and lies fovH / 2 off the view direction; corners reach
    // further.
    const float angle = rho * view.fovH * 0.5f;
    const float s = std::sin(angle), c = std::cos(angle);
    k = Vector(s * a / rho, s * b / rho, c);
    if (flipX) k.x = -k.x;
    if (flipY) k.y = -k.y;
  }
  // Normalised again because the pixel aspect may have scaled the up row.
  return normalise(domeFrame.mapDirection(k));
}

Vector MesherCameraLumoDome::mapToScreen(const Vector& p) const {
  // A tiny or NaN angle cannot be divided by below, so a fixed result is returned.
  if (!(view.fovH >= 1e-4f)) return Vector(0.0f, 0.0f, 1.0f);
  const Vector v = sub(view.mesherTransformInverse.mapPoint(p), domeFrame.row[3]);
  Vector q = normalise(domeFrameInverse.mapDirection(v));
  // A point at the camera position has no direction and is treated as straight ahead.
  if (length(q) < 1e-4f) q = Vector(0.0f, 0.0f, 1.0f);
  const float rho = std::sqrt(q.x * q.x + q.y * q.y);
  // The angle from the view direction, acos(q.z / |q|), taken as atan2 so that it keeps its
  // precision near the image centre.
  const float angle = std::atan2(rho, q.z) * 2.0f / view.fovH;
  float L = 0.0f, K = 0.0f;
  // Directions straight ahead and straight behind both fall on the centre, as neither has a
  // sideways part to follow.
  if (rho >= 1e-4f) {
    L = q.x / rho * angle * float(view.width) * 0.5f;
    K = q.y / rho * angle * float(view.height) * 0.5f;
  }
  const float x = (flipX ? -L : L) + float(view.width) * 0.5f;
  const float y = float(view.height) * 0.5f - (flipY ? -K : K);
  // The third value is the distance from the camera measured in mesher space, not a depth along
  // the view direction.
  return Vector(x, y, length(view.mesherTransform.mapDirection(v)));
}

Vector MesherCameraLumoDome::screenToWorldDir(float x, float y) const {
  return view.mesherTransform.mapDirection(screenToDomeDirection(x, y));
}

bool MesherCameraLumoDome::intersectAxisPlane(float x, float y, float value, int axis, Vector& out) const {
  if (axis < 0 || axis > 2) return false;
  const Vector d = normalise(screenToWorldDir(x, y));
  // Rejects rays almost parallel to the plane; d already has unit length, so the limit does not
  // depend on the transform's scale.
  if (std::fabs(component(d, axis)) < 1e-6f) return false;
  const float t = (value - component(view.positionLocal, axis)) / component(d, axis);
  if (!(t >= 0.0f)) return false;  // behind the camera, or not a number
  out = add(view.positionLocal, scale(d, t));
  return true;
}
