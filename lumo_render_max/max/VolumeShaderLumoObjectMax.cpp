// The simulator node's render object: the instance of the host's shader, or a new prepared
// shader per instanced node with the messages that instancing brings.
#include "max/VolumeShaderLumoObjectMax.h"

#include <cstring>

#include <lumo/Instancing.h>
#include <lumo/LumoCore.h>
#include <max/maxapi.h>
#include <max/render.h>

#include "Log.h"
#include "lumo/QNDTree.h"
#include "max/PrepareRenderData.h"
#include "max/RenderAbort.h"
#include "max/RenderChecks.h"
#include "max/SceneOffsetDeclaration.h"
#include "max/SimulatorAtmospheric.h"
#include "max/SimulatorLayout.h"
#include "max/SimulatorMessages.h"
#include "max/SimulatorTransformIds.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "sol_alloc.h"
#include "volume/VolumeFlags.h"

namespace {

// Gives the renderer a render instance for a simulator node. newInstance takes the object's lock,
// reads the render mode, and either looks up the shader the host made for the node or builds,
// lists and prepares a new one; both paths attach the instance through bindInstance. New shaders
// go into the simulator's own volume list, and their preparation also takes a lock shared by all
// render objects. Instancing counts as available when the renderer core offers at least one of the
// simulator transform interfaces.
bool hasInstancing(LumoUtils::LumoCore* core) {
  if (!core) return false;
  int count = 0;
  const uint64_t* ids = simulatorTransformInterfaceIds(&count);
  for (int i = 0; i < count; ++i)
    if (core->newInterface(ids[i])) return true;
  return false;
}

// A volume with any of these is shaded by the atmospheric pass in mode 0.
constexpr uint32_t kAtmosphericVolumeFlags = VolumeFlag::kGridBound | VolumeFlag::kSurfaceTexture |
                                             VolumeFlag::kOpacityTexture | VolumeFlag::kEmissionOpacityTexture |
                                             VolumeFlag::kEmissionTexture;

// One lock of all render objects, taken inside an object's own lock: instanced copies of
// different simulators share the host's atmospheric (its settings, volume list and instance
// tree) and may share cached frames, whose grid handles count their users without a lock.
CRITICAL_SECTION& sharedPreparationLock() {
  struct Lock {
    Lock() { InitializeCriticalSectionAndSpinCount(&section, 2000); }
    ~Lock() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
  };
  // A function-local static is initialized once even when several threads arrive together, so the
  // section is ready before anyone enters it.
  static Lock lock;
  return lock.section;
}

// Holds the shared lock for a scope, so an early return releases it too. Copying is deleted
// because a copy would leave the section a second time.
struct SharedPreparation {
  SharedPreparation() { EnterCriticalSection(&sharedPreparationLock()); }
  ~SharedPreparation() { LeaveCriticalSection(&sharedPreparationLock()); }
  SharedPreparation(const SharedPreparation&) = delete;
  SharedPreparation& operator=(const SharedPreparation&) = delete;
};

// Appends the shader to the atmospheric's volumes and its world box to the instance tree.
void joinAtmospheric(SimulatorAtmospheric* atmospheric, VolumeShaderLumoMax* shader) {
  SOLUtils::SolArray<VolumeShader*>* volumes = atmosphericVolumes(atmospheric);
  QNDTree* tree = atmosphericInstanceTree(atmospheric);
  VolumeShader* volume = shader;
  // The list comes first: if it cannot grow, the tree gets no box for a volume the atmospheric
  // does not list.
  if (!volumes->appendItem(volume)) {
    logMessage("[ERROR] VolumeShaderLumoObjectMax: no memory to add the volume to the atmospheric\n");
    return;
  }
  QNDTree::addVolumeInstance(tree, shader, shader->getBoundingBox());
}

// The whole shader behind a host interface of this library; null for any other.
VolumeShaderLumoMax* libraryShader(IVolumeShader3dsMax* s) { return s ? dynamic_cast<VolumeShaderLumoMax*>(s) : nullptr; }

// Gives the shader's instance to the renderer for node.
LumoUtils::LumoRenderInstance* bindInstance(VolumeShaderLumoMax* shader, LumoUtils::LumoRenderObject* object,
                                            ISimulatorParams* sim, INode* node, LumoUtils::LumoCore* core,
                                            int index) {
  // renderInstance is used unchecked, so both callers test it before they get here. The returned
  // instance still belongs to the shader.
  shader->renderer = core;
  shader->renderInstance->init(object, node, core, index);
  shader->renderInstance->mesh = simRenderMesh(sim);
  return shader->renderInstance;
}

}  // namespace

