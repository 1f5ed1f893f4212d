// LumoUtils::OrthoCamera: window rays and their inverse.
#include "OrthoCamera.h"
#include "CameraMath.h"

namespace LumoUtils {

using namespace cammath;

// Shoots parallel rays from points on a window centred on the camera position, and projects by
// undoing that mapping. Rays use invWidth and invHeight but projection uses width and height, so
// set-up must keep them reciprocal.
OrthoCamera::OrthoCamera()
    : orthoWidth(1.0f), orthoHeight(240.0f / 320.0f), invWidth(1.0f / 320.0f), invHeight(1.0f / 240.0f) {}

bool OrthoCamera::getScreenRay(double x, double y, float, float, CameraRay& ray,
                               CameraRayDerivatives* derivatives) const {
  // With orthoWidth 1, x = 0 gives -0.5 and the image centre gives 0.
  const float a = (float(x) * invWidth - 0.5f) * orthoWidth;
  const float b = (0.5f - float(y) * invHeight) * orthoHeight;
  ray.origin = add(position.xyz(), add(scale(right.xyz(), a), scale(up.xyz(), b)));
  ray.direction = direction;
  clearDerivatives(derivatives);
  return true;
}

bool OrthoCamera::mapToScreen(const Vector& q, float& x, float& y, float, float) const {
  const Vector v = sub(q, position.xyz());
  x = (dot(v, right.xyz()) / orthoWidth + 0.5f) * width;
  y = (0.5f - dot(v, up.xyz()) / orthoHeight) * height;
  return dot(v, direction.xyz()) > 0.0f;
}

}  // namespace LumoUtils
