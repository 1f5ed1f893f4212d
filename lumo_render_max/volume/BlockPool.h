// BlockPool: a pool of fixed-size items handed out in runs and never freed one by one: 16 items
// inline, then 16-item heap blocks, and one separate array per request of more than 16 items,
// all from the renderer allocator and freed together with the pool.
// Thread contract: one pool per call on one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "SolAlloc.h"

template <class T>
class BlockPool {
 public:
  enum : uint32_t { kItems = 16 };

  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    while (blocks) {
      Block* next = blocks->next;
      SOLUtils::alignedFree(blocks->bigArray);
      SOLUtils::alignedFree(blocks);
      blocks = next;
    }
  }

  // n consecutive fresh items (pointers null, records with flags and shader cleared), or null
  // when memory runs out.
  T* allocate(uint32_t n) {
    if (n <= kItems - usedInline) {
      T* p = fresh(reinterpret_cast<T*>(inlineItems) + usedInline, n);
      usedInline += n;
      return p;
    }
    if (blocks && n <= kItems - usedInBlock) {
      T* p = fresh(blockItems(blocks) + usedInBlock, n);
      usedInBlock += n;
      return p;
    }
    if (n <= kItems) {
      if (!addBlock()) return nullptr;
      usedInBlock = n;
      return fresh(blockItems(blocks), n);
    }
    if (!blocks || blocks->bigArray) {
      if (!addBlock()) return nullptr;
      usedInBlock = 0;
    }
    if (size_t(n) > SIZE_MAX / sizeof(T)) return nullptr;
    void* big = SOLUtils::alignedAlloc(size_t(n) * sizeof(T));
    if (!big) return nullptr;
    blocks->bigArray = big;
    blocks->bigCount = n;
    return fresh(static_cast<T*>(big), n);
  }

 private:
  static_assert(std::is_trivially_destructible<T>::value, "items are never destroyed");
  static_assert(alignof(T) <= 128, "blocks are 128-byte aligned");

  struct Block {
    Block* next;  // the block made before this one
    void* bigArray;
    uint32_t bigCount;
  };
  static constexpr size_t kHeaderBytes = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);

  static T* blockItems(Block* b) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(b) + kHeaderBytes);
  }

  static void clearItem(T& item) {
    if constexpr (std::is_pointer<T>::value) {
      item = nullptr;
    } else {
      item.flags = 0;
      item.shader = nullptr;
    }
  }

  static T* fresh(T* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) clearItem(*new (static_cast<void*>(p + i)) T);
    return p;
  }

  bool addBlock() {
    void* raw = SOLUtils::alignedAlloc(kHeaderBytes + kItems * sizeof(T));
    if (!raw) return false;
    Block* b = static_cast<Block*>(raw);
    b->next = blocks;
    b->bigArray = nullptr;
    b->bigCount = 0;
    blocks = b;
    return true;
  }

  uint32_t usedInline = 0;
  uint32_t usedInBlock = kItems;  // the first overflow opens a block
  Block* blocks = nullptr;        // the newest
  alignas(T) unsigned char inlineItems[kItems * sizeof(T)];
};
