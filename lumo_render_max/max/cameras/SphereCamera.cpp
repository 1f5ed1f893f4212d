// LumoUtils::SphereCamera: longitude-latitude rays and their inverse.
#include "SphereCamera.h"
#include <algorithm>
#include <cmath>
#include "CameraMath.h"

namespace LumoUtils {

using namespace cammath;

namespace {
const double kPi = 3.14159265358979323846;
}

SphereCamera::SphereCamera() : s1(1.0f / 320.0f), s2(1.0f / 240.0f) {}

bool SphereCamera::getScreenRay(double x, double y, float, float, CameraRay& ray,
                                CameraRayDerivatives* derivatives) const {
  const double theta = (x - double(width) * 0.5) * double(s1) * 2.0 * kPi;
  const double phi = (double(height) * 0.5 - y) * double(s2) * kPi;
  const double cp = std::cos(phi);
  ray.origin = position;
  ray.direction = unitAlongAxes(cp * std::sin(theta), std::sin(phi), cp * std::cos(theta));
  clearDerivatives(derivatives);
  return true;
}

bool SphereCamera::mapToScreen(const Vector& q, float& x, float& y, float, float) const {
  const Vector n = normalise(sub(q, position.xyz()));
  // The longitude measured from the view direction, within (-1/2, 1/2] turn, so that every
  // direction lands where the ray through it leaves.
  float turns = std::atan2(dot(n, direction.xyz()), -dot(n, right.xyz())) * 0.15915494f - 0.25f;
  if (turns <= -0.5f) turns += 1.0f;
  x = turns / s1 + width * 0.5f;
  y = height * 0.5f - std::asin(std::clamp(dot(n, up.xyz()), -1.0f, 1.0f)) * 0.31830987f / s2;
  return true;
}

}  // namespace LumoUtils