VolumeShaderLumoObjectMax::VolumeShaderLumoObjectMax(ISimulatorParams* s) : sim(s) {
  InitializeCriticalSectionAndSpinCount(&lock, 2000);
}

// No thread may still be inside newInstance at this point, since it holds this lock while it
// works.
VolumeShaderLumoObjectMax::~VolumeShaderLumoObjectMax() { DeleteCriticalSection(&lock); }

void* VolumeShaderLumoObjectMax::operator new(size_t size, const std::nothrow_t&) noexcept { return lumalloc(size); }
void VolumeShaderLumoObjectMax::operator delete(void* p) noexcept { lufree(p); }
void VolumeShaderLumoObjectMax::operator delete(void* p, const std::nothrow_t&) noexcept { lufree(p); }

int VolumeShaderLumoObjectMax::init(const ObjectState& state, INode* n, LumoUtils::LumoCore* core) {
  const int result = LumoRenderObject::init(state, n, core);
  // A zero from the base class is failure and is passed on before the scene offset is declared;
  // any other result becomes 1.
  if (!result) return result;
  declareSceneOffset(*this);
  return 1;
}

LumoUtils::LumoRenderInstance* VolumeShaderLumoObjectMax::newInstance(INode* n, LumoUtils::LumoCore* core, int index) {
  if (isRenderAborted()) return nullptr;
  if (!n || !sim) {
    logMessage("[ERROR] VolumeShaderLumoObjectMax: no %s for the render instance\n", n ? "simulator" : "node");
    return nullptr;
  }
  // The first instanced copy writes the atmospheric's settings into the simulator, so even the
  // settings are read under the lock.
  EnterCriticalSection(&lock);
  const int mode = sim->getInt("rendMode", 0.0, 0);
  // Modes 4 to 6 take the host path, which returns null for them. Other modes get a shader of
  // their own if the renderer supports instancing; otherwise the host's shader for the node is
  // looked up.
  LumoUtils::LumoRenderInstance* instance = mode == 4 || mode == 5 || mode == 6 || !hasInstancing(core)
                                                ? hostShaderInstance(n, core, index, mode)
                                                : instancedCopy(n, core, index, mode);
  // Both paths come back through here, so an early return inside either cannot leave the lock
  // held.
  LeaveCriticalSection(&lock);
  return instance;
}

LumoUtils::LumoRenderInstance* VolumeShaderLumoObjectMax::hostShaderInstance(INode* n, LumoUtils::LumoCore* core,
                                                                            int index, int mode) {
  if (mode < 1 || mode > 3) return nullptr;
  IVolumeShader3dsMax** items = simVolumeShaders(sim);
  const int count = simVolumeCount(sim);
  for (int i = 0; items && i < count; ++i) {
    VolumeRenderData* rd = items[i] ? items[i]->getRenderData() : nullptr;
    if (!rd || rd->node != n) continue;
    // bindInstance needs the whole shader, not just the host interface, so an item of a foreign
    // class ends in the error below.
    VolumeShaderLumoMax* shader = libraryShader(items[i]);
    if (!shader || !shader->renderInstance) {
      logMessage("[ERROR] VolumeShaderLumoObjectMax: the shader of the node has no render instance\n");
      return nullptr;
    }
    return bindInstance(shader, this, sim, n, core, index);
  }
  return nullptr;
}

bool VolumeShaderLumoObjectMax::appendShader(VolumeShaderLumoMax* shader) {
  // These are references into the simulator's own fields, so the assignments below change the list
  // that the host sees.
  IVolumeShader3dsMax**& items = simVolumeShaders(sim);
  int32_t& count = simVolumeCount(sim);
  int32_t& capacity = simVolumeCapacity(sim);
  if (count < 0 || count == INT32_MAX) return false;
  // Storage that is missing is treated like storage that is full. With 40 shaders and a divisor of
  // 4, want is 41, extra 10 and the new capacity 51.
  if (count >= capacity || !items) {
    const int32_t div = simVolumeGrowDiv(sim);
    const int64_t want = int64_t(count) + 1;
    int64_t extra = div > 0 ? want / div : 0;
    if (extra < 8) extra = 8;
    const int64_t newCapacity = want + extra;
    if (newCapacity > INT32_MAX) return false;
    auto* block = static_cast<IVolumeShader3dsMax**>(lumalloc(size_t(newCapacity) * sizeof(IVolumeShader3dsMax*)));
    if (!block) return false;
    if (items && count > 0) std::memcpy(block, items, size_t(count) * sizeof(IVolumeShader3dsMax*));
    // Freed only after its pointers are copied, so a failed allocation leaves the old list whole.
    // The array must come from the allocator that lufree serves.
    lufree(items);
    items = block;
    capacity = int32_t(newCapacity);
  }
  items[count++] = shader;
  return true;
}

