// ElementBlocks<E>: the blocks a per-thread pool hands its elements out of, in the current
// build: blocks in use and spare blocks from the renderer allocator, each element constructed
// with its block. Elements never go back into their blocks; blocks are freed all at once.
// Thread contract: belongs to one render thread while rendering.
#pragma once
#include <cstdint>
#include <new>

#include <lumo/ExceptionMsg.h>

#include "sol_alloc.h"

template <class E>
struct ElementBlocks {
  struct Block {
    Block* next;
    Block* previous;
    int32_t used;
    int32_t capacity;
    E* items;
  };

  Block* firstBlock = nullptr;
  Block* currentBlock = nullptr;
  Block* spareBlocks = nullptr;
  int32_t taken = 0;
  int32_t blockSize = 10;      // elements per new block, set when the owner makes its records
  int64_t bytesAllocated = 0;  // blocks and their headers

  ElementBlocks() = default;
  ElementBlocks(const ElementBlocks&) = delete;
  ElementBlocks& operator=(const ElementBlocks&) = delete;
  ~ElementBlocks() { freeAll(); }

  // n elements from the current block, a spare block with room, or a new block of
  // max(blockSize, n) constructed elements. Throws LumoUtils::ExceptionMsg when a new block
  // cannot be had; the blocks are then unchanged.
  E* take(int32_t n = 1) {
    if (n < 1) return nullptr;
    if (!hasRoom(currentBlock, n)) {
      Block* found = nullptr;
      for (Block** link = &spareBlocks; *link; link = &(*link)->next) {
        if (hasRoom(*link, n)) {
          found = *link;
          *link = found->next;
          break;
        }
      }
      if (!found) found = newBlock(n > blockSize ? n : blockSize);
      found->previous = currentBlock;
      found->next = currentBlock ? currentBlock->next : nullptr;
      if (currentBlock) currentBlock->next = found;
      if (found->next) found->next->previous = found;
      if (!firstBlock) firstBlock = found;
      currentBlock = found;
    }
    E* out = currentBlock->items + currentBlock->used;
    currentBlock->used += n;
    taken += n;
    return out;
  }

  // Destroys every element (last to first) and frees every block; back to empty.
  void freeAll() {
    freeChain(firstBlock);
    freeChain(spareBlocks);
    firstBlock = currentBlock = spareBlocks = nullptr;
    taken = 0;
    bytesAllocated = 0;
  }

 private:
  static bool hasRoom(const Block* b, int32_t n) { return b && b->items && b->capacity - b->used >= n; }

  Block* newBlock(int32_t capacity) {
    Block* b = static_cast<Block*>(lumalloc(sizeof(Block)));
    E* items = b ? static_cast<E*>(lumalloc(size_t(capacity) * sizeof(E))) : nullptr;
    if (!items) {
      lufree(b);
      throw LumoUtils::ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
    }
    for (int32_t i = 0; i < capacity; ++i) ::new (static_cast<void*>(items + i)) E();
    b->next = b->previous = nullptr;
    b->used = 0;
    b->capacity = capacity;
    b->items = items;
    bytesAllocated += int64_t(capacity) * int64_t(sizeof(E)) + int64_t(sizeof(Block));
    return b;
  }

  static void freeChain(Block* b) {
    while (b) {
      Block* next = b->next;
      for (int32_t i = b->capacity - 1; i >= 0; --i) b->items[i].~E();
      lufree(b->items);
      lufree(b);
      b = next;
    }
  }
};
