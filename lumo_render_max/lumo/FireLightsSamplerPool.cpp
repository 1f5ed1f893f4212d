// The fire lights' per-thread pools of point light samplers: the pool table, and the hand-out
// and return of samplers.
#include "lumo/FireLightsSamplerPool.h"

#include <new>
#include <lumo/LumoContext.h>

#include "sol_alloc.h"

namespace {

using Pool = FireLightsLumo::SamplerPool;
using Element = Pool::Element;

// The pool of the context's render thread, or null.
Pool* poolFor(const FireLightsLumo& light, const LumoUtils::LumoContext& context) {
  // Each render thread works on its own pool, found by its index, so neither hand-out nor return
  // takes a lock.
  if (!light.samplerPools || !context.threadData) return nullptr;
  const int index = context.threadData->index;
  return index >= 0 && index < light.samplerPoolCount ? light.samplerPools + index : nullptr;
}

}  // namespace

bool FireLightsLumo::makeSamplerPools(int32_t threadCount) {
  freeSamplerPools();
  if (threadCount < 1) return false;
  void* mem = lumalloc(size_t(threadCount) * sizeof(SamplerPool));
  if (!mem) return false;
  samplerPools = static_cast<SamplerPool*>(mem);
  // The table is raw memory, so each pool is constructed in place here and destroyed by hand in
  // freeSamplerPools before the memory goes back.
  for (int32_t i = 0; i < threadCount; ++i) ::new (static_cast<void*>(samplerPools + i)) SamplerPool();
  samplerPoolCount = threadCount;
  return true;
}

void FireLightsLumo::freeSamplerPools() {
  if (!samplerPools) return;
  for (int32_t i = 0; i < samplerPoolCount; ++i) {
    // Free-list entries live inside these blocks, so every sampler of the pool, handed out or
    // returned, is gone after this.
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
  // The sampler returned last is reused first; a new one is taken from the blocks only when the
  // free list is empty.
  if (e) {
    pool->freeHead = e->next;
  } else {
    e = pool->blocks.take();
    if (!e) return nullptr;
  }
  // Counting starts only once a sampler is in hand, so a null return needs no release.
  ++pool->inUse;
  e->next = nullptr;
  // A reused sampler still holds its last shade point's values. Position, owner and decay must be
  // set before gatherLights, which reads them.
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
  // The context must belong to the thread that took the sampler; otherwise the sampler would join
  // another thread's free list and upset both counts.
  SamplerPool* pool = poolFor(*this, context);
  if (!pool) return;  // the blocks still own it
  auto* e = static_cast<Element*>(static_cast<PointLightSampler*>(sampler));
  e->next = pool->freeHead;
  pool->freeHead = e;
  --pool->inUse;
}
