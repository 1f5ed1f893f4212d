// The previous build's shading pools: white BRDFs and fire-light samplers handed out of block
// sequences on the C heap, the free lists in front of them, a reset, blocks of one element when
// no number per block was set, the previous message of a block that cannot be had, and renders
// that such a block stops cleanly (a lent BSDF's, a fire light's sampler's).
#include <gtest/gtest.h>

#include <utility>
#include <new>
#include <string>
#include <vector>

#include <lumo/ExceptionMsg.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumostub/Renderer.h>

#include "BlockSequence.h"
#include "HeapFaults.h"
#include "lumo/FireLightsLumo.h"
#include "lumo/FireLightsSamplerPool.h"
#include "lumo/MyWhiteBRDF.h"
#include "lumo/ThreadBuffer.h"
#include "lumo/VolumeShaderLumo.h"
#include "sol_alloc.h"

namespace {

using LumoUtils::Vector;
using LumoUtils::simd::Color3f;
using BRDFElement = VolumeShaderLumo::ThreadBuffer::Element;
using SamplerElement = FireLightsLumo::SamplerPool::Element;

const char kPreviousMessage[] = "[_SequenceBlock] Could not allocate memory";

// The least context the pools can be called with. Its thread index chooses the pool: Context(1)
// draws from threadBuffers[1] or samplerPools[1].
struct Context : LumoUtils::LumoContext {
  LumoUtils::ThreadRenderData thread;
  explicit Context(int threadIndex = 0) {
    thread.index = threadIndex;
    // Points into this object, so the context has to stay where it was built.
    threadData = &thread;
  }
  LumoContext* spawn(int, const Color3f&, uint64_t, const Vector&) override { return nullptr; }
  LumoContext* spawnAt(int, const Vector&, const Color3f&) override { return nullptr; }
  void release() override {}
  void setSurface(const LumoUtils::SurfaceRecord&, int) override {}
  void computeLighting(LumoUtils::BRDFSampler&, int) override {}
  float getSample(int) const override { return 0.5f; }
};

// The thread buffers a render begin makes, on the C heap of this build.
bool makeThreadBuffers(VolumeShaderLumo& shader, LumoUtils::LumoCore* renderer, int threads) {
  // Comes first because the buffer pointer and count are overwritten below.
  shader.resetThreadBuffers();
  void* p = lumalloc(sizeof(VolumeShaderLumo::ThreadBuffer) * size_t(threads));
  if (!p) return false;
  auto* buffers = static_cast<VolumeShaderLumo::ThreadBuffer*>(p);
  // The block is raw memory, so each buffer is constructed in place before the shader gets to see
  // it.
  for (int i = 0; i < threads; ++i) new (buffers + i) VolumeShaderLumo::ThreadBuffer();
  shader.threadBuffers = buffers;
  shader.threadBufferCount = threads;
  shader.renderer = renderer;
  shader.rendererContext = renderer;
  return true;
}

// Supplies the two owner queries, which makes the class concrete. The owner object is just an
// address inside the test's own light.
class TestFireLights : public FireLightsLumo {
 public:
  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return &ownerObject; }
  int ownerObject = 0;
};

// An element of the white BRDF pool as a block constructs it.
void expectBRDFDefaults(const BRDFElement& e, const char* what) {
  SCOPED_TRACE(what);
  // newBSDF overwrites scatter but leaves scatterNoGI, so the 0.25 of the second can still be seen
  // on elements that were handed out.
  EXPECT_EQ(e.scatter, 0.25f);
  EXPECT_EQ(e.scatterNoGI, 0.25f);
  EXPECT_EQ(e.colour.r, 0.0f);
  EXPECT_EQ(e.colour.b, 0.0f);
  EXPECT_EQ(e.shadowSum.r, 0.0f);
  EXPECT_EQ(e.shadowTotal.g, 0.0f);
  EXPECT_EQ(e.samples, nullptr);
  EXPECT_EQ(e.frameObject, nullptr);
  EXPECT_EQ(e.accumulate, 0);
  EXPECT_EQ(e.next, nullptr);
}

