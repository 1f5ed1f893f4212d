// SolBlockPool: records handed out in runs of consecutive items from blocks of 1024 (newArray,
// so every record starts default-constructed); freed all at once by clear. The KD tree's node
// pools and the particle shader's lighting-point pool are of this shape.
// Thread contract: alloc from any thread (the pool's lock); clear and destruction by the owner
// while nobody allocates.
#pragma once
#include <cstdint>
#include <cstring>
#include "CriticalSection.h"
#include "SolAlloc.h"
#include "SolArray.h"

namespace SOLUtils {

template <class T>
class SolBlockPool {
 public:
  static constexpr int kBlockSize = 1024;

  SolBlockPool() = default;
  ~SolBlockPool() { clear(); }
  SolBlockPool(const SolBlockPool&) = delete;
  SolBlockPool& operator=(const SolBlockPool&) = delete;

  // n consecutive records, or null (no memory, or n outside 1..1024). slot, when given,
  // receives the slot of the first record (block index x 1024 + entry).
  T* alloc(int n, int64_t* slot = nullptr) {
    if (n <= 0 || n > kBlockSize) return nullptr;
    ScopedEnter<SpinCriticalSection> guard(lock);
    if (used + n > kBlockSize) {
      if (!reserveBlockSlot()) return nullptr;
      T* block = nullptr;
      if (!newArray(block, kBlockSize)) return nullptr;
      blocks.items[blocks.count++] = block;
      current = block;
      used = 0;
    }
    T* result = current + used;
    if (slot) *slot = int64_t(blocks.count - 1) * kBlockSize + used;
    used += n;
    return result;
  }

  // The record at slot s (block s / 1024, entry s mod 1024), or null for s < 0 or a slot no
  // alloc has handed out. The lock is held only to fetch the block.
  T* at(int64_t s) {
    if (s < 0) return nullptr;
    const int64_t b = s / kBlockSize;
    const int entry = int(s % kBlockSize);
    T* block = nullptr;
    {
      ScopedEnter<SpinCriticalSection> guard(lock);
      if (b >= blocks.count || (b == blocks.count - 1 && entry >= used)) return nullptr;
      block = blocks.items[b];
    }
    return block + entry;
  }

  // Frees every block (each record's destructor runs); the next alloc starts a new block.
  void clear() {
    for (int i = 0; i < blocks.count; ++i) delete[] blocks.items[i];
    blocks.clearAndFree();
    used = kBlockSize;
    current = nullptr;
  }

  int blockCount() const { return blocks.count; }

 private:
  // Room for one more block pointer. The array grows into new storage that replaces the old
  // only on success, so a failed growth never loses the blocks already held.
  bool reserveBlockSlot() {
    if (blocks.count < blocks.max) return true;
    SolArray<T*> bigger;
    int n = blocks.count + 1;
    if (!bigger.grow(n)) return false;
    if (blocks.count > 0) std::memcpy(bigger.items, blocks.items, sizeof(T*) * size_t(blocks.count));
    std::swap(blocks.items, bigger.items);
    std::swap(blocks.max, bigger.max);
    return true;  // bigger now frees the old storage (its count stays 0)
  }

  SpinCriticalSection lock;
  SolArray<T*> blocks;
  int used = kBlockSize;  // records handed out from current; 1024: full
  T* current = nullptr;
};

}  // namespace SOLUtils
