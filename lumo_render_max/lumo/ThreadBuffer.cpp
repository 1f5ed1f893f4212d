// The thread buffer's pool of white BRDF elements. Pool blocks and their element storage come
// from the renderer allocator; blocks are only freed all at once.
#include "ThreadBuffer.h"

#include <new>

#include <lumo/ExceptionMsg.h>

#include "lumo/MyWhiteBRDF.h"
#include "sol_alloc.h"

namespace {

using Block = VolumeShaderLumo::ThreadBuffer::PoolBlock;
using Element = LumoUtils::PoolElement<VolumeShaderLumo::MyWhiteBRDF2>;

// Destroys a chain's elements last to first and frees it; the bytes freed.
int64_t freeChain(Block* b) {
  int64_t bytes = 0;
  while (b) {
    Block* next = b->next;
    Element* elements = static_cast<Element*>(b->elements);
    for (int32_t i = b->capacity - 1; i >= 0; --i) elements[i].~Element();
    bytes += int64_t(b->capacity) * int64_t(sizeof(Element)) + int64_t(sizeof(Block));
    lufree(b->elements);
    lufree(b);
    b = next;
  }
  return bytes;
}

bool hasRoom(const Block* b, int32_t n) { return b && b->elements && b->capacity - b->used >= n; }

}  // namespace

Element* VolumeShaderLumo::ThreadBuffer::BRDFPool::take(int32_t n) {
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
    if (!found) {
      const int32_t capacity = n > blockSize ? n : blockSize;
      found = static_cast<Block*>(lumalloc(sizeof(Block)));
      Element* elements =
          found ? static_cast<Element*>(lumalloc(size_t(capacity) * sizeof(Element))) : nullptr;
      if (!elements) {
        lufree(found);
        throw LumoUtils::ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
      }
      for (int32_t i = 0; i < capacity; ++i) ::new (static_cast<void*>(elements + i)) Element();
      found->used = 0;
      found->capacity = capacity;
      found->elements = elements;
      bytesAllocated += int64_t(capacity) * int64_t(sizeof(Element)) + int64_t(sizeof(Block));
    }
    found->previous = currentBlock;
    found->next = currentBlock ? currentBlock->next : nullptr;
    if (currentBlock) currentBlock->next = found;
    if (found->next) found->next->previous = found;
    if (!firstBlock) firstBlock = found;
    currentBlock = found;
  }
  Element* out = static_cast<Element*>(currentBlock->elements) + currentBlock->used;
  currentBlock->used += n;
  taken += n;
  return out;
}

void VolumeShaderLumo::ThreadBuffer::BRDFPool::freeAll() {
  bytesAllocated -= freeChain(firstBlock);
  bytesAllocated -= freeChain(spareBlocks);
  firstBlock = currentBlock = spareBlocks = nullptr;
  taken = 0;
  bytesAllocated = 0;
}

void VolumeShaderLumo::ThreadBuffer::reset() {
  pool.freeAll();
  freeHead = nullptr;
  inUse = 0;
}
