// The shading of volume hits under the renderer's threads: the emissive box and the smoke slab
// over the lit ground (shadow rays through the volume) render the same bytes on one thread and
// on eight.
#include <gtest/gtest.h>

#include <vector>

#include "ShadeScenes.h"
#include "Watchdog.h"
#include "WinThreadManager.h"

namespace {

std::vector<float> render(LumoUtils::ThreadManager* tm, int threads, bool smoke) {
  shadetest::BoxScene s(smoke, 33);
  s.sh.bindChannel(VolumeShader::kSlotOpacity,
                   [](int x, int y, int z) { return 0.05f + 0.03f * float(x) + 0.01f * float(y + z); });
  s.sh.renderParams.invGamma = 0.5f;
  s.r.settings().samplesPerPixel = 2;
  EXPECT_TRUE(s.render(tm, threads)) << s.r.lastError();
  const lumostub::Image& img = s.r.beauty();
  return std::vector<float>(img.rgba, img.rgba + size_t(img.width) * size_t(img.height) * 4);
}

}  // namespace

TEST(ShadeThreads, ManyThreadsRenderTheImageOfOne) {
  soltest::withWatchdog([] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    for (bool smoke : {false, true}) {
      SCOPED_TRACE(smoke ? "smoke over the ground" : "emissive box");
      const std::vector<float> one = render(tm, 1, smoke);
      const std::vector<float> many = render(tm, 8, smoke);
      ASSERT_EQ(one.size(), many.size());
      size_t differ = 0, seen = 0;
      for (size_t i = 0; i < one.size(); ++i) {
        if (one[i] != many[i]) ++differ;
        if (i % 4 == 0 && one[i] > 0.005f) ++seen;
      }
      EXPECT_EQ(differ, 0u);
      EXPECT_GT(seen, 100u);
    }
    LumoUtils::destroyWinThreadManager(tm);
  });
}
