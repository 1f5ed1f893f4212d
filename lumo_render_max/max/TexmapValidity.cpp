// The map tree walk of getValidityInterval.
#include "max/TexmapValidity.h"

namespace {

// Deeper trees are taken to hold a loop; their lower maps are not visited.
constexpr int kMaxDepth = 256;

void mapValidity(Interval& out, Texmap* map, int t, int depth) {
  out = FOREVER;
  if (!map) return;
  map->LoadMapFiles(t);
  map->Update(t, out);
  if (depth >= kMaxDepth) return;
  const int n = map->NumSubTexmaps();
  for (int i = 0; i < n; ++i) {
    Texmap* sub = map->GetSubTexmap(i);
    if (!sub) continue;
    Interval subValid;
    mapValidity(subValid, sub, t, depth + 1);
    out &= subValid;
  }
}

}  // namespace

Interval* getValidityInterval(Interval* out, Texmap* map, int t) {
  if (!out) return nullptr;
  mapValidity(*out, map, t, 0);
  return out;
}
