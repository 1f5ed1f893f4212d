// VolumeShaderLumo under the renderer's threads: the record each thread stores while it
// intersects is the one its shading finds, and no thread sees another's.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <lumo/LumoContext.h>
#include <lumostub/Renderer.h>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "Watchdog.h"
#include "WinThreadManager.h"
#include "lumo/RayData.h"

namespace {

using bindtest::TestLumoShader;
using bindtest::Vector;

// Hits its world box where the ray enters it, storing the entry and the thread in the ray's
// record; shading reads the record back and shades by the entry distance.
class RecordingShader : public TestLumoShader {
 public:
  std::atomic<int> stored{0}, found{0}, wrong{0};

  int intersect(LumoUtils::Ray& ray, void*, void*) override {
    LumoUtils::LumoContext* ctx = ray.context;
    ThreadRayData* slot = ctx ? rayDataSlot(*ctx) : nullptr;
    if (!slot) return 0;
    float t0;
    if (!bindtest::enterBox(worldBBox, ray, t0)) return 0;
    RayData rec;
    rec.march.t = t0;
    rec.illuminator.threadIndex = ctx->threadData->index;
    storeRayData(*slot, *ctx, rec);
    ++stored;
    ray.tHit = t0;
    ray.hitPrimitive = this;
    ray.hitObject = this;
    return 2;
  }

  void shade(LumoUtils::LumoContext& context) override {
    const ThreadRayData* slot = rayDataSlot(context);
    const RayData* rec = slot ? lookupRayData(*slot, context) : nullptr;
    if (!rec) {
      ++wrong;
      return;
    }
    ++found;
    if (rec->march.t != context.hit.distance ||
        rec->illuminator.threadIndex != context.threadData->index)
      ++wrong;
    const float g = rec->march.t * 0.1f;
    context.resultColor = LumoUtils::simd::Color3f(g, g, g, 0);
    context.resultTransparency = context.resultAlphaTransparency = LumoUtils::simd::Color3f(0.0f);
    context.resultAlpha = LumoUtils::simd::Color3f(1.0f);
  }
};

}  // namespace

TEST(VolumeShaderLumoThreads, EachThreadShadesFromTheRecordItStored) {
  soltest::withWatchdog([] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    for (int threads : {1, 6}) {
      SCOPED_TRACE(threads);
      RecordingShader sh;
      sh.setSize(4, 4, 4);
      bindtest::setGrid(sh, bindtest::scaling(1, Vector(2, 2, 2)), bindtest::scaling(1), false);
      sh.computeMotionBBox(false);
      lumostub::Renderer r;
      r.settings().imageWidth = r.settings().imageHeight = 24;
      r.settings().samplesPerPixel = 2;
      lumostub::CameraSetup cam;
      cam.position = Vector(0, -10, 0);
      cam.fov = 0.3f;
      r.setCamera(cam);
      ASSERT_TRUE(host::beginVolumeRender(sh, &r.core(), threads));
      r.addGenerator(&sh.geomGenerator);
      ASSERT_TRUE(r.render(tm, threads)) << r.lastError();
      EXPECT_GT(sh.stored.load(), 0);
      EXPECT_EQ(sh.found.load(), sh.stored.load());
      EXPECT_EQ(sh.wrong.load(), 0);
      // The face at y = -2 is 8 units from the camera along the view axis.
      EXPECT_NEAR(r.beauty().pixel(12, 12)[0], 0.8f, 0.01f);
      r.removeGenerator(&sh.geomGenerator);
      host::endVolumeRender(sh);
    }
    LumoUtils::destroyWinThreadManager(tm);
  });
}
