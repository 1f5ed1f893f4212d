// Probes of the render objects and render instances of the linked build through the recording
// renderer stand-in: the instancing interfaces asked for, the render object's init and
// scene-offset declaration, an instanced node's shader, a render instance's name and the
// release of its lights.
#pragma once
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoRenderObject.h>
#include <lumostub/SceneRender.h>
#include <lumostub/SdkCalls.h>
#include <max/inode.h>
#include <max/maxapi.h>
#include <max/shadectx.h>

#include "InstancingAnswer.h"
#include "LumoRendererScope.h"
#include "RecordingSimulator.h"
#include "max/LightLumoInstanceMax.h"
#include "max/RenderInstanceName.h"
#include "max/SimulatorLayout.h"
#include "max/SolLumoExports.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "max/VolumeShaderLumoObjectMax.h"
#include "sol_alloc.h"

namespace soltest {

// A simulator with the host's members zeroed behind it, where the bridge reads them in place
// (no shaders listed, no base object, no mesh).
struct LaidOutSimulator : RecordingSimulator {
  unsigned char hostMembers[1024] = {};
};

// The instancing ids among the queries the renderer recorded, in order.
inline std::vector<uint64_t> instancingIdsAsked() {
  std::vector<uint64_t> ids;
  std::lock_guard<std::mutex> hold(lumostub::sdkCalls().lock);
  for (const lumostub::InterfaceQuery& q : lumostub::sdkCalls().queries)
    if ((q.id >> 32) == 0x20) ids.push_back(q.id);
  return ids;
}

// The instancing ids the simulator transform asks a renderer that answers none.
inline std::vector<uint64_t> idsAskedBySimulatorTransform() {
  LumoRendererScope scope;
  maxstub::Node node(u"sim", 0x5F01);
  Matrix3 out;
  lumostub::RecordSdkCalls recording;
  getSimulatorTFormIncludingXFormLumo(&node, 0, &out);
  return instancingIdsAsked();
}

// The instancing ids the render object's instance factory asks a renderer that answers none.
inline std::vector<uint64_t> idsAskedByNewInstance() {
  LaidOutSimulator sim;
  sim.ints["rendMode"] = 0;
  VolumeShaderLumoObjectMax object(&sim);
  maxstub::Node node(u"sim", 0x5F02);
  LumoUtils::LumoCore core;
  lumostub::RecordSdkCalls recording;
  object.newInstance(&node, &core, 0);
  return instancingIdsAsked();
}

// Whether an instanced node gets a shader of its own (appended to the simulator's list) from a
// renderer that answers the instancing interface id only; the shader is deleted again.
inline bool instancedNodeGetsItsOwnShader(uint64_t id) {
  LaidOutSimulator sim;
  sim.ints["rendMode"] = 1;
  VolumeShaderLumoObjectMax object(&sim);
  maxstub::Node node(u"sim", 0x5F03);
  LumoUtils::LumoCore core;
  InstancingAnswer answer(id, 0.0f);
  core.setInterface(id, &answer);
  object.newInstance(&node, &core, 0);
  core.setInterface(id, nullptr);
  IVolumeShader3dsMax**& items = simVolumeShaders(&sim);
  const int made = simVolumeCount(&sim);
  for (int i = 0; i < made; ++i) deleteVolumeShaderLumoMax1(items[i]);
  lufree(items);
  items = nullptr;
  return made == 1;
}

// The render-object calls the renderer recorded through the simulator's render object's init;
// the object's render-object part and its scene-offset part are the callers.
inline std::vector<lumostub::RenderObjectCall> renderObjectInitCalls(const void** objectOut, const void** offsetOut) {
  RecordingSimulator sim;
  VolumeShaderLumoObjectMax object(&sim);
  maxstub::Node node(u"sim", 0x5F04);
  LumoUtils::LumoCore core;
  std::vector<lumostub::RenderObjectCall> calls;
  {
    lumostub::RecordSdkCalls recording;
    if (object.init(ObjectState(), &node, &core) != 1) return calls;
    std::lock_guard<std::mutex> hold(lumostub::sdkCalls().lock);
    calls = lumostub::sdkCalls().objectCalls;
  }
  *objectOut = static_cast<const LumoUtils::LumoRenderObject*>(&object);
  *offsetOut = static_cast<const LumoUtils::RenderObjectSceneOffset*>(&object);
  return calls;
}

// Whether init ran once, followed only by the scene-offset declaration value, when given.
inline bool initThenSceneOffset(bool declared) {
  const void* object = nullptr;
  const void* offsetPart = nullptr;
  const std::vector<lumostub::RenderObjectCall> calls = renderObjectInitCalls(&object, &offsetPart);
  if (calls.empty() || calls[0].kind != lumostub::RenderObjectCall::kInit || calls[0].object != object) return false;
  if (!declared) return calls.size() == 1;
  return calls.size() == 2 && calls[1].kind == lumostub::RenderObjectCall::kSceneOffset &&
         calls[1].object == offsetPart && calls[1].value == 1;
}

// A render instance with nothing to register.
struct PlainRenderInstance : LumoUtils::LumoRenderInstance {
  void registerPrimitive(LumoUtils::LumoCore*) override {}
};

// The name a render instance reads after it is named text.
inline std::string renderInstanceNamed(const std::string& text) {
  PlainRenderInstance instance;
  setRenderInstanceName(instance, text.c_str());
  return std::string(&instance.name[0]);
}

// The name of the light instance made for a node under the Lumo renderer (empty when none is
// made), whose second render global context lists one light.
inline std::string lightInstanceName() {
  LumoRendererScope scope;
  LightDesc light;
  LumoUtils::LumoRenderGlobalContext2 context2;
  context2.lights.push_back(&light);
  lumostub::setRenderGlobalContext2(&context2);
  maxstub::Node node(u"fire", 0x5F06);
  LightLumoInstanceMax* instance = makeLightInstance(&node, true);
  lumostub::setRenderGlobalContext2(nullptr);
  if (!instance) return std::string();
  const std::string name(&instance->name[0]);
  const bool listed = instance->lights.count == 1 && instance->NumLights() == 1;
  delete instance;
  return listed ? name : std::string();
}

// Whether a render instance given lights releases its light list once, with its buffer and
// array already freed (the sanitizer build checks that each block is freed once).
inline bool lightsFreedOnceWithTheInstance() {
  static LightDesc* const kLights[3] = {reinterpret_cast<LightDesc*>(0x10), reinterpret_cast<LightDesc*>(0x20),
                                        reinterpret_cast<LightDesc*>(0x30)};
  auto* instance = new (std::nothrow) PlainRenderInstance;
  if (!instance) return false;
  bool added = true;
  for (LightDesc* l : kLights) added = instance->lights.add(l) && added;
  const bool listed = instance->NumLights() == 3 && instance->Light(2) == kLights[2] && !instance->Light(3);
  const void* list = &instance->lights;
  std::vector<lumostub::LightListRelease> releases;
  {
    lumostub::RecordSdkCalls recording;
    delete static_cast<RenderInstance*>(instance);
    std::lock_guard<std::mutex> hold(lumostub::sdkCalls().lock);
    releases = lumostub::sdkCalls().lightListReleases;
  }
  return added && listed && releases.size() == 1 && releases[0].list == list && !releases[0].heldBuffer &&
         !releases[0].heldArray;
}

// Whether a volume shader's render instance lays out the renderer's instance first and the
// shade data after it, the shade data answering its default part with the instance's node id
// and the shader's hits carrying the shade-data part.
inline bool volumeInstanceLaysOutItsShadeData() {
  maxstub::Node node(u"fire", 0x5F05);
  VolumeShaderLumoMax* shader = new (std::nothrow) VolumeShaderLumoMax(&node, nullptr);
  if (!shader) return false;
  bool ok = false;
  if (VolumeShaderLumoInstanceMax* in = shader->renderInstance) {
    LumoUtils::LumoCore core;
    in->init(nullptr, &node, &core, 0);
    const char* whole = reinterpret_cast<const char*>(in);
    const char* asInstance = reinterpret_cast<const char*>(static_cast<LumoUtils::LumoRenderInstance*>(in));
    auto* data = static_cast<LumoUtils::ShadeData*>(in);
    const char* asData = reinterpret_cast<const char*>(static_cast<LumoUtils::LumoShadeData*>(data));
    PluginInterface* part = static_cast<LumoUtils::LumoShadeData*>(data)->newInterface(LumoUtils::kIdDefaultShadeData);
    auto* defaults = static_cast<LumoUtils::DefaultLumoShadeData*>(data);
    ok = asInstance == whole && asData > whole && part == defaults && defaults->getObjectIndex() == node.GetRenderID() &&
         defaults->getOwner() == static_cast<PluginBase*>(static_cast<LumoUtils::LumoShadeData*>(data)) &&
         in->shadeDataTarget() == static_cast<LumoUtils::LumoShadeData*>(data);
  }
  delete shader;
  return ok;
}

}  // namespace soltest