// A point light sampler as a block constructs it.
void expectSamplerDefaults(const SamplerElement& e, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(e.candidates.count, 0);
  EXPECT_EQ(e.candidates.step, 100);
  EXPECT_EQ(e.candidates.items, nullptr);
  // newLightSampler replaces this 2 with the light's own decay, which is why the sampler test sets
  // that to 1.
  EXPECT_EQ(e.decay, 2);
  EXPECT_EQ(e.owner, nullptr);
  EXPECT_EQ(e.chosen, nullptr);
  EXPECT_EQ(e.next, nullptr);
}

template <class E>
int64_t blockBytes(int32_t n) {
  // A block is charged for all its n elements plus a fixed 32 bytes, however few are taken. The
  // factors are widened first so that the product is computed in 64 bits.
  return int64_t(n) * int64_t(sizeof(E)) + 32;
}

}  // namespace

TEST(PrevPools, WhiteBRDFsComeFromASequenceOfBlocksOfTen) {
  VolumeShaderLumo sh;
  LumoUtils::LumoCore core;
  // Two buffers are made but only thread 1 is used, so that buffer 0 can show at the end that it
  // was left alone.
  ASSERT_TRUE(makeThreadBuffers(sh, &core, 2));
  Context ctx(1);
  ctx.color = Color3f(0.2f, 0.4f, 0.6f, 9.0f);
  sh.renderParams.noscatter = 0;
  VolumeShaderLumo::ThreadBuffer& tb = sh.threadBuffers[1];
  EXPECT_EQ(tb.pool.numberPerBlock, 10);

  std::vector<LumoUtils::BSDFSampler*> taken;
  for (int i = 0; i < 10; ++i) taken.push_back(sh.newBSDF(ctx));
  ASSERT_NE(tb.pool.first, nullptr);
  EXPECT_EQ(tb.pool.first->next, nullptr);
  taken.push_back(sh.newBSDF(ctx));  // the eleventh starts a second block after the first
  auto* second = tb.pool.first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->previous, tb.pool.first);
  EXPECT_EQ(tb.pool.current, second);
  EXPECT_EQ(second->used, 1);
  EXPECT_EQ(second->capacity, 10);
  EXPECT_EQ(tb.pool.count, 11);
  // Eleven elements are taken but twenty are charged, since bytes grow by whole blocks.
  EXPECT_EQ(tb.pool.bytes, 2 * blockBytes<BRDFElement>(10));
  EXPECT_EQ(tb.inUse, 11);
  EXPECT_EQ(taken[10], static_cast<LumoUtils::BSDFSampler*>(&second->elements[0]));
  // Starts at 1 because element 0 has already been handed out and filled. The other nine show what
  // construction alone leaves.
  for (int i = 1; i < 10; ++i) expectBRDFDefaults(second->elements[i], "second block");
  for (auto* b : taken) {
    auto* e = static_cast<VolumeShaderLumo::MyWhiteBRDF2*>(b);
    EXPECT_EQ(e->colour.r, 0.2f);
    EXPECT_EQ(e->colour.a, 0.6f);  // blue repeated
    EXPECT_EQ(e->scatter, 1.0f);   // noscatter 0
    EXPECT_EQ(e->scatterNoGI, 0.25f);
    EXPECT_EQ(e->frameObject, &core);
  }

  sh.deleteBSDF(ctx, taken[3]);
  sh.deleteBSDF(ctx, taken[7]);
  EXPECT_EQ(tb.inUse, 9);
  EXPECT_EQ(sh.newBSDF(ctx), taken[7]);  // the free list first, last in first out
  EXPECT_EQ(sh.newBSDF(ctx), taken[3]);
  // The pool counts elements taken from blocks, so it stays at 11 while inUse goes from 11 to 9
  // and back.
  EXPECT_EQ(tb.pool.count, 11);
  EXPECT_EQ(tb.inUse, 11);
  EXPECT_EQ(sh.threadBuffers[0].pool.count, 0);

  // The elements in taken go with their blocks, so none of those pointers may be used from here
  // on.
  tb.reset();
  EXPECT_EQ(tb.pool.first, nullptr);
  EXPECT_EQ(tb.pool.bytes, 0);
  EXPECT_EQ(tb.inUse, 0);
  LumoUtils::BSDFSampler* again = sh.newBSDF(ctx);
  ASSERT_NE(tb.pool.first, nullptr);
  EXPECT_EQ(again, static_cast<LumoUtils::BSDFSampler*>(&tb.pool.first->elements[0]));
  EXPECT_EQ(tb.pool.count, 1);
  EXPECT_EQ(tb.pool.bytes, blockBytes<BRDFElement>(10));
  // core is declared after sh and so is destroyed first; the buffers are released while both still
  // exist.
  sh.resetThreadBuffers();
}

