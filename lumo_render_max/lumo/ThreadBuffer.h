// VolumeShaderLumo::ThreadBuffer: one render thread's pool of white BRDF elements, the free
// list of elements given back and the count of those handed out.
// Thread contract: a buffer belongs to the render thread of its index while rendering.
#pragma once
#include <cstdint>

#include "VolumeShaderLumo.h"

struct VolumeShaderLumo::ThreadBuffer {
  // A block of pool elements.
  struct PoolBlock {
    PoolBlock* next;
    PoolBlock* previous;
    int32_t used;
    int32_t capacity;
    void* elements;
  };

  // Elements come from blocks of blockSize; blocks are freed only all at once.
  struct BRDFPool {
    PoolBlock* firstBlock = nullptr;
    PoolBlock* currentBlock = nullptr;
    PoolBlock* spareBlocks = nullptr;
    int32_t taken = 0;
    int32_t blockSize = 10;
    int64_t bytesAllocated = 0;  // blocks and their records

    // n elements from the current block, a spare block with room, or a new block of
    // max(blockSize, n) constructed elements. Throws LumoUtils::ExceptionMsg when a new block
    // cannot be had.
    LumoUtils::PoolElement<MyWhiteBRDF2>* take(int32_t n);
    // Destroys every element (last to first) and frees every block (the chain from firstBlock
    // and the spare list); back to empty.
    void freeAll();
  };

  LumoUtils::PoolElement<MyWhiteBRDF2>* freeHead = nullptr;
  int32_t inUse = 0;  // handed out minus given back
  BRDFPool pool;

  // Frees the pool and clears the free list and the counters.
  void reset();
};
