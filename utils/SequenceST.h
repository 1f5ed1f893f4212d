// LumoUtils::SequenceST: a list of blocks of items that never move once taken (the thread
// manager keeps pointers into it). A block that cannot be allocated throws ExceptionMsg.
// Thread contract: none inside; the owner's lock guards it.
#pragma once
#include <cstddef>
#include <new>
#include <utility>
#include <lumo/ExceptionMsg.h>
#include "sol_alloc.h"

namespace LumoUtils {

template <class T, int BlockSize>
class SequenceST {
 public:
  SequenceST() = default;
  ~SequenceST() { clear(); }
  SequenceST(const SequenceST&) = delete;
  SequenceST& operator=(const SequenceST&) = delete;

  // n new value-initialised items, contiguous: in the last block when it has room, else in a
  // block with room (moved to the end of the list), else in a new block of max(BlockSize, n).
  T* take(int n) {
    Block* b = last;
    if (!b || b->capacity - b->used < n) {
      b = nullptr;
      for (Block* p = first; p; p = p->next)
        if (p->capacity - p->used >= n) {
          b = p;
          break;
        }
      if (b) {
        unlink(b);
        append(b);
      } else {
        b = newBlock(n > BlockSize ? n : BlockSize);
        append(b);
      }
    }
    T* items = b->items() + b->used;
    for (int i = 0; i < n; ++i) new (items + i) T();
    b->used += n;
    itemCount += size_t(n);
    return items;
  }

  template <class F>
  void forEach(F f) {
    for (Block* b = first; b; b = b->next)
      for (int i = 0; i < b->used; ++i) f(b->items()[i]);
  }

  size_t count() const { return itemCount; }
  size_t bytes() const { return byteCount; }

  // Destroys every item and frees every block.
  void clear() {
    while (first) {
      Block* b = first;
      first = b->next;
      for (int i = 0; i < b->used; ++i) b->items()[i].~T();
      lufree(b);
    }
    last = nullptr;
    itemCount = 0;
    byteCount = 0;
  }

 private:
  struct Block {
    Block* prev;
    Block* next;
    int used;
    int capacity;
    T* items() { return reinterpret_cast<T*>(reinterpret_cast<char*>(this) + header()); }
    static size_t header() { return (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T); }
  };

  Block* newBlock(int capacity) {
    size_t bytes = Block::header() + size_t(capacity) * sizeof(T);
    void* mem = capacity > 0 ? lumalloc(bytes) : nullptr;
    if (!mem) throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
    Block* b = static_cast<Block*>(mem);
    b->prev = b->next = nullptr;
    b->used = 0;
    b->capacity = capacity;
    byteCount += bytes;
    return b;
  }
  void unlink(Block* b) {
    (b->prev ? b->prev->next : first) = b->next;
    (b->next ? b->next->prev : last) = b->prev;
    b->prev = b->next = nullptr;
  }
  void append(Block* b) {
    b->prev = last;
    b->next = nullptr;
    (last ? last->next : first) = b;
    last = b;
  }

  Block* first = nullptr;
  Block* last = nullptr;
  size_t itemCount = 0;
  size_t byteCount = 0;
};

}  // namespace LumoUtils
