// The host's fire-light object and its class.
#include "FireLightObject.h"

#include <new>

namespace host {

FireLightObject::FireLightObject(CreateFireLights c) : create(c) {}

ObjLightDesc* FireLightObject::CreateLightDesc(INode* node, BOOL) {
  FireLightsLumoMax* light = create ? create(node, shader()) : nullptr;
  setFireLightLights(this, light);
  // The fire light's first base is its 3ds Max light description.
  return reinterpret_cast<ObjLightDesc*>(light);
}

bool FireLightObject::slotsInPlace() const {
  const char* self = reinterpret_cast<const char*>(static_cast<const ::Object*>(this));
  const char* from = reinterpret_cast<const char*>(slots);
  return from <= self + kFireLightShaderOffset && from + sizeof slots >= self + kFireLightLightsOffset + sizeof(void*);
}

FireLightClass::FireLightClass(CreateFireLights c) : create(c) { maxstub::addClass(this); }

FireLightClass::~FireLightClass() { maxstub::removeClass(this); }

void* FireLightClass::Create(BOOL) {
  auto* object = new (std::nothrow) FireLightObject(create);
  return object ? static_cast<::Object*>(object) : nullptr;
}

}  // namespace host
