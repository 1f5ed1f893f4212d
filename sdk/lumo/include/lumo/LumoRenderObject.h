// The renderer's render objects and render instances. A scene object answers its render
// object through its interface query (kLumoRenderObjectInterfaceId); per render the renderer
// calls init, newInstance per node, then per instance renderBegin, per frame frameBegin,
// registerPrimitive and frameEnd, and finally renderEnd and deleteInstance.
// Thread contract: the life-cycle calls come from the renderer's scene thread (newInstance may
// come from several at once); instances are read by the render threads while shading.
#pragma once
#include <atomic>
#include <max/inode.h>
#include <max/object.h>
#include <max/render.h>
#include <lumo/RenderObjectSceneOffset.h>  // differs between the SDKs
#include "Vector.h"

namespace LumoUtils {

class LumoContext;
class LumoCore;
class LumoRenderInstance;

// The id a scene object answers its LumoRenderObject under.
constexpr ULONG kLumoRenderObjectInterfaceId = 0x4C524F42u;

class LumoRenderObject : public RenderObjectSceneOffset {
 public:
  virtual ~LumoRenderObject() = default;
  // 1 when the object can render state's object for node.
  virtual int init(const ObjectState& state, INode* node, LumoCore* core);
  // The instance for node (null: the node gets none); index counts the renderer's instances.
  virtual LumoRenderInstance* newInstance(INode* node, LumoCore* core, int index) = 0;
  virtual void deleteInstance(LumoRenderInstance* instance);
  virtual void renderBegin(TimeValue t, LumoCore* core);
  virtual void renderEnd(LumoCore* core);
  virtual void frameBegin(TimeValue t, LumoCore* core);
  virtual void frameEnd(LumoCore* core);

  ObjectState state;
  INode* node = nullptr;  // the node init was called for
};

// A render instance of the renderer: the 3ds Max render instance and the renderer's calls.
class LumoRenderInstance : public RenderInstance {
 public:
  // Neutral answers of the 3ds Max part.
  RenderInstance* Next() override { return next; }
  Interval MeshValidity() override { return validity; }
  int NumLights() override { return 0; }
  LightDesc* Light(int) override { return nullptr; }
  BOOL CastsShadowsFrom(const ObjLightDesc&) override { return TRUE; }
  INode* GetINode() override { return node; }
  Object* GetEvalObject() override { return object ? object->state.obj : nullptr; }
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
  const char* name = nullptr;
  Interval validity = FOREVER;
  std::atomic<int> fullShadeCalls{0};
};

}  // namespace LumoUtils
