// The renderer object's remapping of light-select channels to render-channel layout indices.
// The previous SDK has none (its own header).
// Thread contract: configured while nothing renders; read by all render threads at once.
#pragma once
#include <cstddef>
#include <vector>

namespace LumoUtils {

class LightSelectRemap {
 public:
  // The render-channel layout index of a light-select channel, -1 when it has none.
  int getRemappedLightSelectIndex(int index) const {
    return index >= 0 && size_t(index) < lightSelectRemap.size() ? lightSelectRemap[size_t(index)] : -1;
  }

  std::vector<int> lightSelectRemap;  // the layout index of each light-select channel
};

}  // namespace LumoUtils
