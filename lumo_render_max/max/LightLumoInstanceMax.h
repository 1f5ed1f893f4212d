// LightLumoInstanceMax: the render instance that carries the scene lights of a volume or
// particle shader rendered as an atmospheric, and makeLightInstance, which makes one for a node
// with the lights that the renderer's second render global context lists for it.
// Thread contract: made and deleted on the thread that sets up the render; read by the render
// threads while nothing changes it.
#pragma once
#include <new>

#include <lumo/LumoRenderObject.h>
#include <max/maxheap.h>

#include "GrowableTable.h"

class LightLumoInstanceMax : public LumoUtils::LumoRenderInstance, public MaxHeapOperators {
 public:
  enum { kLightGrowthStep = 100 };

  LightLumoInstanceMax() { lights.step = kLightGrowthStep; }
  ~LightLumoInstanceMax() override;
  LightLumoInstanceMax(const LightLumoInstanceMax&) = delete;
  LightLumoInstanceMax& operator=(const LightLumoInstanceMax&) = delete;

  // A zero-filled block of the 3ds Max heap, or null.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  using MaxHeapOperators::operator delete;

  Interval MeshValidity() override { return FOREVER; }
  Point3 GetFaceNormal(int) override { return Point3(0, 0, 1); }
  Point3 GetFaceVertNormal(int, int) override { return Point3(0, 0, 1); }
  void GetFaceVertNormals(int, Point3 n[3]) override {
    for (int i = 0; i < 3; ++i) n[i] = Point3(0, 0, 1);
  }
  Point3 GetCamVert(int) override { return Point3(0, 0, 0); }
  void GetObjVerts(int, Point3 p[3]) override {
    for (int i = 0; i < 3; ++i) p[i] = Point3(0, 0, 0);
  }
  void GetCamVerts(int, Point3 p[3]) override {
    for (int i = 0; i < 3; ++i) p[i] = Point3(0, 0, 0);
  }
  // Lights register no geometry.
  void registerPrimitive(LumoUtils::LumoCore*) override {}

  // A copy of the instance's own light list (LumoRenderInstance::lights).
  GrowableTable<LightDesc*> lights;
};

// Null unless wanted, the current renderer is the Lumo renderer (either of its classes) and the
// node renders; null with a log line when the renderer's module, its second render global
// context function or that context is missing, or the light list cannot be copied.
LightLumoInstanceMax* makeLightInstance(INode* node, bool wanted);
