// The axis-plane hit of a renderer camera model's ray in mesher space.
#include "ModelRayAxisPlane.h"
#include <cmath>
#include "CameraMath.h"

using LumoUtils::Vector;
using namespace cammath;

bool intersectModelRayWithAxisPlane(const LumoUtils::Camera& model, const Matrix43& m, float x, float y,
                                    float value, int axis, Vector& out) {
  if (axis < 0 || axis > 2) return false;
  LumoUtils::CameraRay ray;
  if (!model.getScreenRay(x, y, 0.0f, 0.0f, ray, nullptr)) return false;
  const Vector origin = m.mapPoint(ray.origin.xyz());
  const Vector d = normalise(m.mapDirection(ray.direction.xyz()));
  if (std::fabs(component(d, axis)) < 1e-6f) return false;
  const float t = (value - component(origin, axis)) / component(d, axis);
  if (!(t >= 0.0f)) return false;  // behind the origin, or not a number
  out = add(origin, scale(d, t));
  return true;
}
