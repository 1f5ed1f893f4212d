// The light render instance of an atmospheric shader and its making through the renderer's
// second render global context, found by its decorated name in the renderer's module.
#include "max/LightLumoInstanceMax.h"

#include <cstring>

#include <lumo/RenderGlobalContext.h>
#include <max/maxapi.h>
#include <windows.h>

#include "Log.h"
#include "max/RenderInstanceName.h"

namespace {
// Builds a render instance that holds no geometry, only the lights the renderer lists for a node.
// makeLightInstance first checks the current renderer and the node, then sets neutral transforms,
// resolves the renderer's context function by name at run time, lets that context fill the base
// class's light list and copies the list into the instance's own array. A failure after allocation
// deletes the instance and returns null.
const Class_ID kLumoRendererClassId(0x73bab286, 0x77f8fd0c);
const Class_ID kLumoRendererClassId2(0x698a4b98, 0x4edd05f5);
const char kRendererModule[] = "lumorender2021.dlr";
// LumoUtils::LumoRenderGlobalContext2* LumoUtils::getRenderGlobalContext2(), as the module
// exports it.
const char kGetGlobalContext2Export[] = "_ZN9LumoUtils23getRenderGlobalContext2Ev";
using GetGlobalContext2 = LumoUtils::LumoRenderGlobalContext2* (*)();

bool lumoRendererCurrent() {
  Interface* core = GetCOREInterface();
  Renderer* current = core ? core->GetCurrentRenderer(false) : nullptr;
  if (!current) return false;
  const Class_ID id = current->ClassID();
  return id == kLumoRendererClassId || id == kLumoRendererClassId2;
}

LumoUtils::LumoRenderGlobalContext2* rendererGlobalContext2() {
  // GetModuleHandleA finds only a module that is already loaded and takes no reference on it, so
  // there is nothing to free on any path.
  HMODULE module = GetModuleHandleA(kRendererModule);
  if (!module) {
    logMessage("[ERROR] makeLightInstance: the renderer module %s is not loaded\n", kRendererModule);
    return nullptr;
  }
  FARPROC proc = GetProcAddress(module, kGetGlobalContext2Export);
  if (!proc) {
    logMessage("[ERROR] makeLightInstance: the renderer module has no render global context\n");
    return nullptr;
  }
  LumoUtils::LumoRenderGlobalContext2* context =
      reinterpret_cast<GetGlobalContext2>(reinterpret_cast<void (*)()>(proc))();
  if (!context) logMessage("[ERROR] makeLightInstance: the renderer has no render global context\n");
  return context;
}
}  // namespace

LightLumoInstanceMax::~LightLumoInstanceMax() { freeBuffer(lights); }

// Being noexcept, a null return makes the new expression skip the constructor and yield null,
// which makeLightInstance tests.
void* LightLumoInstanceMax::operator new(size_t size, const std::nothrow_t&) noexcept {
  void* p = maxstub::maxHeapAlloc(size);
  if (p) std::memset(p, 0, size);
  return p;
}

// The caller owns the returned instance. A node without lights still gets one, with an empty list;
// null means refused or failed.
LightLumoInstanceMax* makeLightInstance(INode* node, bool wanted) {
  if (!wanted || !lumoRendererCurrent()) return nullptr;
  if (!node || !node->Renderable() || node->IsNodeHidden(TRUE)) return nullptr;
  LightLumoInstanceMax* instance = new (std::nothrow) LightLumoInstanceMax;
  if (!instance) {
    logMessage("[ERROR] makeLightInstance: no memory for the light instance\n");
    return nullptr;
  }
  instance->objToWorld.IdentityMatrix();
  instance->objToCam.IdentityMatrix();
  instance->normalObjToCam.IdentityMatrix();
  instance->camToObj.IdentityMatrix();
  instance->obBox.Init();
  setRenderInstanceName(*instance, "SolvaneFX");
  instance->validity = FOREVER;
  LumoUtils::LumoRenderGlobalContext2* context = rendererGlobalContext2();
  if (!context) {
    delete instance;
    return nullptr;
  }
  context->getNodeLights(node, instance);
  // The class's own lights member hides the base member of the same name, so the list that
  // getNodeLights filled has to be reached through the qualified name.
  const LumoUtils::LumoRenderInstanceLights& own = instance->LumoRenderInstance::lights;
  const int n = own.count;
  if (!growableArrayResize(instance->lights, n, false)) {
    logMessage("[ERROR] makeLightInstance: no memory for %d lights\n", n);
    delete instance;
    return nullptr;
  }
  // Only the pointers are copied, so both lists refer to the same LightDesc objects; three lights
  // copy 24 bytes. The test keeps memcpy away from array pointers that may be null when the count
  // is zero.
  if (n > 0) std::memcpy(instance->lights.items, own.array, size_t(n) * sizeof(LightDesc*));
  return instance;
}
