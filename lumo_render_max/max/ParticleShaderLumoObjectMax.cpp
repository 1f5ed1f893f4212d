// The particle shader's render object: its instances, made per node and owned until deleted.
#include "max/ParticleShaderLumoObjectMax.h"

#include "Log.h"
#include "max/HostParticleShader.h"
#include "max/ParticleShaderLumoMax.h"
#include "max/PartShaderLumoInstanceMax.h"
#include "sol_alloc.h"

// Makes and owns the render instances of one particle shader node. newInstance finds the shader
// through the host object, stores each new instance in the owned array and marks it as the latest;
// deleteInstance takes one out again and moves that mark. Whatever is still held is deleted here,
// before the object itself goes.
ParticleShaderLumoObjectMax::~ParticleShaderLumoObjectMax() {
  for (int i = 0; i < made.count; ++i) delete made.items[i];
  made.clearAndFree();
  instance = nullptr;
}

void* ParticleShaderLumoObjectMax::operator new(size_t size, const std::nothrow_t&) noexcept { return lumalloc(size); }
void ParticleShaderLumoObjectMax::operator delete(void* p) noexcept { lufree(p); }
void ParticleShaderLumoObjectMax::operator delete(void* p, const std::nothrow_t&) noexcept { lufree(p); }

LumoUtils::LumoRenderInstance* ParticleShaderLumoObjectMax::newInstance(INode* forNode, LumoUtils::LumoCore* core,
                                                                        int renderId) {
  if (!hostObject || hostObject->getInt("geommode", 0) == 0) return nullptr;
  IParticleShader3dsMax* host = hostObject->shader;
  auto* shader = host ? dynamic_cast<ParticleShaderLumoMax*>(host) : nullptr;
  if (!shader) {
    logMessage("[ERROR] ParticleShaderLumoObjectMax: the host object has no particle shader\n");
    return nullptr;
  }
  auto* made1 = new (std::nothrow) PartShaderLumoInstanceMax(shader, host);
  // An instance the array could not take has no owner, so it is deleted here; if the allocation
  // itself failed, that delete does nothing.
  if (!made1 || !made.appendItem(made1)) {
    delete made1;
    logMessage("[ERROR] ParticleShaderLumoObjectMax: no memory for a render instance\n");
    return nullptr;
  }
  instance = made1;
  // init runs only once the array owns the instance.
  instance->init(this, forNode, core, renderId);
  return instance;
}

void ParticleShaderLumoObjectMax::deleteInstance(LumoUtils::LumoRenderInstance* which) {
  for (int i = 0; i < made.count; ++i) {
    // The array holds the derived type, so each item is converted to the base before the addresses
    // are compared.
    if (static_cast<LumoUtils::LumoRenderInstance*>(made.items[i]) != which) continue;
    PartShaderLumoInstanceMax* gone = made.items[i];
    made.remove(i, 1, true);
    // The latest mark falls back to the newest one left: with A, B and C held, deleting C selects
    // B, while deleting A leaves C selected.
    if (instance == gone) instance = made.count ? made.items[made.count - 1] : nullptr;
    delete gone;
    if (!made.count) made.clearAndFree();
    return;
  }
}