TEST(PrevPools, FireLightSamplersComeFromASequenceOfBlocksOfTen) {
  TestFireLights fl;
  // 7 and 1 are values a newly built sampler would not show for decay, which starts at 2, so
  // finding them below proves they were copied from the light.
  fl.rendererSampleArg = 7;
  fl.decay = 1;
  ASSERT_TRUE(fl.makeSamplerPools(2));
  Context ctx(1);
  ctx.hitPoint = Vector(0.5f, 0, 0);
  FireLightsLumo::SamplerPool& p = fl.samplerPools[1];
  EXPECT_EQ(p.blocks.numberPerBlock, 10);

  std::vector<LumoUtils::LightSampler*> taken;
  for (int i = 0; i < 11; ++i) taken.push_back(fl.newLightSampler(ctx, 0, nullptr));
  ASSERT_NE(p.blocks.first, nullptr);
  auto* second = p.blocks.first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->previous, p.blocks.first);
  EXPECT_EQ(p.blocks.current, second);
  EXPECT_EQ(p.blocks.count, 11);
  EXPECT_EQ(p.blocks.bytes, 2 * blockBytes<SamplerElement>(10));
  EXPECT_EQ(p.inUse, 11);
  EXPECT_EQ(taken[10], static_cast<LumoUtils::LightSampler*>(&second->elements[0]));
  // Again element 0 is left out, as newLightSampler has already set its owner, position and decay.
  for (int i = 1; i < 10; ++i) expectSamplerDefaults(second->elements[i], "second block");
  for (auto* t : taken) {
    auto* s = static_cast<FireLightsLumo::PointLightSampler*>(t);
    EXPECT_EQ(s->sampleCount, 7);
    EXPECT_EQ(s->position.x, 0.5f);
    EXPECT_EQ(s->owner, &fl);
    EXPECT_EQ(s->decay, 1);
    EXPECT_EQ(s->chosen, nullptr);
    EXPECT_EQ(s->candidates.count, 0);  // no lights
  }

  fl.releaseLightSampler(ctx, taken[2]);
  fl.releaseLightSampler(ctx, taken[9]);
  // Two of the eleven were returned, leaving nine. The next two requests take them back, newest
  // first, without drawing on the blocks.
  EXPECT_EQ(p.inUse, 9);
  EXPECT_EQ(fl.newLightSampler(ctx, 0, nullptr), taken[9]);
  EXPECT_EQ(fl.newLightSampler(ctx, 0, nullptr), taken[2]);
  EXPECT_EQ(p.blocks.count, 11);
  EXPECT_EQ(fl.samplerPools[0].blocks.count, 0);

  // The reference p may refer to the old records after this call, so the checks below go through
  // fl.samplerPools again.
  ASSERT_TRUE(fl.makeSamplerPools(2));  // the records made again
  Context c0(0);
  LumoUtils::LightSampler* again = fl.newLightSampler(c0, 0, nullptr);
  ASSERT_NE(fl.samplerPools[0].blocks.first, nullptr);
  EXPECT_EQ(again, static_cast<LumoUtils::LightSampler*>(&fl.samplerPools[0].blocks.first->elements[0]));
  EXPECT_EQ(fl.samplerPools[0].blocks.count, 1);
}

TEST(PrevPools, NoNumberPerBlockMakesBlocksOfOne) {
  // Zero and a negative number are both treated as one element per block, so the second take
  // already needs a second block.
  for (int32_t n : {0, -3}) {
    SCOPED_TRACE(n);
    LumoUtils::BlockSequence<BRDFElement> s(n);
    BRDFElement* a = s.take();
    BRDFElement* b = s.take();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    expectBRDFDefaults(*a, "first");
    expectBRDFDefaults(*b, "second");
    EXPECT_EQ(s.first->capacity, 1);
    EXPECT_EQ(s.first->next, s.current);
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.bytes, 2 * blockBytes<BRDFElement>(1));

    VolumeShaderLumo sh;
    ASSERT_TRUE(makeThreadBuffers(sh, nullptr, 1));
    // Set after the buffer is constructed and before the first request, so it replaces the 10 that
    // construction gave and governs the first block.
    sh.threadBuffers[0].pool.numberPerBlock = n;
    Context ctx;
    auto* e = static_cast<VolumeShaderLumo::MyWhiteBRDF2*>(sh.newBSDF(ctx));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->scatterNoGI, 0.25f);
    EXPECT_NE(sh.newBSDF(ctx), e);
    EXPECT_EQ(sh.threadBuffers[0].pool.count, 2);
    sh.resetThreadBuffers();
  }
}

