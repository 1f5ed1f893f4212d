// The white BRDF pools under the renderer's threads: every loan comes back to the buffer of the
// thread that took it, and a block that cannot be had stops the render with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <lumo/LumoContext.h>
#include <lumo/lumalloc.h>
#include <lumostub/Renderer.h>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "Watchdog.h"
#include "WinThreadManager.h"
#include "lumo/MyWhiteBRDF.h"
#include "lumo/ThreadBuffer.h"

namespace {

using bindtest::TestLumoShader;
using bindtest::Vector;

// A diffuse box that the camera rays hit; its hits are shaded white and opaque.
class DiffuseBox : public TestLumoShader {
 public:
  // A miss returns 0 and leaves the ray's hit fields as they were. On a hit, `enterBox` supplies
  // the entry distance in `t0`, and the ray records this box as both primitive and object.
  int intersect(LumoUtils::Ray& ray, void*, void*) override {
    float t0;
    if (!bindtest::enterBox(worldBBox, ray, t0)) return 0;
    ray.tHit = t0;
    ray.hitPrimitive = this;
    ray.hitObject = this;
    return 2;
  }
  void shade(LumoUtils::LumoContext& context) override {
    context.resultColor = LumoUtils::simd::Color3f(1.0f);
    context.resultTransparency = context.resultAlphaTransparency = LumoUtils::simd::Color3f(0.0f);
    context.resultAlpha = LumoUtils::simd::Color3f(1.0f);
  }
};

// The renderer is declared after the box, so it is destroyed first and the box outlives it.
struct Scene {
  DiffuseBox box;
  lumostub::Renderer r;
  Scene() {
    box.setSize(4, 4, 4);
    box.flags |= VolumeFlag::kDiffuse;
    bindtest::setGrid(box, bindtest::scaling(1, Vector(2, 2, 2)), bindtest::scaling(1), false);
    // `intersect` tests rays against `worldBBox`, so the size and grid are set before the bounds
    // are computed.
    box.computeMotionBBox(false);
    r.settings().imageWidth = r.settings().imageHeight = 32;
    r.settings().samplesPerPixel = 2;
    lumostub::CameraSetup cam;
    cam.position = Vector(0, -10, 0);
    cam.fov = 0.3f;
    r.setCamera(cam);
  }
};

}  // namespace

TEST(WhiteBRDFPoolThreads, LoansReturnToTheThreadThatTookThem) {
  soltest::withWatchdog([] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    Scene s;
    // The 6 here matches the thread count given to `render` and the number of thread buffers
    // checked below.
    ASSERT_TRUE(host::beginVolumeRender(s.box, &s.r.core(), 6));
    s.r.addGenerator(&s.box.geomGenerator);
    ASSERT_TRUE(s.r.render(tm, 6)) << s.r.lastError();
    const lumostub::RenderStats st = s.r.stats();
    EXPECT_GT(st.bsdfLent, 0);
    EXPECT_EQ(st.bsdfReturned, st.bsdfLent);
    int64_t taken = 0;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(s.box.threadBuffers[i].inUse, 0) << i;
      taken += s.box.threadBuffers[i].pool.taken;
      // A loan returned before the next is taken lets one element serve a whole thread, so a count
      // of 2 would mean overlapping loans or no reuse.
      EXPECT_LE(s.box.threadBuffers[i].pool.taken, 1) << i;  // one at a time, reused
    }
    // Zero passes the per-thread bound, so the sum shows that the pools were used at all.
    EXPECT_GT(taken, 0);
    s.r.removeGenerator(&s.box.geomGenerator);
    host::endVolumeRender(s.box);
    s.box.resetThreadBuffers();
    LumoUtils::destroyWinThreadManager(tm);
  });
}

TEST(WhiteBRDFPoolThreads, ManyThreadsOnTheirOwnBuffers) {
  soltest::withWatchdog([] {
    TestLumoShader sh;
    LumoUtils::LumoCore core;
    ASSERT_TRUE(host::beginVolumeRender(sh, &core, 8));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&sh, t] {
        bindtest::StubContext ctx(t);
        std::vector<LumoUtils::BSDFSampler*> held;
        for (int round = 0; round < 200; ++round) {
          // Each round borrows 1 to 25 more, staggered by thread: thread 0 in round 49 adds 25 to
          // the 6 still held, reaching 31.
          for (int k = 0; k < 1 + (round + t) % 25; ++k) held.push_back(sh.newBSDF(ctx));
          // The newest loans go back first, leaving at most `round % 7` held into the next round.
          while (held.size() > size_t(round % 7)) {
            sh.deleteBSDF(ctx, held.back());
            held.pop_back();
          }
        }
        // Round 199 leaves 199 % 7 = 3 loans, which must go back before `inUse` can be 0.
        for (auto* b : held) sh.deleteBSDF(ctx, b);
      });
    // The joins come first so that no thread is still changing the counters read below.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(sh.threadBuffers[t].inUse, 0) << t;
    host::endVolumeRender(sh);
    sh.resetThreadBuffers();
  });
}

TEST(WhiteBRDFPoolThreads, ABlockThatCannotBeHadStopsTheRenderCleanly) {
  soltest::withWatchdog([] {
    // Counted before the scene exists and compared after its scope closes, so everything the scene
    // allocates must be released in between.
    const int64_t live = lumostub::liveBlocks();
    {
      Scene s;
      ASSERT_TRUE(host::beginVolumeRender(s.box, &s.r.core(), 1));
      s.r.addGenerator(&s.box.geomGenerator);
      // Set only after the render has begun, so that setup allocates normally.
      lumostub::failAllocationsFrom(10 * sizeof(LumoUtils::PoolElement<VolumeShaderLumo::MyWhiteBRDF2>));
      // A non-fatal check, so the hooks are reset even if the render unexpectedly succeeds.
      EXPECT_FALSE(s.r.render(nullptr, 1));
      lumostub::resetAllocationHooks();
      EXPECT_NE(std::string(s.r.lastError()).find("[SequenceDetail::Block] Could not allocate memory"),
                std::string::npos)
          << s.r.lastError();
      s.r.removeGenerator(&s.box.geomGenerator);
      host::endVolumeRender(s.box);
      s.box.resetThreadBuffers();
    }
    EXPECT_EQ(lumostub::liveBlocks(), live);
  });
}
