// The BSDFs the renderer asks the volume primitive for: pooled white BRDFs from the calling
// thread's buffer, given back to its free list.
#include <lumo/LumoContext.h>

#include "lumo/MyWhiteBRDF.h"
#include "lumo/ThreadBuffer.h"
#include "lumo/VolumeShaderLumo.h"

namespace {
using Element = LumoUtils::PoolElement<VolumeShaderLumo::MyWhiteBRDF2>;

// The buffer of the context's render thread; null without buffers or for an index outside them.
VolumeShaderLumo::ThreadBuffer* bufferOf(VolumeShaderLumo& shader, const LumoUtils::LumoContext& context) {
  if (!shader.threadBuffers || !context.threadData) return nullptr;
  const int i = context.threadData->index;
  return i >= 0 && i < shader.threadBufferCount ? &shader.threadBuffers[i] : nullptr;
}
// The element lent out: off the free list, with the context's colour (its blue repeated as the
// fourth lane), the scatter switch and the shader's frame object.
LumoUtils::BSDFSampler* lend(Element* e, const VolumeShaderLumo& shader,
                             const LumoUtils::LumoContext& context) {
  e->next = nullptr;
  e->colour = LumoUtils::simd::Color3f(context.color.r, context.color.g, context.color.b, context.color.b);
  e->scatter = shader.renderParams.noscatter == 0 ? 1.0f : 0.0f;
  e->frameObject = shader.rendererContext;
  return static_cast<LumoUtils::BSDFSampler*>(e);
}

// Once the free list is empty: a new element from the pool's blocks, or null. Out of line, so
// the free-list path stays a leaf.
[[gnu::noinline]] LumoUtils::BSDFSampler* lendFromPool(VolumeShaderLumo::ThreadBuffer& tb,
                                                       const VolumeShaderLumo& shader,
                                                       const LumoUtils::LumoContext& context) {
  Element* e = tb.pool.take();
  return e ? lend(e, shader, context) : nullptr;
}
}  // namespace

LumoUtils::BSDFSampler* VolumeShaderLumo::newBSDF(LumoUtils::LumoContext& context) {
  ThreadBuffer* tb = bufferOf(*this, context);
  if (!tb) return nullptr;
  tb->inUse += 1;
  Element* e = tb->freeHead;
  if (!e) return lendFromPool(*tb, *this, context);
  tb->freeHead = e->next;
  return lend(e, *this, context);
}

void VolumeShaderLumo::deleteBSDF(LumoUtils::LumoContext& context, LumoUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  ThreadBuffer* tb = bufferOf(*this, context);
  if (!tb) return;
  Element* e = static_cast<Element*>(static_cast<MyWhiteBRDF2*>(bsdf));
  e->next = tb->freeHead;
  tb->freeHead = e;
  tb->inUse -= 1;
}
