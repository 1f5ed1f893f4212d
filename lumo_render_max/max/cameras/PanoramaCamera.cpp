// LumoUtils::PanoramaCamera: the shared warped-sphere ray.
#include "PanoramaCamera.h"
#include "WarpedSphereCamera.h"

namespace LumoUtils {

// Starts each ray at the camera position and takes its direction from the shared warped-sphere
// function, which gets the pixel scales s1 and s2. Projection ignores the point and hands x and y
// to mapWithoutInverse.
PanoramaCamera::PanoramaCamera() : fovH(6.2831853f), fovV(3.1415927f), s1(1.0f / 320.0f), s2(1.0f / 240.0f) {}

bool PanoramaCamera::getScreenRay(double x, double y, float, float, CameraRay& ray,
                                  CameraRayDerivatives* derivatives) const {
  ray.origin = position;
  ray.direction = warpedSphereDirection(*this, x, y, width, height, s1, s2);
  clearDerivatives(derivatives);
  return true;
}

bool PanoramaCamera::mapToScreen(const Vector&, float& x, float& y, float, float) const {
  return mapWithoutInverse(x, y);
}

}  // namespace LumoUtils
