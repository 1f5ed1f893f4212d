// A renderer light of a 3ds Max light description: its render-channel list.
#include <lumo/LumoRenderLight.h>
#include <cstdlib>

namespace LumoUtils {

LumoRenderLight::LumoRenderLight() { lightFlags &= ~0xFu; }

LumoRenderLight::~LumoRenderLight() {
  std::free(channels.items);
  channels.items = nullptr;
  channels.count = channels.capacity = 0;
}

void LumoRenderLight::addRenderChannel(int id, int) {
  ChannelList& c = channels;
  if (c.count == INT32_MAX) return;
  if (c.count >= c.capacity) {
    const int64_t n = int64_t(c.count) + 1;
    int64_t cap = c.step >= 1 ? n + c.step - n % c.step : n;
    if (cap > INT32_MAX) cap = n;
    void* grown = std::realloc(c.items, size_t(cap) * sizeof(int32_t));
    if (!grown) return;  // the list keeps what it had
    c.items = static_cast<int32_t*>(grown);
    c.capacity = int32_t(cap);
  }
  c.items[c.count++] = id;
}

int LumoRenderLight::getRenderChannel(int i) {
  return i >= 0 && i < channels.count ? channels.items[i] : -1;
}

}  // namespace LumoUtils