LumoUtils::LumoRenderInstance* VolumeShaderLumoObjectMax::instancedCopy(INode* n, LumoUtils::LumoCore* core, int index,
                                                                       int mode) {
  // This count is also the index the new shader will get: 0 marks the first one, and before - 1 is
  // its predecessor further down.
  const int before = simVolumeCount(sim);
  VolumeShaderLumoMax* shader = new (std::nothrow) VolumeShaderLumoMax(n, simBaseObject(sim));
  if (!shader) {
    logMessage("[ERROR] VolumeShaderLumoObjectMax: no memory for the volume shader of an instance\n");
    return nullptr;
  }
  if (!shader->renderInstance) {
    logMessage("[ERROR] VolumeShaderLumoObjectMax: the shader of the node has no render instance\n");
    delete shader;
    return nullptr;
  }
  // Until this succeeds the shader belongs to this function, which deletes it on failure.
  // Afterwards the simulator's list refers to it, so the later failure paths return null without
  // deleting it.
  if (!appendShader(shader)) {
    logMessage("[ERROR] VolumeShaderLumoObjectMax: no memory to add the volume shader of an instance\n");
    delete shader;
    return nullptr;
  }
  LumoUtils::LumoRenderInstance* instance = bindInstance(shader, this, sim, n, core, index);
  shader->flags |= VolumeFlag::kInstancedCopy;

  SimulatorAtmospheric* atmospheric = findSimulatorAtmospheric();
  if (!atmospheric) return nullptr;
  // Held until the function returns, so the preparation, joining the atmospheric and the settings
  // copy all run under it.
  SharedPreparation shared;
  const TimeValue t = GetCOREInterface()->GetTime();
  const bool active = reinterpret_cast<::Atmospheric*>(atmospheric)->Active(t) != FALSE;
  // The fourth argument is true for modes 0 to 2, the same split frameBegin makes with mode <= 2.
  // The last one depends on whether the atmospheric is active at the current time.
  prepareRenderData(sim, shader, t, mode < 3, active ? 0x105 : 0x225);
  if (shader->lightCacheFailed) {
    abortRenderOutOfMemory();
    return nullptr;
  }
  // Mode 0 with an active atmospheric joins the atmospheric's volumes with the atmospheric pass.
  if (mode == 0 && active && (shader->flags & kAtmosphericVolumeFlags)) joinAtmospheric(atmospheric, shader);
  // The first shader in the list triggers the settings copy. Each later one takes invGamma from
  // the shader listed just before it, which hands the value down the list.
  if (before == 0) {
    copyRendererSettings(sim);
  } else {
    IVolumeShader3dsMax* previous = simVolumeShaders(sim)[before - 1];
    VolumeRenderData* rd = previous ? previous->getRenderData() : nullptr;
    if (rd && rd->shader) shader->renderParams.invGamma = rd->shader->renderParams.invGamma;
  }
  // Each of the three messages has its own bit in warnedFlags, so it is posted at most once per
  // render object however many instances are made. The bits are read and set under the object's
  // lock.
  if (!(warnedFlags & kWarnedFireLights) && wantsFireLights(&shader->renderData, sim)) {
    postSimulatorMessageById(sim, n, kMsgInstancedFireLights);
    warnedFlags |= kWarnedFireLights;
  }
  if (!(warnedFlags & kWarnedLightCache) && (shader->flags & VolumeFlag::kLightCache)) {
    postSimulatorMessageById(sim, n, kMsgInstancedLightCache);
    warnedFlags |= kWarnedLightCache;
  }
  if (!(warnedFlags & kWarnedOptimize) && shader->renderParams.optvolpass != 0) {
    postSimulatorMessageById(sim, n, kMsgInstancedOptimize);
    warnedFlags |= kWarnedOptimize;
  }
  return instance;
}
