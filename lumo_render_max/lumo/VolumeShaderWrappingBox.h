// VolumeShaderWrappingBox: the renderer primitive that stands for one volume instance in the
// volume instance tree: the instance's shader, its world box and the shader's world-to-grid
// transform at motion time 0. Thread contract: read-only once added; any thread may read it.
#pragma once
#include <cstddef>
#include <new>

#include <lumo/Box.h>
#include <lumo/Primitive.h>
#include <lumo/Transform.h>

class VolumeShader;

class VolumeShaderWrappingBox : public LumoUtils::DynamicPrimitive<LumoUtils::StaticBox> {
 public:
  VolumeShaderWrappingBox();
  ~VolumeShaderWrappingBox() override;

  // The instance tree's test of this instance against a query ray (ray and query are the same
  // QNDRay; anything else is not crossed): in list mode appends the crossed instance to the
  // list and answers 0, or 1 when the list is full; in first-hit mode answers 1 when crossed.
  int intersect(LumoUtils::Ray& ray, void* query, void* unused) override;
  // Copies the stored box.
  void getBBox(LumoUtils::Box& out) override;

  // Storage from the renderer allocator; null when it cannot be had.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;

  VolumeShader* shader = nullptr;  // not owned
  LumoUtils::Box box;
  LumoUtils::Transform worldToGrid;
};
