// The renderer's shading contexts and the per-thread state they come from: each render thread
// owns a pool of contexts in the stand-in heap, its thread render data and the light-select
// allocator of that thread.
// Thread contract: a ThreadState and its contexts belong to one render thread.
#pragma once
#include <lumo/AdaptiveLightSampler.h>
#include <lumo/LumoContext.h>
#include <lumo/SequenceData.h>
#include "RenderContextFace.h"
#include "ShadeResult.h"

namespace lumostub {

class Tracer;
struct ThreadState;

class RenderContext : public RenderContextFace {
 public:
  // The context for a new ray (the SDK face's spawn opens it): sample index -1 keeps this
  // context's.
  LumoUtils::LumoContext* open(int kind, const LumoUtils::simd::Color3f& weight, uint64_t rayFlags,
                               const LumoUtils::Vector& direction, int sampleIndex) override;
  LumoUtils::LumoContext* spawnAt(int kind, const LumoUtils::Vector& point,
                                  const LumoUtils::simd::Color3f& colour) override;
  void release() override;
  void setSurface(const LumoUtils::SurfaceRecord& surface, int mode) override;
  void computeLighting(LumoUtils::BRDFSampler& brdf, int mode) override;
  float getSample(int dimension) const override;
  // Only media the renderer made are entered.
  bool enterMedium(void* medium, int count, int flags) override;

  // Fresh state for a new ray (a camera ray when from is null, else spawned from it).
  void begin(RenderContext* from);

  ThreadState* thread = nullptr;
  Tracer* tracer = nullptr;
  // channels and channels2, and the tracer's sums of each along the ray.
  ShadeResult result1, result2, accum1, accum2;
  unsigned char* blocks = nullptr;  // the four channel blocks
  RenderContext* nextFree = nullptr;
  RenderContext* nextAll = nullptr;
  uint32_t spawnCount = 0;  // rays spawned from this path, for their keys
  LumoUtils::MediumStack mediumStore;  // what media points at
};

// The random numbers of one shade point: a pure function of the seed, the context's sample
// state and ray key, and how many were drawn since start.
class ContextRandom : public LumoUtils::RandomGenerator {
 public:
  void start(uint32_t seed, const LumoUtils::LumoContext& context);
  float getRandom() override;

 private:
  uint32_t key = 0;
  int sampleIndex = 0;
  int counters[LumoUtils::LumoContextFields::kCounters] = {0, 0, 0, 0};
  int drawn = 0;
};

struct ThreadState : LumoUtils::LightingResultsAllocator {
  ThreadState() {
    lightSampler.random = &random;
    sequence.random = &random;
    sequence.lightSampler = &lightSampler;
  }
  LumoUtils::simd::Color3f* newLightingResults() override;
  void freeLightingResults(LumoUtils::simd::Color3f* results) override;

  // A context from the pool (null when memory runs out); give it back with put.
  RenderContext* take() {
    RenderContext* c = freeList;
    if (!c) return takeNew();
    freeList = c->nextFree;
    c->nextFree = nullptr;
    return c;
  }
  void put(RenderContext* c) {
    c->nextFree = freeList;
    freeList = c;
  }
  // Frees every context of the pool.
  void freeAll();

  LumoUtils::ThreadRenderData data;
  // The sampling state of the thread's contexts: random numbers and light sampling.
  ContextRandom random;
  LumoUtils::AdaptiveLightSampler lightSampler;
  LumoUtils::SequenceData sequence;
  Tracer* tracer = nullptr;
  RenderContext* freeList = nullptr;
  RenderContext* all = nullptr;
  int64_t cameraRays = 0;
  int64_t shadowRays = 0;
  int64_t bsdfLent = 0;
  int64_t bsdfReturned = 0;
  int64_t lightSamplersLent = 0;
  int64_t lightSamplersReturned = 0;
  int64_t tracedRays = 0;  // traceContext calls
  bool outOfMemory = false;  // a context could not be had

 private:
  // A new context for the pool, in the stand-in heap.
  RenderContext* takeNew();
};

}  // namespace lumostub
