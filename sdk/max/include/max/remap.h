// RemapDir: the directory of one clone operation, mapping each object cloned to its clone so
// that shared targets are cloned once and pointers into the cloned set can be patched.
// maxstub::CloneRemap is the stand-in's directory; finish() ends the operation.
// Thread contract: a directory belongs to one thread.
#pragma once
#include <utility>
#include <vector>
#include "ref.h"

class RemapDir {
 public:
  virtual ~RemapDir() = default;
  // The clone of oldTarg in this operation, made through its Clone on the first request; null
  // for null.
  virtual RefTargetHandle CloneRef(RefTargetHandle oldTarg) = 0;
  // When the operation ends, *patchThis becomes the clone of oldTarg, or oldTarg itself when it
  // was not cloned.
  virtual void PatchPointer(void** patchThis, void* oldTarg) = 0;
  // Records clone as the clone of old.
  virtual void AddEntry(void* old, void* clone) = 0;
  // The clone of old, or null.
  virtual void* FindMapping(void* old) = 0;
};

namespace maxstub {
class CloneRemap final : public RemapDir {
 public:
  RefTargetHandle CloneRef(RefTargetHandle oldTarg) override;
  void PatchPointer(void** patchThis, void* oldTarg) override;
  void AddEntry(void* old, void* clone) override;
  void* FindMapping(void* old) override;
  // The end of the operation: every recorded patch is applied.
  void finish();
  int pendingPatches() const { return int(patches.size()); }

 private:
  std::vector<std::pair<void*, void*>> map;
  std::vector<std::pair<void**, void*>> patches;
};
}  // namespace maxstub
