// A render instance's light list: growth on the C heap, and its destructor, which records
// what it still held.
#include <cstdlib>
#include <cstring>
#include <lumo/RenderInstanceLights.h>
#include <lumostub/SdkCalls.h>

LumoUtils::LumoRenderInstanceLights::~LumoRenderInstanceLights() {
  lumostub::sdkCalls().add(lumostub::sdkCalls().lightListReleases,
                           lumostub::LightListRelease{this, buffer != nullptr, array != nullptr});
  std::free(buffer);
  std::free(array);
}

bool LumoUtils::LumoRenderInstanceLights::add(LightDesc* light) {
  if (count == capacity) {
    if (capacity > (1 << 24)) return false;
    const int32_t grown = capacity ? capacity * 2 : 4;
    void* b = std::realloc(buffer, size_t(grown) * 64);
    if (!b) return false;
    buffer = b;
    auto* a = static_cast<LightDesc**>(std::realloc(array, size_t(grown) * sizeof(LightDesc*)));
    if (!a) return false;
    array = a;
    capacity = grown;
  }
  std::memset(static_cast<char*>(buffer) + size_t(count) * 64, 0, 64);
  array[count++] = light;
  return true;
}
