// LumoUtils::CylindricCamera: parameters and the cylindrical ray.
#include "CylindricCamera.h"
#include <cmath>
#include "CameraMath.h"

namespace LumoUtils {

using namespace cammath;

CylindricCamera::CylindricCamera() { setParams(320.0f, 240.0f, 1.5707964f, 1.5707964f, true, 100.0f); }

void CylindricCamera::setParams(float w, float h, float fovH_, float fovV, bool perspective_, float height_) {
  width = w;
  height = h;
  invWidth = 1.0f / w;
  invHeight = 1.0f / h;
  fovH = fovH_;
  perspective = perspective_ ? 1 : 0;
  cylinderHeight = height_;
  verticalScale = 2.0f * std::tan(fovV * 0.5f) * h / w;
}

bool CylindricCamera::getScreenRay(double x, double y, float, float, CameraRay& ray,
                                   CameraRayDerivatives* derivatives) const {
  const double alpha = (0.5 - x * double(invWidth)) * double(fovH);
  const double up01 = 0.5 - y * double(invHeight);
  if (perspective) {
    ray.origin = position;
    ray.direction = unitAlongAxes(-std::sin(alpha), up01 * double(verticalScale), std::cos(alpha));
  } else {
    ray.origin = add(position.xyz(), scale(up.xyz(), float(up01 * double(cylinderHeight))));
    ray.direction = unitAlongAxes(-std::sin(alpha), 0.0, std::cos(alpha));
  }
  clearDerivatives(derivatives);
  return true;
}

bool CylindricCamera::mapToScreen(const Vector&, float& x, float& y, float, float) const {
  return mapWithoutInverse(x, y);
}

}  // namespace LumoUtils
