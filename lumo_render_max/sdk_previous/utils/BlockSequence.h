// LumoUtils::BlockSequence: the previous renderer SDK's list of element blocks on the C heap.
// Elements are constructed a block at a time and never move, so their addresses can be kept;
// they never go back into their blocks. A block that cannot be allocated throws ExceptionMsg.
// Thread contract: none inside; the owner's lock guards it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <new>
#include <lumo/ExceptionMsg.h>
#include "HeapFaults.h"

namespace LumoUtils {

template <class T>
class BlockSequence {
 public:
  struct Block {
    Block* next;
    Block* previous;
    int32_t used;
    int32_t capacity;
    T* elements;
  };

  explicit BlockSequence(int32_t perBlock = 10) : numberPerBlock(perBlock) {}
  ~BlockSequence() { free(); }
  BlockSequence(const BlockSequence&) = delete;
  BlockSequence& operator=(const BlockSequence&) = delete;

  // One element: the first free one from the current block on, else element 0 of a new block
  // linked after the last block visited.
  T* take() {
    Block* last = nullptr;
    for (Block* b = current; b; b = b->next) {
      last = b;
      if (b->used < b->capacity) {
        ++count;
        return &b->elements[b->used++];
      }
      current = b->next;
    }
    Block* b = newBlock();
    if (!last) last = lastBlock();
    b->previous = last;
    (last ? last->next : first) = b;
    current = b;
    ++count;
    bytes += int64_t(b->capacity) * int64_t(sizeof(T)) + 32;
    b->used = 1;
    return &b->elements[0];
  }

  // Every block from the first: its elements destroyed last to first, then its storage freed.
  void free() {
    for (Block* b = first; b;) {
      Block* next = b->next;
      for (int32_t i = b->capacity; i-- > 0;) b->elements[i].~T();
      std::free(b->elements);
      std::free(b);
      b = next;
    }
    first = current = nullptr;
    count = 0;
    bytes = 0;
  }

  // Calls f on every element handed out, block by block from the first.
  template <class F>
  void forEach(F f) {
    for (Block* b = first; b; b = b->next)
      for (int32_t i = 0; i < b->used; ++i) f(b->elements[i]);
  }

  Block* first = nullptr;
  Block* current = nullptr;
  int32_t count = 0;
  int32_t numberPerBlock;
  int64_t bytes = 0;

 private:
  Block* lastBlock() const {
    Block* b = first;
    while (b && b->next) b = b->next;
    return b;
  }

  Block* newBlock() {
    const int32_t n = numberPerBlock > 0 ? numberPerBlock : 1;
    Block* b = SOLUtils::heapAllocationFails() ? nullptr : static_cast<Block*>(std::malloc(sizeof(Block)));
    T* elements = b && !SOLUtils::heapAllocationFails()
                      ? static_cast<T*>(std::malloc(size_t(n) * sizeof(T)))
                      : nullptr;
    if (!elements) {
      std::free(b);
      throw ExceptionMsg("[_SequenceBlock] Could not allocate memory");
    }
    for (int32_t i = 0; i < n; ++i) new (elements + i) T();
    b->next = b->previous = nullptr;
    b->used = 0;
    b->capacity = n;
    b->elements = elements;
    return b;
  }
};

}  // namespace LumoUtils
