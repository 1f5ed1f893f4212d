// FireLightsLumo::SamplerPool: one render thread's pool of point light samplers: the free list
// of samplers given back, the count handed out, and blocks of constructed samplers.
// Thread contract: a pool belongs to the render thread of its index while rendering.
#pragma once
#include <cstdint>
#include <lumo/BRDFSampler.h>

#include "lumo/FireLightsLightSampler.h"

struct FireLightsLumo::SamplerPool {
  using Element = LumoUtils::PoolElement<FireLightsLumo::PointLightSampler>;

  // A block of pooled samplers.
  struct Block {
    Block* next;
    Block* previous;
    int32_t used;
    int32_t capacity;
    Element* items;
  };

  // Samplers come from blocks of blockSize; blocks are freed only all at once.
  struct Blocks {
    Block* firstBlock = nullptr;
    Block* currentBlock = nullptr;
    Block* spareBlocks = nullptr;
    int32_t taken = 0;
    int32_t blockSize = 10;
    int64_t bytesAllocated = 0;  // blocks and their headers

    // n samplers from the current block, a spare block with room, or a new block of
    // max(blockSize, n) constructed samplers. Throws LumoUtils::ExceptionMsg when a new block
    // cannot be had.
    Element* take(int32_t n);
    // Destroys every sampler (last to first) and frees every block; back to empty.
    void freeAll();
  };

  Element* freeHead = nullptr;
  int32_t inUse = 0;  // handed out minus given back
  Blocks blocks;
};
