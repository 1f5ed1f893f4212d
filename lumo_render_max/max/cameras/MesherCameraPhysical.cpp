// MesherCameraPhysical: the tilted and shifted frame, projection with the sphere fallback,
// image rays and axis-plane hits.
#include "MesherCameraPhysical.h"
#include <cmath>
#include "CameraMath.h"
#include "ModelRayAxisPlane.h"

using LumoUtils::Vector;
using namespace cammath;

namespace {
// The integer part, or 0 where it has none in int range.
int truncatedCount(float v) { return std::fabs(v) < 2147483520.0f ? int(v) : 0; }
}  // namespace

// Skews the view's frame by tilt and shift and sets up two projections on it, a pinhole and a
// sphere mapping. Both must get the same dir, up and right, because mapToScreen switches between
// them point by point. The rays and plane hits come from the pinhole alone, so setup has to run
// before the other operations.
void MesherCameraPhysical::setup(const MesherView& v, float horizontalTilt, float verticalTilt,
                                 float horizontalShift, float verticalShift, float zoom, float aperture,
                                 float focusDistance, float bladeCount, float centreBias, float bladeRotation,
                                 float anisotropy) {
  view = v;
  const Vector D = view.direction, U = view.up, R = view.right;
  // Tilt leans up and right along the view direction without renormalising, so a vertical tilt of
  // 0.1 gives U + 0.1 D and the frame is no longer orthogonal.
  const Vector up = add(U, scale(D, verticalTilt));
  const Vector right = add(R, scale(D, horizontalTilt));
  const Vector dir = sub(sub(D, scale(R, horizontalShift)), scale(U, verticalShift));
  view.setFrame(view.position, dir, up, right, view.mesherTransform);
  sphere.init(view.width, view.height, view.fovH, view.fovV, dir, up, right);
  pinhole.setFrame(view.position, dir, up, right);
  const int blades = truncatedCount(bladeCount);
  pinhole.setParams(float(view.width), float(view.height), view.fovH, view.pixelAspect, aperture, focusDistance,
                    centreBias, bladeCount != 0.0f, blades, bladeRotation, anisotropy, zoom);
  tilt[0] = horizontalTilt;
  tilt[1] = verticalTilt;
  shift[0] = horizontalShift;
  shift[1] = verticalShift;
}

Vector MesherCameraPhysical::mapToScreen(const Vector& p) const {
  const Vector q = view.mesherTransformInverse.mapPoint(p);
  const Vector v = sub(q, view.position);
  float x, y;
  // When the pinhole refuses the point, the sphere overwrites x and y from the offset to the
  // camera, not from the point.
  if (!pinhole.mapToScreen(q, x, y, 0.0f, 0.0f)) sphere.mapToScreen(v, x, y);
  return Vector(x, y, length(v));
}

Vector MesherCameraPhysical::screenToWorldDir(float x, float y) const {
  LumoUtils::CameraRay ray;
  pinhole.getScreenRay(x, y, 0.0f, 0.0f, ray, nullptr);
  return view.mesherTransform.mapDirection(ray.direction.xyz());
}

bool MesherCameraPhysical::intersectAxisPlane(float x, float y, float value, int axis, Vector& out) const {
  return intersectModelRayWithAxisPlane(pinhole, view.mesherTransform, x, y, value, axis, out);
}
