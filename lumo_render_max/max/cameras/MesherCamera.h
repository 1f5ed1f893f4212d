// MesherCamera: the screen-space camera of the host's ocean mesher. It maps mesher-space points
// to image coordinates, image points to ray directions, and intersects those rays with planes
// of constant mesher coordinate. The virtual table's slot order is part of the host contract.
// Thread contract: unchanged after set-up; the operations may run on any number of threads.
#pragma once
#include <cstddef>
#include <new>
#include "MesherView.h"

class MesherCamera {
 public:
  MesherCamera() = default;
  // Slot 0: the host deletes mesher cameras through it.
  virtual ~MesherCamera();
  // Slot 1: image x, y and a third value each class defines (depth or distance).
  virtual LumoUtils::Vector mapToScreen(const LumoUtils::Vector& p) const = 0;
  // Slot 2: mesher-space direction of the ray through an image point.
  virtual LumoUtils::Vector screenToWorldDir(float x, float y) const = 0;
  // Slot 3: where that ray meets the plane {mesher coordinate axis = value}.
  virtual bool intersectAxisPlane(float x, float y, float value, int axis, LumoUtils::Vector& out) const = 0;
  // Slot 4.
  virtual bool getScreenFlag() const;

  // Cleared blocks of the renderer allocator; null when it fails, and no constructor runs.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  MesherView view;
};
