// The renderer SDK's defaults of render objects and render instances, the render global
// context, needsClearGeometry and the instancing interface of the renderer object.
#include <lumo/InterfaceIds.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoRenderObject.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/RenderGlobalContext.h>
#include <lumostub/SceneRender.h>
#include <lumostub/SdkCalls.h>
#include <atomic>
#include <max/imtl.h>
#include <max/maxapi.h>

namespace LumoUtils {

int LumoRenderObject::init(const ObjectState& s, INode* n, LumoCore*) {
  // Recorded here in the base, so an override shows up in the record only if it calls this one.
  lumostub::sdkCalls().add(lumostub::sdkCalls().objectCalls,
                           lumostub::RenderObjectCall{this, lumostub::RenderObjectCall::kInit, 0});
  state = s;
  node = n;
  return 1;
}
void LumoRenderObject::deleteInstance(LumoRenderInstance*) {}
void LumoRenderObject::renderBegin(TimeValue, LumoCore*) {}
void LumoRenderObject::renderEnd(LumoCore*) {}
void LumoRenderObject::frameBegin(TimeValue, LumoCore*) {}
void LumoRenderObject::frameEnd(LumoCore*) {}

// Reads the state that LumoRenderObject::init stored; null while the instance has no render
// object.
Object* LumoRenderInstance::GetEvalObject() { return object ? object->state.obj : nullptr; }
void LumoRenderInstance::renderBegin(TimeValue, LumoCore*) {}
void LumoRenderInstance::frameBegin(TimeValue, LumoCore*) {}
void LumoRenderInstance::frameEnd(LumoCore*) {}
void LumoRenderInstance::renderEnd(LumoCore*) {}
float LumoRenderInstance::sampleDisplacementMap(LumoContext*, const Vector&) { return 0; }
int LumoRenderInstance::compileDisplacementMap(TimeValue, LumoCore*) { return 0; }
void LumoRenderInstance::updateIPRState(int) {}

namespace {
// The camera's camera-to-world transform from the core's record: right, up, backwards, position.
Matrix3 cameraToWorld(const LumoCore* core) {
  if (!core) return Matrix3();
  const CameraParams& c = core->camera;
  auto p = [](const Vector& v) { return Point3(v.x, v.y, v.z); };
  // axes[2] is the view direction, whereas a 3ds Max camera looks along its negative z axis, hence
  // the minus sign on the third row.
  return Matrix3(p(c.axes[0]), p(c.axes[1]), -p(c.axes[2]), p(c.position));
}
}  // namespace

void LumoRenderInstance::init(LumoRenderObject* o, INode* n, LumoCore* c, int i) {
  object = o;
  node = n;
  core = c;
  index = i;
  next = nullptr;
  flags = 0;
  validity = FOREVER;
  obBox.Init();
  center = Point3();
  radius = 0;
  nodeID = n ? n->GetRenderID() : -1;
  // Uses 3ds Max's current time, as init is given no time of its own. Without a node the transform
  // is the default Matrix3.
  objToWorld = n ? n->GetObjectTM(GetCOREInterface()->GetTime()) : Matrix3();
  // 3ds Max matrices act on row vectors, so the left factor applies first: object to world, then
  // world to camera. camToObj below is inverted from this product and must follow it.
  objToCam = objToWorld * Inverse(cameraToWorld(c));
  normalObjToCam = objToCam;
  normalObjToCam.NoTrans();
  camToObj = Inverse(objToCam);
}

void LumoRenderInstance::fullShade(LumoContext* context, int) {
  if (!context) return;
  // Counted before the material lookup, so calls on a node without material count too. Relaxed
  // order is enough, since the counter guards no other data.
  fullShadeCalls.fetch_add(1, std::memory_order_relaxed);
  Mtl* mtl = node ? node->GetMtl() : nullptr;
  // Without a material the context's result fields stay as the caller left them.
  if (!mtl) return;
  // The material through a 3ds Max shading context over the ray's.
  LumoShadeContext sc;
  sc.lumoContext = context;
  sc.time = context->maxContext ? context->maxContext->time : 0;
  sc.out.Reset();
  // Starts fully transparent, so a material that leaves out.t alone ends with alpha 0.
  sc.out.t = ::Color(1, 1, 1);
  mtl->Shade(sc);
  // The fourth component is the mean of the three: transparency (0.2, 0.4, 0.6) gets 0.4, and the
  // alpha below becomes (0.8, 0.6, 0.4, 0.6).
  const simd::Color3f t(sc.out.t.r, sc.out.t.g, sc.out.t.b, (sc.out.t.r + sc.out.t.g + sc.out.t.b) / 3);
  context->resultColor = simd::Color3f(sc.out.c.r, sc.out.c.g, sc.out.c.b, 0.0f);
  context->resultTransparency = t;
  context->resultAlpha = simd::Color3f(1.0f) - t;
  context->resultAlphaTransparency = t;
}

bool needsClearGeometry(LumoCore* core) { return core && core->settings.clearGeometry; }

namespace {
// Atomic because one thread publishes the pointer while others may read it. Only the pointer is
// held; whoever publishes a context keeps it alive and clears it with null.
std::atomic<LumoRenderGlobalContext*> g_globalContext{nullptr};
std::atomic<LumoRenderGlobalContext2*> g_globalContext2{nullptr};
}  // namespace
LumoRenderGlobalContext* getRenderGlobalContext() { return g_globalContext.load(); }
LumoRenderGlobalContext2* getRenderGlobalContext2() { return g_globalContext2.load(); }

// The node is only tested for null: each node gets all the lights of this context. The count is
// reset first, so a repeated call does not append, and a null node leaves an empty list.
void LumoRenderGlobalContext2::getNodeLights(INode* forNode, LumoRenderInstance* instance) {
  if (!instance) return;
  instance->lights.count = 0;
  if (!forNode) return;
  for (LightDesc* l : lights)
    if (!instance->lights.add(l)) return;
}

void LumoCore::setInstancing(uint64_t id, const Transform& tm) {
  // Clearing first keeps at most one instancing id registered. It also means that an id not in the
  // list below switches instancing off.
  clearInstancing();
  if (id != kIdInstancing2018b && id != kIdInstancing2018a && id != kIdInstancing2016 && id != kIdInstancing2014)
    return;
  instancing.id = id;
  instancing.tm = tm;
  // Registers the core's own member, so a pointer obtained through newInterface must not outlive
  // the core.
  setInterface(id, &instancing);
}

void LumoCore::clearInstancing() {
  // Id 0 stands for nothing registered, which makes a repeated call harmless.
  if (instancing.id) setInterface(instancing.id, nullptr);
  instancing.id = 0;
}

}  // namespace LumoUtils

namespace lumostub {
void setRenderGlobalContext(LumoUtils::LumoRenderGlobalContext* context) {
  LumoUtils::g_globalContext.store(context);
}
void setRenderGlobalContext2(LumoUtils::LumoRenderGlobalContext2* context) {
  LumoUtils::g_globalContext2.store(context);
}
}  // namespace lumostub
