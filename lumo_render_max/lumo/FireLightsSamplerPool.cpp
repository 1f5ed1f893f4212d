// The fire lights' per-thread pools of point light samplers: blocks from the renderer
// allocator, the pool table, and the hand-out and return of samplers.
#include "lumo/FireLightsSamplerPool.h"

#include <new>
#include <lumo/ExceptionMsg.h>
#include <lumo/LumoContext.h>

#include "sol_alloc.h"

namespace {

using Pool = FireLightsLumo::SamplerPool;
using Block = Pool::Block;
using Element = Pool::Element;

// Destroys a chain's samplers last to first and frees it; the bytes freed.
int64_t freeChain(Block* b) {
  int64_t bytes = 0;
  while (b) {
    Block* next = b->next;
    for (int32_t i = b->capacity - 1; i >= 0; --i) b->items[i].~Element();
    bytes += int64_t(b->capacity) * int64_t(sizeof(Element)) + int64_t(sizeof(Block));
    lufree(b->items);
    lufree(b);
    b = next;
  }
  return bytes;
}

bool hasRoom(const Block* b, int32_t n) { return b && b->items && b->capacity - b->used >= n; }

// The pool of the context's render thread, or null.
Pool* poolFor(const FireLightsLumo& light, const LumoUtils::LumoContext& context) {
  if (!light.samplerPools || !context.threadData) return nullptr;
  const int index = context.threadData->index;
  return index >= 0 && index < light.samplerPoolCount ? light.samplerPools + index : nullptr;
}

}  // namespace

Element* Pool::Blocks::take(int32_t n) {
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
      Element* items = found ? static_cast<Element*>(lumalloc(size_t(capacity) * sizeof(Element))) : nullptr;
      if (!items) {
        lufree(found);
        throw LumoUtils::ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
      }
      for (int32_t i = 0; i < capacity; ++i) ::new (static_cast<void*>(items + i)) Element();
      found->used = 0;
      found->capacity = capacity;
      found->items = items;
      bytesAllocated += int64_t(capacity) * int64_t(sizeof(Element)) + int64_t(sizeof(Block));
    }
    found->previous = currentBlock;
    found->next = currentBlock ? currentBlock->next : nullptr;
    if (currentBlock) currentBlock->next = found;
    if (found->next) found->next->previous = found;
    if (!firstBlock) firstBlock = found;
    currentBlock = found;
  }
  Element* out = currentBlock->items + currentBlock->used;
  currentBlock->used += n;
  taken += n;
  return out;
}

void Pool::Blocks::freeAll() {
  freeChain(firstBlock);
  freeChain(spareBlocks);
  firstBlock = currentBlock = spareBlocks = nullptr;
  taken = 0;
  bytesAllocated = 0;
}

bool FireLightsLumo::makeSamplerPools(int32_t threadCount) {
  freeSamplerPools();
  if (threadCount < 1) return false;
  void* mem = lumalloc(size_t(threadCount) * sizeof(SamplerPool));
  if (!mem) return false;
  samplerPools = static_cast<SamplerPool*>(mem);
  for (int32_t i = 0; i < threadCount; ++i) ::new (static_cast<void*>(samplerPools + i)) SamplerPool();
  samplerPoolCount = threadCount;
  return true;
}

void FireLightsLumo::freeSamplerPools() {
  if (!samplerPools) return;
  for (int32_t i = 0; i < samplerPoolCount; ++i) {
    samplerPools[i].blocks.freeAll();
    samplerPools[i].~SamplerPool();
  }
  lufree(samplerPools);
  samplerPools = nullptr;
  samplerPoolCount = 0;
}

LumoUtils::LightSampler* FireLightsLumo::newLightSampler(LumoUtils::LumoContext& context, int kind,
                                                         LumoUtils::BRDFSampler* brdf) {
  (void)kind;
  (void)brdf;
  if (!isActive(context)) return nullptr;
  SamplerPool* pool = poolFor(*this, context);
  if (!pool) return nullptr;
  Element* e = pool->freeHead;
  if (e) {
    pool->freeHead = e->next;
  } else {
    e = pool->blocks.take(1);
    if (!e) return nullptr;
  }
  ++pool->inUse;
  e->next = nullptr;
  e->sampleCount = rendererSampleArg;
  e->position = context.hitPoint;
  e->owner = this;
  e->decay = decay;
  e->chosen = nullptr;
  e->gatherLights(context);
  return e;
}

void FireLightsLumo::releaseLightSampler(LumoUtils::LumoContext& context, LumoUtils::LightSampler* sampler) {
  if (!sampler) return;
  SamplerPool* pool = poolFor(*this, context);
  if (!pool) return;  // the blocks still own it
  auto* e = static_cast<Element*>(static_cast<PointLightSampler*>(sampler));
  e->next = pool->freeHead;
  pool->freeHead = e;
  --pool->inUse;
}
