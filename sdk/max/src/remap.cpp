// The clone directory: clones made once per object, pointer patches at the end.
#include "max/remap.h"

namespace maxstub {
RefTargetHandle CloneRemap::CloneRef(RefTargetHandle oldTarg) {
  if (!oldTarg) return nullptr;
  if (void* done = FindMapping(oldTarg)) return static_cast<RefTargetHandle>(done);
  RefTargetHandle clone = oldTarg->Clone(*this);
  if (clone) AddEntry(oldTarg, clone);
  return clone;
}

// Only the address is stored, so patchThis must stay valid until finish writes through it.
void CloneRemap::PatchPointer(void** patchThis, void* oldTarg) {
  if (patchThis) patches.emplace_back(patchThis, oldTarg);
}

// A repeated original overwrites its clone, so each original has one entry and the first match in
// FindMapping is the only one.
void CloneRemap::AddEntry(void* old, void* clone) {
  for (auto& m : map)
    if (m.first == old) {
      m.second = clone;
      return;
    }
  map.emplace_back(old, clone);
}

void* CloneRemap::FindMapping(void* old) {
  for (const auto& m : map)
    if (m.first == old) return m.second;
  return nullptr;
}

// Resolving at the end lets a pointer recorded before its target was cloned still receive the
// clone. A target without a clone is written back as the original.
void CloneRemap::finish() {
  for (const auto& p : patches) {
    void* clone = FindMapping(p.second);
    *p.first = clone ? clone : p.second;
  }
  patches.clear();
}
}  // namespace maxstub
