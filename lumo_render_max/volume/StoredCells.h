// The stored values of a float grid read cell by cell, dense or sparse, for passes that walk a
// shader's cells: a grid whose size is not the shader's grid size is not read at all.
// Thread contract: reads only; any number of threads may read while nobody writes the grid.
#pragma once
#include <cstdint>

#include "GridHandle.h"
#include "cache/VolgateForwarding.h"

class StoredCells {
 public:
  StoredCells(const FloatGridHandle& handle, const int32_t size[3], int64_t cells) {
    const FloatGridHolder* h = handle.isPresent() ? handle.holder : nullptr;
    if (!h || cells < 0) return;
    for (int a = 0; a < 3; ++a)
      if (h->size[a] != size[a]) return;
    if (!h->isSparse() && h->values.count != cells) return;
    holder_ = h;
  }

  bool present() const { return holder_ != nullptr; }

  // The value of cell i (x + X (y + Y z)); 0 for a grid that is not present.
  float operator()(int64_t i) const {
    if (!holder_) return 0.0f;
    if (holder_->isSparse()) return ReadVDBvoxel(holder_->sparseGrid, holder_->sparseSlot, i);
    return holder_->values.items[i];
  }

 private:
  const FloatGridHolder* holder_ = nullptr;
};
