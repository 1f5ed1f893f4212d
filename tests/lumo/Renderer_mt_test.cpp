// The renderer on real threads: the same bytes on two runs and with one or many threads.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <lumostub/RenderHeap.h>
#include <lumostub/Renderer.h>
#include "SceneHelpers.h"
#include "TestPrimitives.h"
#include "Watchdog.h"
#include "WinThreadManager.h"

using namespace lumotest;
using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

namespace {
struct Pictures {
  std::vector<float> beauty, element;
};

// The scene is built afresh on each call, so two runs share nothing here but the thread manager.
// The cards are declared before the renderer, which is given their addresses: locals end in
// reverse order, so the cards outlive it.
Pictures renderScene(LumoUtils::ThreadManager* tm, int threads) {
  Card glass(Vector(-1.5f, -1, -0.5f), Vector(0.5f, -0.9f, 2));
  glass.color = Color3f(0.05f, 0.1f, 0.0f);
  glass.transparency = Color3f(0.6f, 0.5f, 0.9f);
  glass.channelId = 129;
  glass.channelValue = LumoUtils::Color(1, 0.5f, 0.25f);
  Card wall(Vector(0, 1, -1), Vector(2, 1.2f, 1.5f));
  wall.color = Color3f(0.3f, 0.3f, 0.3f);
  wall.typeId = 0x4F5A2931u;
  lumostub::Renderer r;
  setSize(r, 48, 32, 4);
  r.settings().seed = 1234;
  lumostub::CameraSetup cam;
  cam.position = Vector(1, -8, 3);
  cam.target = Vector(0, 0, 0);
  cam.fov = 0.9f;
  r.setCamera(cam);
  r.setGroundPlane(lumostub::GroundPlane{true, -1, Color3f(0.7f, 0.6f, 0.5f)});
  r.addLight(lumostub::PointLight{Vector(-2, -3, 6), Color3f(1, 0.9f, 0.8f), 60});
  r.addLight(lumostub::DistantLight{Vector(0.3f, 0.2f, -1), Color3f(0.2f, 0.2f, 0.3f), 1});
  r.addRenderElement(129, "glass");
  r.addGenerator(&glass);
  r.addGenerator(&wall);
  EXPECT_TRUE(r.render(tm, threads)) << r.lastError();
  Pictures p;
  // Four floats per pixel, 6144 in all. The pictures are copied because the renderer that holds
  // them ends on return. After a failed render the image pointer is null and the vector stays
  // empty.
  const size_t n = size_t(48) * 32 * 4;
  if (r.beauty().rgba) p.beauty.assign(r.beauty().rgba, r.beauty().rgba + n);
  if (r.element(0).rgba) p.element.assign(r.element(0).rgba, r.element(0).rgba + n);
  // Here the 4 is the samples per pixel from setSize, not the channel count.
  EXPECT_EQ(r.stats().cameraRays, 48 * 32 * 4);
  return p;
}

// Compares bit patterns, not values: 0.0 and -0.0 count as different, and no tolerance hides a
// change in the order of additions.
bool sameBytes(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
}  // namespace

TEST(RendererThreads, SameBytesOnEveryRunAndThreadCount) {
  soltest::withWatchdog([] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    const Pictures one = renderScene(tm, 1);
    // Two failed renders would give two empty vectors, which compare equal, so the reference
    // picture must exist first.
    ASSERT_FALSE(one.beauty.empty());
    // 8 comes twice, so one thread count is also compared between runs.
    for (int threads : {8, 3, 8}) {
      const Pictures many = renderScene(tm, threads);
      EXPECT_TRUE(sameBytes(one.beauty, many.beauty)) << threads << " threads";
      EXPECT_TRUE(sameBytes(one.element, many.element)) << threads << " threads";
    }
    EXPECT_TRUE(sameBytes(one.beauty, renderScene(nullptr, 0).beauty));
    LumoUtils::destroyWinThreadManager(tm);
  });
}

TEST(RendererThreads, ExceptionFromShadingStopsEveryThreadCleanly) {
  soltest::withWatchdog([] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    Card card(Vector(-3, 0, -3), Vector(3, 0.1f, 3));
    card.throwInShade = true;
    lumostub::Renderer r;
    setSize(r, 64, 64);
    r.setCamera(frontCamera());
    r.addGenerator(&card);
    // Counted once the scene is set up, so a difference later comes from the render alone.
    const int64_t live = lumostub::renderHeapLiveBlocks();
    EXPECT_FALSE(r.render(tm, 6));
    EXPECT_NE(r.lastError().find("card shade failed 7"), std::string::npos) << r.lastError();
    EXPECT_EQ(lumostub::renderHeapLiveBlocks(), live);
    // The threads are free for the next render.
    card.throwInShade = false;
    EXPECT_TRUE(r.render(tm, 6)) << r.lastError();
    // A successful render keeps its images on the render heap, so they must be released before the
    // count can match again.
    r.clearImages();
    EXPECT_EQ(lumostub::renderHeapLiveBlocks(), live);
    LumoUtils::destroyWinThreadManager(tm);
  });
}
