// LumoUtils::WarpedSphereCamera: the sine-of-latitude ray with its wrap over the poles.
#include "WarpedSphereCamera.h"
#include <cmath>

namespace LumoUtils {

namespace {
const double kPi = 3.14159265358979323846;
}  // namespace

Vector warpedSphereDirection(const Camera& camera, double x, double y, double w, double h, double s1, double s2) {
  double e = 2.0 * (h * 0.5 - y) * s2;
  if (e < -1.0) e += 2.0;
  if (e > 1.0) e -= 2.0;
  const double theta = (x - w * 0.5) * s1 * 2.0 * kPi;
  // Rows more than one wrap away would take the root of a negative number.
  const double c = std::sqrt(std::fmax(0.0, 1.0 - e * e));
  return camera.unitAlongAxes(c * std::sin(theta), e, c * std::cos(theta));
}

WarpedSphereCamera::WarpedSphereCamera() : s1(1.0f / 320.0f), s2(1.0f / 240.0f) {}

bool WarpedSphereCamera::getScreenRay(double x, double y, float, float, CameraRay& ray,
                                      CameraRayDerivatives* derivatives) const {
  ray.origin = position;
  ray.direction = warpedSphereDirection(*this, x, y, width, height, s1, s2);
  clearDerivatives(derivatives);
  return true;
}

bool WarpedSphereCamera::mapToScreen(const Vector&, float& x, float& y, float, float) const {
  return mapWithoutInverse(x, y);
}

}  // namespace LumoUtils
