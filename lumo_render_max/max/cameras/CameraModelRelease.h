// Freeing a renderer camera model that the library made: the current renderer SDK's models are
// deleted, the previous SDK's are plain records whose block is freed without a destructor call
// (each variant folder holds the body); CameraModelPtr owns a model that way.
#pragma once
#include <memory>

namespace LumoUtils {
class Camera;
}

// Frees model (made with Camera's allocation); null does nothing.
void releaseCameraModel(LumoUtils::Camera* model);

struct CameraModelRelease {
  void operator()(LumoUtils::Camera* model) const { releaseCameraModel(model); }
};

template <class T>
using CameraModelPtr = std::unique_ptr<T, CameraModelRelease>;
