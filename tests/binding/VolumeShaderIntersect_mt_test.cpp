// The volume primitive under the renderer's threads: many threads intersecting and shading one
// volume, each through the records of its own thread, render the image one thread renders.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <lumostub/Renderer.h>

#include "IntersectHelpers.h"
#include "Watchdog.h"
#include "WinThreadManager.h"

namespace {

// The slab with density rising along x and z, rendered at 33 x 33, two samples a pixel.
std::vector<float> render(LumoUtils::ThreadManager* tm, int threads, int64_t& starts) {
  isecttest::IntersectShader sh;
  isecttest::Slab slab;
  isecttest::makeSlab(sh, slab, 2.0f, isecttest::Vector(4, 4, 4));
  sh.bindChannel(VolumeShader::kSlotOpacity,
                 [](int x, int, int z) { return 0.05f + 0.03f * float(x) + 0.01f * float(z); });
  lumostub::Renderer r;
  r.settings().imageWidth = r.settings().imageHeight = 33;
  r.settings().samplesPerPixel = 2;
  lumostub::CameraSetup cam;
  cam.position = isecttest::Vector(1, -10, 0.5f);
  cam.target = isecttest::Vector(0, 0, 0);
  cam.fov = 0.5f;
  r.setCamera(cam);
  EXPECT_TRUE(host::beginVolumeRender(sh, &r.core(), threads));
  r.addGenerator(&sh.geomGenerator);
  EXPECT_TRUE(r.render(tm, threads)) << r.lastError();
  const lumostub::Image& img = r.beauty();
  std::vector<float> out(img.rgba, img.rgba + size_t(img.width) * size_t(img.height) * 4);
  starts = sh.starts.load();
  r.removeGenerator(&sh.geomGenerator);
  host::endVolumeRender(sh);
  return out;
}

}  // namespace

TEST(IntersectThreads, ManyThreadsRenderTheImageOfOne) {
  soltest::withWatchdog([] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    int64_t startsOne = 0, startsMany = 0;
    const std::vector<float> one = render(tm, 1, startsOne);
    const std::vector<float> many = render(tm, 8, startsMany);
    ASSERT_EQ(one.size(), many.size());
    size_t differ = 0, seen = 0;
    for (size_t i = 0; i < one.size(); ++i) {
      if (one[i] != many[i]) ++differ;
      if (i % 4 == 3 && one[i] > 0.1f) ++seen;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(seen, 100u);
    EXPECT_EQ(startsOne, startsMany);
    LumoUtils::destroyWinThreadManager(tm);
  });
}
