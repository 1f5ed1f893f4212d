// The thread buffer's pool release. Pool blocks and their element storage come from the
// renderer allocator; the elements are plain BRDF records that hold nothing of their own.
#include "ThreadBuffer.h"

#include "sol_alloc.h"

namespace {

using Block = VolumeShaderLumo::ThreadBuffer::PoolBlock;

void freeChain(Block* b) {
  while (b) {
    Block* next = b->next;
    lufree(b->elements);
    lufree(b);
    b = next;
  }
}

}  // namespace

void VolumeShaderLumo::ThreadBuffer::BRDFPool::freeAll() {
  freeChain(firstBlock);
  freeChain(spareBlocks);
  firstBlock = currentBlock = spareBlocks = nullptr;
  taken = 0;
  bytesAllocated = 0;
}

void VolumeShaderLumo::ThreadBuffer::reset() {
  pool.freeAll();
  freeHead = nullptr;
  inUse = 0;
}
