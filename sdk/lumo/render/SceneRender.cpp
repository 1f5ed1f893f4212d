// SceneRender: the render objects of the scene's nodes through one render, the pinhole camera
// of a camera node, and the renderer's parameters read by name.
#include <lumostub/SceneRender.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <lumo/LumoCore.h>
#include <lumo/LumoRenderLight.h>
#include <lumo/LumoRenderObject.h>
#include <lumo/SequenceData.h>
#include <lumo/VectorMath.h>
#include <max/iparamb2.h>
#include <max/maxapi.h>
#include <max/objlight.h>
#include <max/object.h>
#include "RenderLog.h"

namespace lumostub {

// Takes a scene through a whole render. run sets the camera, collects the render objects, their
// instances and the lights, and then for each frame begins it, registers the primitives, traces
// and ends it. After the last frame the instances and lights are ended and deleted, and the core's
// earlier state is put back. The renderer holds plain pointers to lights and to this object's log
// meanwhile, so these are withdrawn before their targets go. The log keeps the steps in the order
// they happen.
LumoUtils::Transform nodeTransform(INode* node, TimeValue t) {
  LumoUtils::Transform out{};
  const Matrix3 m = node ? node->GetObjectTM(t) : Matrix3();
  for (int i = 0; i < 3; ++i) out.m.f[i] = LumoUtils::Vector(m[i].x, m[i].y, m[i].z);
  out.offs = LumoUtils::Vector(m[3].x, m[3].y, m[3].z);
  return out;
}

namespace {

// Characters outside ASCII become question marks; a null string gives an empty one.
std::string narrow(const MCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out += *s < 128 ? char(*s) : '?';
  return out;
}

// A parameter of an object's blocks by name: true with its value (at time 0) when found.
bool findParam(Animatable* owner, const char* name, double& value) {
  if (!owner) return false;
  std::u16string want;
  for (const char* c = name; *c; ++c) want += char16_t(*c);
  for (int b = 0; b < owner->NumParamBlocks(); ++b) {
    IParamBlock2* block = owner->GetParamBlock(b);
    if (!block) continue;
    ParamBlockDesc2* desc = block->GetDesc();
    bool found = false;
    for (int i = 0; desc && i < desc->Count() && !found; ++i) {
      const ParamDef& d = desc->defs[size_t(i)];
      if (!d.int_name || want != d.int_name) continue;
      found = true;
      // The table flag is masked off, so a table of floats is still read as float, by its first
      // entry. Types other than float are read as int.
      value = (d.type & ~TYPE_TAB) == TYPE_FLOAT ? double(block->GetFloat(d.ID, 0)) : double(block->GetInt(d.ID, 0));
    }
    // Pairs with GetDesc for each block, found or not, so it comes before the return.
    block->ReleaseDesc();
    if (found) return true;
  }
  return false;
}

// The object is kept beside its instance because deleteInstance is called on it.
struct Instance {
  LumoUtils::LumoRenderObject* object;
  LumoUtils::LumoRenderInstance* instance;
  std::string name;
};

// A scene light's description for this render and, when it is one, its renderer light.
struct SceneLight {
  // Held from CreateLightDesc until DeleteThis. light is an interface of desc, not an object of
  // its own, so it ends with it.
  ObjLightDesc* desc;
  LumoUtils::LumoRenderLight* light;
  std::string name;
};

}  // namespace

SceneRender::SceneRender(Renderer& r) : renderer(r) {}
// The log is a member of this object, so the renderer must not keep pointing at it.
SceneRender::~SceneRender() { renderer.setCallLog(nullptr); }

bool SceneRender::setUpCamera(const SceneRenderSetup& setup) {
  // The camera is read once, at the first frame's time, and serves for all frames.
  const TimeValue t = setup.frames.empty() ? 0 : setup.frames.front();
  Object* ref = setup.camera ? setup.camera->GetObjectRef() : nullptr;
  Object* base = ref ? ref->FindBaseObject() : nullptr;
  if (!base || base->SuperClassID() != CAMERA_CLASS_ID) {
    error = "[ERROR] Renderer: the camera node holds no camera\n";
    return false;
  }
  auto* cam = static_cast<CameraObject*>(base);
  ::Renderer* maxRenderer = GetCOREInterface()->GetCurrentRenderer(false);
  double v = 0;
  // Type 0 is the one accepted; a renderer without this parameter passes as well.
  if (findParam(maxRenderer, "camera_type", v) && int(v) != 0) {
    char line[120];
    std::snprintf(line, sizeof line, "[ERROR] Renderer: camera type %d is not supported\n", int(v));
    error = line;
    return false;
  }
  if (cam->IsOrtho()) {
    error = "[ERROR] Renderer: orthographic cameras are not supported\n";
    return false;
  }
  float fov = cam->GetFOV(t);
  double over = 0, overFov = 0;
  // The override counts only if both parameters exist and the switch is on. Its angle is in
  // degrees: 90 becomes about 1.571 radians.
  if (findParam(maxRenderer, "camera_overrideFOV", over) && findParam(maxRenderer, "camera_fov", overFov) && over != 0)
    fov = float(overFov * 0.017453292519943295);
  double w = 0, h = 0, fromMax = 0;
  // The size is taken over only when the renderer does not get it from 3ds Max; otherwise the
  // settings stay as the caller left them.
  if (findParam(maxRenderer, "output_width", w) && findParam(maxRenderer, "output_height", h) &&
      findParam(maxRenderer, "output_getsetsfrommax", fromMax) && fromMax == 0) {
    renderer.settings().imageWidth = int(w);
    renderer.settings().imageHeight = int(h);
  }
  // A 3ds Max camera looks down its negative z axis with y up.
  const Matrix3 tm = setup.camera->GetNodeTM(t);
  CameraSetup c;
  c.position = LumoUtils::Vector(tm[3].x, tm[3].y, tm[3].z);
  // Row 2 of the matrix is the z axis and row 3 the position: an unrotated camera at (0, 0, 10)
  // gets the target (0, 0, 9).
  c.target = c.position - LumoUtils::Vector(tm[2].x, tm[2].y, tm[2].z);
  c.up = LumoUtils::Vector(tm[1].x, tm[1].y, tm[1].z);
  c.fov = fov;
  c.type = 0;
  renderer.setCamera(c);
  return true;
}

bool SceneRender::run(const SceneRenderSetup& setup) {
  log.clear();
  images.clear();
  error.clear();
  renderer.setCallLog(&log);
  if (!setUpCamera(setup)) {
    ::renderLog("%s", error.c_str());
    return false;
  }
  LumoUtils::LumoCore& core = renderer.core();
  int threads = setup.threads;
  // Without a manager the render runs on the calling thread, so the count is 1. With one, zero or
  // less means one thread per hardware thread, and at least one if that number is unknown.
  if (!setup.threadManager)
    threads = 1;
  else if (threads <= 0)
    threads = int(std::max(1u, std::thread::hardware_concurrency()));
  core.settings.numThreads = threads;

  LumoUtils::LumoRenderGlobalContext context;
  context.renderer = &core;
  // context is a local of this call, so the earlier one is kept and put back before returning.
  LumoUtils::LumoRenderGlobalContext* before = LumoUtils::getRenderGlobalContext();
  if (setup.publishContext) setRenderGlobalContext(&context);

  // Instances in the order of the scene's nodes; each render object is set up once.
  std::vector<Instance> instances;
  // Several nodes may share one render object. These lists keep it from being set up twice, and
  // from being tried again after its init failed.
  std::vector<LumoUtils::LumoRenderObject*> objects, failed;
  INode* root = GetCOREInterface()->GetRootNode();
  int index = 0;
  for (int i = 0; i < root->NumberOfChildren(); ++i) {
    INode* node = root->GetChildNode(i);
    Object* ref = node ? node->GetObjectRef() : nullptr;
    Object* obj = ref ? ref->FindBaseObject() : nullptr;
    if (!obj) continue;
    auto* ro = static_cast<LumoUtils::LumoRenderObject*>(obj->GetInterface(LumoUtils::kLumoRenderObjectInterfaceId));
    if (!ro) continue;
    const std::string name = narrow(node->GetName());
    if (std::find(failed.begin(), failed.end(), ro) != failed.end()) continue;
    if (std::find(objects.begin(), objects.end(), ro) == objects.end()) {
      const int ok = ro->init(ObjectState(obj), node, &core);
      log.push_back("init " + name + (ok ? "" : " failed"));
      if (!ok) {
        failed.push_back(ro);
        continue;
      }
      objects.push_back(ro);
    }
    LumoUtils::LumoRenderInstance* inst = ro->newInstance(node, &core, index);
    log.push_back("newInstance " + name + " " + std::to_string(index) + (inst ? "" : " null"));
    // Counts null instances too: if the second call gives null, the third instance still gets
    // index 2.
    ++index;
    if (inst) instances.push_back({ro, inst, name});
  }

  // The scene's lights: each light object's description for this render; those that are
  // renderer lights are sampled as the renderer's own.
  const TimeValue first = setup.frames.empty() ? 0 : setup.frames.front();
  std::vector<SceneLight> lights;
  for (int i = 0; i < root->NumberOfChildren(); ++i) {
    INode* node = root->GetChildNode(i);
    Object* ref = node ? node->GetObjectRef() : nullptr;
    Object* obj = ref ? ref->FindBaseObject() : nullptr;
    if (!obj || obj->SuperClassID() != LIGHT_CLASS_ID) continue;
    ObjLightDesc* desc = static_cast<LightObject*>(obj)->CreateLightDesc(node);
    const std::string name = narrow(node->GetName());
    log.push_back("light " + name + (desc ? "" : " null"));
    if (!desc) continue;
    desc->Update(first, nullptr, TRUE, TRUE);
    desc->UpdateViewDepParams(Matrix3());  // shading contexts work in world space
    auto* light = static_cast<LumoUtils::LumoRenderLight*>(desc->GetInterface(LUMO_RENDER_LIGHT_INTERFACE_ID));
    // The renderer's list holds only the pointer, so each light added here is removed again before
    // its description is deleted.
    if (light) renderer.addLight(static_cast<LumoUtils::LightInterface*>(light));
    lights.push_back({desc, light, name});
  }
  LumoUtils::SequenceData sequence;
  sequence.threadCount = threads;
  LumoUtils::SequenceData* sequenceBefore = core.sequence;
  // Also a local: the core points at it for this render only, and gets its earlier sequence back
  // at the end.
  core.sequence = &sequence;
  for (SceneLight& l : lights) {
    if (!l.light) continue;
    log.push_back("allocateShadowSamplers " + l.name);
    l.light->allocateShadowSamplers(&core);
  }

  // Objects begin before their instances, and end after them, so an instance always works on an
  // object that has begun.
  for (auto* o : objects) o->renderBegin(setup.frames.empty() ? 0 : setup.frames.front(), &core);
  for (Instance& in : instances) {
    log.push_back("renderBegin " + in.name);
    in.instance->renderBegin(setup.frames.empty() ? 0 : setup.frames.front(), &core);
  }
  bool ok = true;
  // With no frames nothing is traced, and the call still succeeds with no images.
  for (const TimeValue t : setup.frames) {
    if (setup.frameStart) setup.frameStart(t);
    for (SceneLight& l : lights) l.desc->Update(t, nullptr, TRUE, FALSE);
    for (auto* o : objects) o->frameBegin(t, &core);
    for (Instance& in : instances) {
      log.push_back("frameBegin " + in.name + " " + std::to_string(t));
      in.instance->frameBegin(t, &core);
    }
    // The host's steps come after frameBegin and before registration, so what they change can
    // still go into this frame's primitives.
    if (setup.hostFrameSteps) {
      log.push_back("hostFrameSteps " + std::to_string(t));
      setup.hostFrameSteps(t);
    }
    // Needed in every frame, because the primitives are cleared when a frame ends.
    for (Instance& in : instances) {
      log.push_back("registerPrimitive " + in.name);
      in.instance->registerPrimitive(&core);
    }
    log.push_back("trace " + std::to_string(t) + " primitives " + std::to_string(renderer.primitiveCount()));
    // The scene's atmospherics that are on at t shade every camera ray's segment.
    std::vector<::Atmospheric*> effects;
    Interface* maxCore = GetCOREInterface();
    for (int i = 0; i < maxCore->NumAtmospheric(); ++i) {
      ::Atmospheric* a = maxCore->GetAtmospheric(i);
      if (!a || !a->Active(t)) continue;
      Interval valid = FOREVER;
      a->Update(t, valid);
      effects.push_back(a);
    }
    renderer.setAtmospherics(effects, t);
    const bool rendered = renderer.render(setup.threadManager, threads);
    // The effects were collected for this frame's time only.
    renderer.setAtmospherics({}, t);
    if (rendered) {
      const Image& im = renderer.beauty();
      // Copied, because the next render frees the renderer's buffers.
      images.emplace_back(im.rgba, im.rgba + size_t(im.width) * size_t(im.height) * 4);
    } else if (ok) {
      ok = false;
      error = renderer.lastError();
    }
    // Runs after a failed trace too, so each frameBegin gets its frameEnd; the loop is left only
    // after that.
    for (Instance& in : instances) {
      log.push_back("frameEnd " + in.name);
      in.instance->frameEnd(&core);
    }
    for (auto* o : objects) o->frameEnd(&core);
    // What the instances left registered is the renderer's to discard.
    renderer.clearPrimitives();
    if (!ok) break;
  }
  for (Instance& in : instances) {
    log.push_back("renderEnd " + in.name);
    in.instance->renderEnd(&core);
  }
  for (auto* o : objects) o->renderEnd(&core);
  for (Instance& in : instances) {
    log.push_back("deleteInstance " + in.name);
    in.object->deleteInstance(in.instance);
  }
  // The renderer deletes its light descriptions after the render.
  for (SceneLight& l : lights) {
    // The removal needs the light's pointer, which is no longer valid after DeleteThis.
    if (l.light) renderer.removeLight(static_cast<LumoUtils::LightInterface*>(l.light));
    log.push_back("deleteLight " + l.name);
    l.desc->DeleteThis();
  }
  core.sequence = sequenceBefore;
  // The frames are already copied to images, so the renderer's own buffers can go.
  renderer.clearImages();
  if (setup.publishContext) setRenderGlobalContext(before);
  renderer.setCallLog(nullptr);
  return ok;
}

}  // namespace lumostub
