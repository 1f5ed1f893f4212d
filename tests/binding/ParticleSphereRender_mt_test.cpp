// The sphere scene under the renderer's threads: without the light cache the image is the same,
// byte for byte, on one thread and on many.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ParticleSphereScene.h"
#include "Watchdog.h"
#include "WinThreadManager.h"

TEST(ParticleSphereRenderThreads, ManyThreadsGiveTheBytesOfOne) {
  soltest::withWatchdog([] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    std::vector<float> first;
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      spheretest::SphereRender s(0, 48);
      s.sh.hlwidth = 0.2f;
      lumostub::PointLight light;
      light.position = LumoUtils::Vector(3, -5, 4);
      light.intensity = 50.0f;
      s.r.addLight(light);
      ASSERT_TRUE(s.render(threads, tm)) << s.r.lastError();
      const lumostub::ImageView v = s.r.beauty().view();
      std::vector<float> px(v.rgba, v.rgba + size_t(v.width) * size_t(v.height) * 4);
      if (first.empty()) {
        first = px;
        EXPECT_GT(px[(24 * 48 + 24) * 4 + 3], 0.0f);
      } else {
        ASSERT_EQ(px.size(), first.size());
        EXPECT_EQ(std::memcmp(px.data(), first.data(), px.size() * sizeof(float)), 0);
      }
    }
    LumoUtils::destroyWinThreadManager(tm);
  });
}
