// LumoUtils::LumoRenderInstance of the previous SDK: a render instance of the renderer, the 3ds
// Max render instance with the renderer's calls; its name is a fixed array and its lights sit in
// a LumoRenderInstanceLights member. Only the light list's destructor is the renderer
// library's; the instance's destructor belongs to the plug-in library.
// Thread contract: the life-cycle calls come from the renderer's scene thread; instances are
// read by the render threads while shading.
#pragma once
#include <atomic>
#include <cstdint>
#include <max/inode.h>
#include <max/render.h>
#include <lumo/Vector.h>
#include <lumo/RenderInstanceLights.h>
#include "PluginBase.h"

namespace LumoUtils {

class LumoContext;
class LumoCore;
class LumoRenderObject;

// A render instance of the renderer: the 3ds Max render instance and the renderer's calls.
class LumoRenderInstance : public RenderInstance {
 public:
  LumoRenderInstance() = default;
  // Defined by the plug-in library, which therefore holds the class's table and type record:
  // clears the light counters, frees the lights' buffer and array, then destroys the plug-in
  // member and the light list.
  ~LumoRenderInstance() override;
  LumoRenderInstance(const LumoRenderInstance&) = delete;
  LumoRenderInstance& operator=(const LumoRenderInstance&) = delete;

  // Neutral answers of the 3ds Max part.
  RenderInstance* Next() override { return next; }
  Interval MeshValidity() override { return validity; }
  int NumLights() override { return lights.count; }
  LightDesc* Light(int i) override { return i >= 0 && i < lights.count ? lights.array[i] : nullptr; }
  BOOL CastsShadowsFrom(const ObjLightDesc&) override { return TRUE; }
  INode* GetINode() override { return node; }
  Object* GetEvalObject() override;
  ULONG MtlRequirements(int, int) override { return 0; }
  Point3 GetFaceNormal(int) override { return Point3(0, 0, 1); }
  Point3 GetFaceVertNormal(int, int) override { return Point3(0, 0, 1); }
  void GetFaceVertNormals(int, Point3 n[3]) override {
    for (int i = 0; i < 3; ++i) n[i] = Point3(0, 0, 1);
  }
  Point3 GetCamVert(int) override { return Point3(); }
  void GetObjVerts(int, Point3 p[3]) override {
    for (int i = 0; i < 3; ++i) p[i] = Point3();
  }
  void GetCamVerts(int, Point3 p[3]) override {
    for (int i = 0; i < 3; ++i) p[i] = Point3();
  }
  int ReservedQuery() override { return 0; }
  Mtl* GetMtl(int) override { return node ? node->GetMtl() : nullptr; }

  virtual void renderBegin(TimeValue t, LumoCore* core);                          // 17
  virtual void frameBegin(TimeValue t, LumoCore* core);                           // 18
  virtual void registerPrimitive(LumoCore* core) = 0;                             // 19
  virtual void frameEnd(LumoCore* core);                                          // 20
  virtual void renderEnd(LumoCore* core);                                         // 21
  virtual float sampleDisplacementMap(LumoContext* context, const Vector& uvw);   // 22
  virtual int compileDisplacementMap(TimeValue t, LumoCore* core);                // 23
  virtual void updateIPRState(int flags);                                         // 24

  // Sets up the 3ds Max part for node: transforms at the scene's current time (the camera
  // from the core's camera record), the node's render id, an empty object box, validity
  // forever.
  void init(LumoRenderObject* object, INode* node, LumoCore* core, int index);
  // Shades the context with the node's material (flags 0: everything): its Shade through a
  // 3ds Max shading context gives the result's colour and transparency; without a material the
  // result stays as it is. Calls are counted; a null context does nothing.
  void fullShade(LumoContext* context, int flags);

  LumoRenderObject* object = nullptr;
  INode* node = nullptr;
  LumoCore* core = nullptr;
  RenderInstance* next = nullptr;
  int index = -1;
  char name[512] = {};
  Interval validity = FOREVER;
  std::atomic<int> fullShadeCalls{0};
  LumoRenderInstanceLights lights;
  PluginBase plugin;
};

}  // namespace LumoUtils