// Both pools have to pass the exception on to the caller and stay as empty as before, so that the
// next round and the final requests start from a clean state.
TEST(PrevPools, ABlockThatCannotBeHadThrowsThePreviousMessage) {
  VolumeShaderLumo sh;
  ASSERT_TRUE(makeThreadBuffers(sh, nullptr, 1));
  TestFireLights fl;
  ASSERT_TRUE(fl.makeSamplerPools(1));
  Context ctx;
  for (int nth : {1, 2}) {  // the block header, then its elements
    SCOPED_TRACE(nth);
    std::string bsdf, sampler;
    SOLUtils::failNthHeapAllocation(nth);
    try {
      sh.newBSDF(ctx);
    } catch (const LumoUtils::ExceptionMsg& e) {
      bsdf = e.message();
    }
    // Armed again so that the count starts anew and hits the sampler pool's own header or
    // elements.
    SOLUtils::failNthHeapAllocation(nth);
    try {
      fl.newLightSampler(ctx, 0, nullptr);
    } catch (const LumoUtils::ExceptionMsg& e) {
      sampler = e.message();
    }
    // Zero switches the injection off before the checks, which may allocate themselves.
    SOLUtils::failNthHeapAllocation(0);
    EXPECT_EQ(bsdf, kPreviousMessage);
    EXPECT_EQ(sampler, kPreviousMessage);
    EXPECT_EQ(sh.threadBuffers[0].pool.first, nullptr);
    EXPECT_EQ(sh.threadBuffers[0].pool.count, 0);
    EXPECT_EQ(fl.samplerPools[0].blocks.first, nullptr);
    // The number in use may rise only once a sampler has really been obtained.
    EXPECT_EQ(fl.samplerPools[0].inUse, 0);
  }
  // After two failed attempts each, both pools still hand out elements.
  EXPECT_NE(sh.newBSDF(ctx), nullptr);
  EXPECT_NE(fl.newLightSampler(ctx, 0, nullptr), nullptr);
  sh.resetThreadBuffers();
}

namespace {

// A diffuse box that the camera rays hit; its hits are shaded white and opaque.
class DiffuseBox : public VolumeShaderLumo {
 public:
  // Clips the ray against the three pairs of box faces and keeps the interval common to all. From
  // (0,-10,0) along (0,1,0) the y faces at -2 and 2 give 8 and 12, so the hit is at 8.
  int intersect(LumoUtils::Ray& ray, void*, void*) override {
    const float* lo = &worldBBox.pmin.x;
    const float* hi = &worldBBox.pmax.x;
    const float* o = &ray.origin.x;
    const float* d = &ray.direction.x;
    // Ending the interval at the current hit keeps this box from replacing something nearer.
    float t0 = ray.tMin, t1 = ray.tMax < ray.tHit ? ray.tMax : ray.tHit;
    for (int a = 0; a < 3; ++a) {
      // A zero component gives an infinite inverse. With the origin strictly between the two faces
      // the bounds become minus and plus infinity, once ordered, and that axis does not narrow the
      // interval.
      const float inv = 1.0f / d[a];
      float n = (lo[a] - o[a]) * inv, f = (hi[a] - o[a]) * inv;
      if (n > f) std::swap(n, f);
      if (n > t0) t0 = n;
      if (f < t1) t1 = f;
    }
    // An empty interval is a miss. So is an entry no later than tMin, which means that a ray
    // starting inside the box does not hit it.
    if (!(t0 <= t1) || t0 <= ray.tMin) return 0;
    ray.tHit = t0;
    ray.hitPrimitive = this;
    ray.hitObject = this;
    return 2;
  }
  // Sets the result directly, so the picture does not depend on lights or volume data.
  void shade(LumoUtils::LumoContext& context) override {
    context.resultColor = Color3f(1.0f);
    context.resultTransparency = context.resultAlphaTransparency = Color3f(0.0f);
    context.resultAlpha = Color3f(1.0f);
  }
};

}  // namespace

