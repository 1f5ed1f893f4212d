// RenderContext: spawning, releasing, surfaces, lighting and sampling of the renderer's
// contexts; ThreadState: their pool and the light-select arrays of the thread.
#include "RenderContext.h"
#include <cstring>
#include <new>
#include <lumo/VectorMath.h>
#include <lumostub/RenderHeap.h>
#include <lumostub/Renderer.h>
#include "Tracer.h"

namespace lumostub {

using LumoUtils::simd::Color3f;
using LumoUtils::LumoContext;
using LumoUtils::Vector;

namespace {
// Keeps zero out of the keys, replacing it with a fixed value.
uint32_t nonzeroKey(uint32_t k) { return k ? k : 0x9E3779B9u; }
// For one parent key, different n give different hashes before nonzeroKey, since each step is
// reversible in 32 bits.
uint32_t spawnKey(uint32_t parent, uint32_t n) {
  uint32_t h = parent ^ (n * 0x85EBCA6Bu);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return nonzeroKey(h);
}
// The fields of a fresh context, copied over a context that begins a ray.
const LumoUtils::LumoContextFields kFreshFields{};

RenderContext* pathRoot(RenderContext* c) {
  while (c->previous) c = static_cast<RenderContext*>(c->previous);
  return c;
}
}  // namespace

void RenderContext::begin(RenderContext* from) {
  // Resets only the base part. The thread, tracer and blocks that takeNew set survive, and the
  // lines below rely on them.
  static_cast<LumoUtils::LumoContextFields&>(*this) = kFreshFields;
  spawnCount = 0;
  core = &tracer->core;
  rayServer = tracer;
  threadData = &thread->data;
  sequence = &thread->sequence;
  lightSelect.allocator = thread;
  // Without render channels the four results are out of reach (channels stays null).
  if (tracer->layout.hasChannels) {
    const LumoUtils::ChannelLayout* layout = &tracer->layout;
    ShadeResult* all[4] = {&result1, &result2, &accum1, &accum2};
    for (int i = 0; i < 4; ++i) {
      all[i]->layout = layout;
      // Each result gets its own quarter of the allocation made in takeNew: with a block size of
      // 256 the offsets are 0, 256, 512 and 768.
      all[i]->channelData = blocks + size_t(i) * layout->blockSize;
      all[i]->flags = 0;
      all[i]->reset(0);
    }
    channels = &result1;
    channels2 = &result2;
  }
  tMax = tracer->core.maxRayDistance();
  const LumoUtils::CameraParams& cam = tracer->core.camera;
  viewDirection = cam.axes[2];
  cameraRight[0] = cam.axes[0];
  cameraUp[0] = cam.axes[1];
  media = &mediumStore;
  // An empty stack: its entries count only up to count.
  mediumStore.counter = mediumStore.count = 0;
  if (!from) {
    // A camera ray starts inside the global media; the fresh fields give it no time values,
    // no light tables and no light-select summary.
    for (LumoUtils::Medium* m : tracer->globalMedia.media) mediumStore.enter(m, 1);
    return;
  }
  timeValues[0] = from->timeValues[0];
  timeValues[1] = from->timeValues[1];
  lightTables = from->lightTables;
  lightTableCount = from->lightTableCount;
  previous = parent = from;
  rayFlags = 0;
  passValue = from->passValue;
  traceDepth = from->traceDepth + 1;
  giDepth = from->giDepth;
  motionTime = from->motionTime;
  index64 = from->index64;
  sampleIndex = from->sampleIndex;
  std::memcpy(sampleCounters, from->sampleCounters, sizeof sampleCounters);
  RenderContext* root = pathRoot(from);
  // The counter lives in the path's root, so each spawn along the path gets its own number, even
  // among children of different parents.
  rayKey = spawnKey(root->rayKey, ++root->spawnCount);
  colorWeight = from->colorWeight;
  lightSelect.enabled = from->lightSelect.enabled;
  lightSelectFilter = from->lightSelectFilter;
  // The new ray starts where the parent hit; spawnAt overwrites these points afterwards.
  startPoint = rayOrigin = hitPoint = from->hitPoint;
  normal = geometricNormal = from->normal;
  // Copied by value, so media entered by the child do not change the parent's stack. The copy
  // brings the parent's counter along, hence the reset after it.
  if (from->media) mediumStore = *from->media;
  mediumStore.counter = 0;
}

LumoContext* RenderContext::open(int kind, const Color3f& weight, uint64_t flags,
                                  const Vector& direction, int sample) {
  (void)kind;
  RenderContext* c = thread->take();
  // Null when no context could be allocated; callers have to check for it.
  if (!c) return nullptr;
  c->begin(this);
  c->rayWeight = weight;
  c->rayFlags = flags;
  c->rayDirection = direction;
  c->unitDirection = LumoUtils::normalize(direction);
  // A negative sample keeps the index begin copied from the parent; 0 is a valid index.
  if (sample >= 0) c->sampleIndex = sample;
  // Only GI rays deepen the count: from a parent at 1 the child gets 2, while other rays keep the
  // 1 from begin.
  if (flags & LumoUtils::kRayGI) c->giDepth = giDepth + 1;
  return c;
}

LumoContext* RenderContext::spawnAt(int kind, const Vector& point, const Color3f& colour) {
  RenderContext* c = static_cast<RenderContext*>(open(kind, rayWeight, rayFlags, rayDirection, -1));
  if (!c) return nullptr;
  c->startPoint = c->rayOrigin = c->hitPoint = point;
  c->color = colour;
  return c;
}

void RenderContext::release() {
  // Must precede put, after which the thread may hand this context out again. The caller must not
  // touch it after release.
  lightSelect.release();
  thread->put(this);
}

void RenderContext::setSurface(const LumoUtils::SurfaceRecord& s, int mode) {
  (void)mode;
  hit.primitive = nullptr;
  hit.shadeable = s.shadeable;
  hit.shadeInstance = s.shadeInstance;
  hit.shadeData = s.shadeData;
  hit.instanceData = s.instanceData;
  hit.point = hitPoint = s.point;
  // The record's one normal serves as both shading and geometric normal.
  normal = geometricNormal = hit.normal = hit.geometricNormal = s.normal;
}

void RenderContext::computeLighting(LumoUtils::BRDFSampler& brdf, int mode) {
  (void)mode;
  tracer->light(*this, brdf);
}

float RenderContext::getSample(int dimension) const {
  return samplerValue(tracer->core.settings.seed, sampleIndex, sampleCounters, dimension);
}

void ContextRandom::start(uint32_t seed, const LumoContext& context) {
  // Mixes in the ray's key, so rays of one pixel sample draw from different keys. Index and
  // counters are copied, so the generator keeps no reference to the context.
  key = seed ^ (context.rayKey * 0x9E3779B9u);
  sampleIndex = context.sampleIndex;
  std::memcpy(counters, context.sampleCounters, sizeof counters);
  drawn = 0;
}

float ContextRandom::getRandom() {
  // Dimensions of their own, apart from the pixel's and the BRDFs'.
  return samplerValue(key, sampleIndex, counters, (1 << 21) + drawn++);
}

bool RenderContext::enterMedium(void* medium, int count, int flags) {
  (void)flags;
  LumoUtils::Medium* m = tracer->findMedium(medium);
  // Fails for a medium the tracer does not find, a missing stack or a count below 1; otherwise the
  // stack decides.
  return m && media && count > 0 && media->enter(m, count);
}

Color3f* ThreadState::newLightingResults() {
  // Raw memory for kChannels colours: no constructor runs, so the values must be written before
  // they are read. Give it back through freeLightingResults.
  return static_cast<Color3f*>(renderAlloc(sizeof(Color3f) * LumoUtils::LightingResult::kChannels));
}

void ThreadState::freeLightingResults(Color3f* results) { renderFree(results); }

RenderContext* ThreadState::takeNew() {
  void* mem = renderAlloc(sizeof(RenderContext));
  if (!mem) {
    outOfMemory = true;
    return nullptr;
  }
  const size_t blockSize = tracer->layout.hasChannels ? tracer->layout.blockSize : 0;
  unsigned char* blocks = nullptr;
  // Both allocations come before the construction, so a failure here only has to free raw memory.
  // outOfMemory stays set to tell that a context was refused.
  if (blockSize && !(blocks = static_cast<unsigned char*>(renderAlloc(4 * blockSize)))) {
    outOfMemory = true;
    renderFree(mem);
    return nullptr;
  }
  RenderContext* c = new (mem) RenderContext;
  c->thread = this;
  c->tracer = tracer;
  c->blocks = blocks;
  // Links the context into the list of everything allocated, which freeAll walks whether or not
  // the context was released.
  c->nextAll = all;
  all = c;
  return c;
}

void ThreadState::freeAll() {
  for (RenderContext* c = all; c;) {
    // Read before the context is destroyed, as the link lives inside it. No context of this thread
    // may be in use by now.
    RenderContext* next = c->nextAll;
    c->lightSelect.release();
    renderFree(c->blocks);
    // Placement new needs an explicit destructor call before the memory goes back to the render
    // heap.
    c->~RenderContext();
    renderFree(c);
    c = next;
  }
  all = freeList = nullptr;
}

}  // namespace lumostub
