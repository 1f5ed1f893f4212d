// MesherCameraLumoOverride: ownership of the model and the approximator, and the four
// operations through them.
#include "MesherCameraLumoOverride.h"
#include "CameraMath.h"
#include "CameraModelRelease.h"
#include "ModelRayAxisPlane.h"

using LumoUtils::Vector;
using namespace cammath;

// Adapts a renderer camera model to the mesher by moving points and directions between mesher and
// world space around each model call. Projection prefers the approximator and falls back to the
// model, while image rays and plane hits need the model itself. Without a model those two give a
// zero vector and false.
MesherCameraLumoOverride::MesherCameraLumoOverride(bool screenFlag) : flag(screenFlag) {}

MesherCameraLumoOverride::~MesherCameraLumoOverride() {
  approximator.release();
  releaseCameraModel(model);
}

void MesherCameraLumoOverride::setModel(LumoUtils::Camera* m) {
  // Setting the held model again must stop here, or it would be freed and then kept.
  if (m == model) return;
  releaseCameraModel(model);
  model = m;
}

void MesherCameraLumoOverride::setApproximator(const ApproximatorRef& ref) { approximator = ref; }

Vector MesherCameraLumoOverride::mapToScreen(const Vector& p) const {
  const Vector q = view.mesherTransformInverse.mapPoint(p);
  const Vector v = sub(q, view.position);
  float x = 0.0f, y = 0.0f;
  // The approximator sees only a unit direction from the camera, while the model takes the world
  // point itself.
  if (const MapToScreenApproximator* a = approximator.get())
    a->mapToScreen(normalise(v), x, y);
  else if (model)
    model->mapToScreen(q, x, y, 0.0f, 0.0f);
  return Vector(x, y, length(v));
}

Vector MesherCameraLumoOverride::screenToWorldDir(float x, float y) const {
  if (!model) return Vector(0.0f, 0.0f, 0.0f);
  LumoUtils::CameraRay ray;
  model->getScreenRay(x, y, 0.0f, 0.0f, ray, nullptr);
  return view.mesherTransform.mapDirection(ray.direction.xyz());
}

bool MesherCameraLumoOverride::intersectAxisPlane(float x, float y, float value, int axis, Vector& out) const {
  return model && intersectModelRayWithAxisPlane(*model, view.mesherTransform, x, y, value, axis, out);
}

bool MesherCameraLumoOverride::getScreenFlag() const { return flag; }
