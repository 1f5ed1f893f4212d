// The host's entry points that create and destroy a simulator's render object, cached in the
// render object slot of the simulator's base object.
#include <new>

#include "Log.h"
#include "max/SimulatorLayout.h"
#include "max/SolLumoExports.h"
#include "max/VolumeShaderLumoObjectMax.h"

namespace {
// The slot in the simulator's base object; null without one.
void** renderObjectSlot(ISimulatorParams* sim) {
  ::Object* base = sim ? simBaseObject(sim) : nullptr;
  return base ? reinterpret_cast<void**>(reinterpret_cast<char*>(base) + SimulatorLayout::kBaseObjectRenderSlot)
              : nullptr;
}
}  // namespace

SOL_LUMO_EXPORT LumoUtils::LumoRenderObject* createRenderSpecificData(ISimulatorParams* simulator) {
  void** slot = renderObjectSlot(simulator);
  if (!slot) {
    logMessage("[ERROR] createRenderSpecificData: no simulator object\n");
    return nullptr;
  }
  if (*slot) return static_cast<VolumeShaderLumoObjectMax*>(*slot);
  VolumeShaderLumoObjectMax* object = new (std::nothrow) VolumeShaderLumoObjectMax(simulator);
  if (!object) {
    logMessage("[ERROR] createRenderSpecificData: no memory for the render object\n");
    return nullptr;
  }
  *slot = object;
  return object;
}

SOL_LUMO_EXPORT void destroyRenderSpecificData(ISimulatorParams* simulator) {
  void** slot = renderObjectSlot(simulator);
  if (!slot || !*slot) return;
  delete static_cast<VolumeShaderLumoObjectMax*>(*slot);
  *slot = nullptr;
}