TEST(PrevPools, ABlockThatCannotBeHadStopsTheRenderCleanly) {
  DiffuseBox box;
  box.flags |= VolumeFlag::kDiffuse;
  box.worldBBox.pmin = Vector(-2, -2, -2);
  box.worldBBox.pmax = Vector(2, 2, 2);
  lumostub::Renderer r;
  r.settings().imageWidth = r.settings().imageHeight = 16;
  lumostub::CameraSetup cam;
  cam.position = Vector(0, -10, 0);
  cam.fov = 0.3f;
  r.setCamera(cam);
  ASSERT_TRUE(makeThreadBuffers(box, &r.core(), 1));
  r.addGenerator(&box.geomGenerator);
  // A render that succeeds comes first, to show that the box really lends BSDFs and gets every one
  // back. Without it the failure below could pass for another reason.
  ASSERT_TRUE(r.render(nullptr, 1)) << r.lastError();
  EXPECT_GT(r.stats().bsdfLent, 0);
  EXPECT_EQ(r.stats().bsdfReturned, r.stats().bsdfLent);

  // The elements returned by the first render would serve the second from the free list with no
  // heap allocation. New buffers force a first block, which the injected failure can hit.
  box.resetThreadBuffers();
  ASSERT_TRUE(makeThreadBuffers(box, &r.core(), 1));
  SOLUtils::failNthHeapAllocation(2);  // the first block's elements
  // The exception does not leave render: it comes back as false, with its message in lastError.
  EXPECT_FALSE(r.render(nullptr, 1));
  SOLUtils::failNthHeapAllocation(0);
  EXPECT_NE(std::string(r.lastError()).find(kPreviousMessage), std::string::npos) << r.lastError();
  EXPECT_EQ(box.threadBuffers[0].pool.first, nullptr);
  // The generator is a member of box, so it is taken out of the renderer before the box's buffers
  // are released.
  r.removeGenerator(&box.geomGenerator);
  box.resetThreadBuffers();
}

TEST(PrevPools, ASamplerBlockThatCannotBeHadStopsTheRenderCleanly) {
  TestFireLights fl;
  ASSERT_TRUE(fl.makeSamplerPools(1));
  lumostub::Renderer r;
  r.settings().imageWidth = r.settings().imageHeight = 8;
  r.setGroundPlane(lumostub::GroundPlane{true, 0, Color3f(1, 1, 1, 1)});
  lumostub::CameraSetup cam;
  cam.position = Vector(0, 0, 10);
  cam.target = Vector(0, 0, 0);
  // The camera looks straight down the z axis at the plane, so up must lie along another axis.
  cam.up = Vector(0, 1, 0);
  r.setCamera(cam);
  r.addLight(&fl);
  r.setLightSamplers(true);
  ASSERT_TRUE(r.render(nullptr, 1)) << r.lastError();
  // The 8 by 8 image has 64 pixels and each sees the plane once.
  EXPECT_EQ(r.stats().lightSamplersLent, 64);  // one per lit plane point
  EXPECT_EQ(r.stats().lightSamplersReturned, 64);
  EXPECT_EQ(fl.samplerPools[0].inUse, 0);
  // Each sampler is returned before the next is requested, so a single element serves all 64
  // points.
  EXPECT_EQ(fl.samplerPools[0].blocks.count, 1);  // reused from the free list

  // Made anew for the same reason as in the box test: the sampler on the free list would be reused
  // and no block would be requested.
  ASSERT_TRUE(fl.makeSamplerPools(1));
  SOLUtils::failNthHeapAllocation(2);  // the first block's samplers
  EXPECT_FALSE(r.render(nullptr, 1));
  SOLUtils::failNthHeapAllocation(0);
  EXPECT_NE(std::string(r.lastError()).find(kPreviousMessage), std::string::npos) << r.lastError();
  EXPECT_EQ(fl.samplerPools[0].blocks.first, nullptr);
  EXPECT_EQ(fl.samplerPools[0].inUse, 0);
}
