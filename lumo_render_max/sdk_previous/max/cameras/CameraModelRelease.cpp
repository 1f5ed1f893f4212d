// The previous renderer SDK's camera models have no destructor and own nothing else: the block
// is freed as a plain record.
#include "max/cameras/CameraModelRelease.h"
#include "max/cameras/Camera.h"

void releaseCameraModel(LumoUtils::Camera* model) {
  if (model) LumoUtils::Camera::operator delete(model);
}
