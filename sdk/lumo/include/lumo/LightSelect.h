// The renderer's light-select set-up: its entries (which channels an entry serves, its filters,
// where its contributions go) and the per-light tables a context carries for them, trees of
// nodes under 64-bit keys.
// Thread contract: built before rendering, then only read.
#pragma once
#include <cstdint>
#include <vector>

namespace LumoUtils {

// A node of a per-light table: a child matches a key when its key holds every bit of it.
struct LightTableNode {
  uint64_t key = 0;
  bool accept = false;  // contributions that reach this node are taken
  std::vector<LightTableNode> children;
};

struct LightSelectEntry {
  uint64_t mask = 0;           // light-select channels the entry serves
  bool objectFilter = false;   // the entry lists the objects it takes
  bool thirdFilter = false;
  int renderChannel = -1;      // layout index in the render-channel result
  int lightSelectIndex = -1;   // light-select channel without a render-channel result
};

struct LightSelectSetup {
  std::vector<LightSelectEntry> entries;
  int count() const { return int(entries.size()); }
};

// The renderer's light-select indices, in the order it reports them.
enum LightSelectIndex : int {
  kLightSelectIndices = 8,
  kLightSelectType3 = 6,  // the index of type-3 contributions
  kLightSelectType2 = 7,  // the index of type-2 contributions
};

}  // namespace LumoUtils
