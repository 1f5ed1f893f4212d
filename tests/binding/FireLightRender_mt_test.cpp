// A fire over the ground plane rendered on the renderer's threads, each shading with its own
// shadow sampler: the image is the one thread's image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <lumostub/Renderer.h>

#include "FireLightSamplerHelpers.h"
#include "Watchdog.h"
#include "WinThreadManager.h"

namespace {

using namespace fltest;

// Renders one fixed scene and returns its pixels as floats, so that two runs can be compared bit
// for bit. The scene is rebuilt on each call, and no state carries over from the single-threaded
// run to the one with eight threads. An image without pixels comes back as an empty vector, which
// the test rejects.
std::vector<float> renderFire(LumoUtils::ThreadManager* tm, int threads) {
  lumostub::Renderer r;
  TestFireLights fl;
  // Sixteen samplers cover the eight threads; a thread without one would get no light.
  SamplersFor samplers(fl, 16);
  for (int i = 0; i < 200; ++i)
    addLight(fl, {1.0f, 0.6f, 0.2f}, {0.1f * float(i % 7) - 0.3f, 0.1f * float(i / 7 % 5), 1.0f + 0.05f * float(i / 35)},
             0.3f);
  build(fl);
  fl.cutoff = 1e-5f;
  fl.subdivs = 3;
  r.settings().imageWidth = r.settings().imageHeight = 24;
  r.settings().numThreads = threads;
  lumostub::CameraSetup cam;
  cam.position = Vector(0, -8, 6);
  cam.target = Vector(0, 0, 0);
  r.setCamera(cam);
  r.setGroundPlane(lumostub::GroundPlane{true, 0, Color3f(0.8f, 0.8f, 0.8f, 0.8f)});
  r.addLight(&fl);
  EXPECT_TRUE(r.render(tm, threads)) << r.lastError();
  const lumostub::Image& img = r.beauty();
  if (!img.rgba) return {};
  return std::vector<float>(img.rgba, img.rgba + size_t(img.width) * size_t(img.height) * 4);
}

TEST(FireLightRenderConcurrent, TheImageDoesNotDependOnTheThreadCount) {
  soltest::withWatchdog([] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    const std::vector<float> one = renderFire(nullptr, 1);
    const std::vector<float> many = renderFire(tm, 8);
    // Destroyed before the first ASSERT, which would return early and leak it.
    LumoUtils::destroyWinThreadManager(tm);
    ASSERT_EQ(one.size(), many.size());
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0);
    // Two black images would also match, so some red light is required.
    float lit = 0;
    for (size_t i = 0; i < one.size(); i += 4) lit += one[i];
    EXPECT_GT(lit, 0.0f);
  });
}

}  // namespace
