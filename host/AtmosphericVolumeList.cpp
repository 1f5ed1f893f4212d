// The atmospheric's volume list: gathering the host interfaces and boxes, and the direct test.
#include "AtmosphericVolumeList.h"

#include <algorithm>

#include "max/IVolumeShader3dsMax.h"
#include "max/SimulatorLayout.h"
#include "volume/ISolvaneFXVolRendSampler.h"
#include "volume/VolumeShader.h"

namespace host {

// Matches the simulators' volume shaders against the bound volume list, keeps a host entry and a
// world box for each match, and answers segment queries from those boxes alone. gather must run
// again after the list or a volume's bounds change, because testSegment reads only the stored
// boxes. The list and tree are held by reference and must outlive this object.
AtmosphericVolumeList::AtmosphericVolumeList(SOLUtils::SolArray<VolumeShader*>& volumes, QNDTree& t,
                                             IParamBlock2* block)
    : list(volumes), tree(t) {
  settings.block = block;
}

void AtmosphericVolumeList::gather(const std::vector<ISimulatorParams*>& simulators) {
  clear();
  for (ISimulatorParams* sim : simulators) {
    IVolumeShader3dsMax** shaders = sim ? simVolumeShaders(sim) : nullptr;
    const int n = sim ? simVolumeCount(sim) : 0;
    for (int i = 0; shaders && i < n; ++i) {
      IVolumeShader3dsMax* s = shaders[i];
      ISolvaneFXVolRendSampler* sampler = s ? s->getVolRendSampler() : nullptr;
      auto* volume = static_cast<VolumeShader*>(sampler);
      // Shaders that the render objects did not add are skipped; past this check both arrays grow
      // together, so they share one index.
      if (!volume || std::find(list.items, list.items + list.count, volume) == list.items + list.count) continue;
      hosts.appendItem(VolumeHost{sim, s});
      boxes.push_back(s->getBoundingBox());
    }
  }
}

void AtmosphericVolumeList::clear() {
  hosts.setSize(0);
  boxes.clear();
}

bool AtmosphericVolumeList::testSegment(float, const LumoUtils::Vector& start, const LumoUtils::Vector& dir,
                                        float length) {
  const float o[3] = {start.x, start.y, start.z}, d[3] = {dir.x, dir.y, dir.z};
  for (const LumoUtils::Box& b : boxes) {
    const float lo[3] = {b.pmin.x, b.pmin.y, b.pmin.z}, hi[3] = {b.pmax.x, b.pmax.y, b.pmax.z};
    float near = 0.0f, far = length;
    for (int a = 0; a < 3 && near <= far; ++a) {
      if (d[a] == 0.0f) {
        // Parallel to this slab, the ray can never enter it from outside; the negative far empties
        // the interval and ends the loop.
        if (o[a] < lo[a] || o[a] > hi[a]) far = -1.0f;
        continue;
      }
      float t0 = (lo[a] - o[a]) / d[a], t1 = (hi[a] - o[a]) / d[a];
      if (t0 > t1) std::swap(t0, t1);
      // On an axis with box 2 to 4, start 0 and direction 1, length 3 leaves [2, 3], a hit; length
      // 1 leaves near 2 beyond far 1, a miss.
      near = std::max(near, t0);
      far = std::min(far, t1);
    }
    if (near <= far) return true;
  }
  return false;
}

}  // namespace host
