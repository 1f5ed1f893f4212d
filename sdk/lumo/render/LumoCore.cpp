// LumoCore: interfaces by 64-bit id (each query recorded) and the constant-irradiance GI engine.
#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumostub/SdkCalls.h>

namespace LumoUtils {

LumoCore::LumoCore() = default;
LumoCore::~LumoCore() = default;

PluginInterface* LumoCore::newInterface(uint64_t id) {
  lumostub::sdkCalls().add(lumostub::sdkCalls().queries, lumostub::InterfaceQuery{this, id});
  // Registered entries are searched first, so one set under kIdRenderElementList hides the core's
  // own element list, which is answered only while it has elements.
  for (auto& e : interfaces)
    if (e.first == id) return e.second;
  if (id == kIdRenderElementList && !elements.elements.empty()) return &elements;
  return nullptr;
}

// Keeps at most one entry per id: a second call replaces the pointer, null removes the entry, and
// null for an unknown id changes nothing.
void LumoCore::setInterface(uint64_t id, PluginInterface* iface) {
  for (size_t i = 0; i < interfaces.size(); ++i) {
    if (interfaces[i].first != id) continue;
    if (iface)
      interfaces[i].second = iface;
    else
      interfaces.erase(interfaces.begin() + long(i));
    return;
  }
  if (iface) interfaces.emplace_back(id, iface);
}

bool LumoCore::isGISample(const LumoContext& context) const {
  // The depth test catches rays spawned further along a GI path: their own flags may lack kRayGI,
  // but RenderContext::begin hands giDepth down.
  return (context.rayFlags & kRayGI) != 0 || context.giDepth > 0;
}

simd::Color3f LumoCore::getIrradiance(const LumoContext& context) const {
  (void)context;
  return settings.giOn ? settings.giIrradiance : simd::Color3f(0.0f);
}

}  // namespace LumoUtils
