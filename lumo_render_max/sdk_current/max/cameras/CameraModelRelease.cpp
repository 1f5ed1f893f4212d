// The current renderer SDK's camera models have a virtual destructor: they are deleted.
#include "max/cameras/CameraModelRelease.h"
#include "max/cameras/Camera.h"

void releaseCameraModel(LumoUtils::Camera* model) { delete model; }
