// MesherCameraLumoOverride: a mesher camera around one of the renderer's camera models, with a
// screen approximator where the model has no inverse; made and filled by the factory by
// renderer camera type.
// Thread contract: unchanged once filled; the operations may run on any number of threads.
#pragma once
#include "ApproximatorRef.h"
#include "max/cameras/Camera.h"
#include "MesherCamera.h"

class MesherCameraLumoOverride : public MesherCamera {
 public:
  // No model and no approximator.
  explicit MesherCameraLumoOverride(bool screenFlag);
  // Releases the approximator, then frees the model.
  ~MesherCameraLumoOverride() override;

  // Takes ownership of the model; a previous one is freed.
  void setModel(LumoUtils::Camera* model);
  void setApproximator(const ApproximatorRef& ref);

  // Image x, y, through the approximator when there is one, else as the model writes them
  // whether or not it projects; z is the world distance.
  LumoUtils::Vector mapToScreen(const LumoUtils::Vector& p) const override;
  // The model's ray direction rotated into mesher space, not renormalised.
  LumoUtils::Vector screenToWorldDir(float x, float y) const override;
  bool intersectAxisPlane(float x, float y, float value, int axis, LumoUtils::Vector& out) const override;
  bool getScreenFlag() const override;

  LumoUtils::Camera* model = nullptr;
  ApproximatorRef approximator;
  bool flag;

  MesherCameraLumoOverride(const MesherCameraLumoOverride&) = delete;
  MesherCameraLumoOverride& operator=(const MesherCameraLumoOverride&) = delete;
};
