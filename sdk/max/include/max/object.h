// The result of evaluating a node's object (ObjectState) and camera objects with their field
// of view. maxstub::CameraObject is the stand-in's camera.
// Thread contract: an object belongs to one thread at a time.
#pragma once
#include "maxtypes.h"
#include "ref.h"

// What a node's modifier stack evaluates to: the object to render.
class ObjectState {
 public:
  ObjectState() = default;
  explicit ObjectState(Object* o) : obj(o) {}
  Object* obj = nullptr;
};

class CameraObject : public Object {
 public:
  SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
  // The horizontal field of view in radians at t; valid is narrowed to the times it holds.
  virtual float GetFOV(TimeValue t, Interval* valid = nullptr) = 0;
  virtual int IsOrtho() = 0;
};

// The free camera of 3ds Max.
#define SIMPLE_CAM_CLASS_ID Class_ID(0x00001001u, 0)

namespace maxstub {
// A camera with a fixed field of view. Parameter blocks added to blocks are its own.
class CameraObject final : public ::CameraObject {
 public:
  explicit CameraObject(float fov = 0.785398f, Class_ID id = SIMPLE_CAM_CLASS_ID) : fov(fov), id(id) {}
  Class_ID ClassID() override { return id; }
  float GetFOV(TimeValue, Interval* = nullptr) override { return fov; }
  int IsOrtho() override { return ortho ? 1 : 0; }
  int NumParamBlocks() override { return int(blocks.size()); }
  IParamBlock2* GetParamBlock(int i) override {
    return i >= 0 && size_t(i) < blocks.size() ? blocks[size_t(i)] : nullptr;
  }

  float fov;
  bool ortho = false;
  Class_ID id;
  std::vector<IParamBlock2*> blocks;
};
}  // namespace maxstub
