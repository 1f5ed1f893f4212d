// The downsampling job and the additional lights on the pool threads.
#include <gtest/gtest.h>

#include <vector>

#include "FireScene.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"
#include "volume/MTDownsampleGrid.h"

using LumoUtils::Color;

namespace {

// Emission and smoke that vary over the whole 40 x 36 x 60 grid.
void fill(vstest::FireShader& sh) {
  sh.renderParams.fire_opacity_mode = 0;
  sh.renderParams.skiptransp = 0.05f;
  sh.emit([](int x, int y, int z) { return 0.001f * float((x * 13 + y * 7 + z * 3) % 997); });
  sh.smoke([](int x, int, int z) { return 0.02f * float((x + z) % 40); });
}

// The colours (channel 0) and the logs (channel 2) downsampled to 10 x 9 x 15 on threads.
bool downsample(vstest::FireShader& sh, int threads, std::vector<Color>& colours, std::vector<float>& logs) {
  const int32_t reduced[3] = {10, 9, 15};
  colours.assign(10 * 9 * 15, Color(0.0f));
  logs.assign(colours.size(), 0.0f);
  return downsampleGridMT(&sh, 0, colours.data(), VolumeShader::identityTransform(), reduced, sh.gridSize, 4, 64,
                          0, 1, threads, nullptr) &&
         downsampleGridMT(&sh, 2, logs.data(), VolumeShader::identityTransform(), reduced, sh.gridSize, 4, 64, 0,
                          1, threads, nullptr);
}

}  // namespace

TEST(AdditionalLightsMT, DownsamplingAndLightsAgreeAcrossThreadCounts) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    vstest::FireShader sh(40, 36, 60);
    fill(sh);
    std::vector<Color> one;
    std::vector<float> oneLog;
    for (int threads : {1, 2, -1}) {
      std::vector<Color> colours;
      std::vector<float> logs;
      ASSERT_TRUE(downsample(sh, threads, colours, logs));
      if (one.empty()) {
        one = colours;
        oneLog = logs;
        continue;
      }
      for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_NEAR(colours[i].r, one[i].r, 1e-5f * (1 + one[i].r));
        EXPECT_NEAR(colours[i].b, one[i].b, 1e-5f * (1 + one[i].b));
        EXPECT_NEAR(logs[i], oneLog[i], 1e-5f * (1 - oneLog[i]));
      }
    }

    // Lights: distinct colour sums, so the order is the same on any thread count.
    sh.renderParams.gridreduct = 1.0f / 64;  // u = 2
    SOLUtils::SolArray<FireLightProps> alone, shared;
    EXPECT_FALSE(sh.calcAdditionalLights(0, alone, 1));
    EXPECT_FALSE(sh.calcAdditionalLights(0, shared, -1));
    ASSERT_GT(alone.count, 100);
    ASSERT_EQ(shared.count, alone.count);
    for (int i = 0; i < alone.count; ++i) {
      const Color& a = alone.items[i].colour;
      const Color& b = shared.items[i].colour;
      EXPECT_NEAR(a.r + a.g + a.b, b.r + b.g + b.b, 1e-4f * (1 + a.r + a.g + a.b)) << i;
    }
  }, 120);
}

// Slabs meet in shared coarse slices: each cell adds its fine cells in one order on any count.
TEST(AdditionalLightsMT, DownsamplingIsBitForBitOnEveryThreadCountAndRun) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    vstest::FireShader sh(40, 36, 60);
    fill(sh);
    std::vector<Color> one;
    std::vector<float> oneLog;
    for (int threads : {1, 2, 3, 5, -1, -1, -1}) {
      std::vector<Color> colours;
      std::vector<float> logs;
      ASSERT_TRUE(downsample(sh, threads, colours, logs));
      if (one.empty()) {
        one = colours;
        oneLog = logs;
        continue;
      }
      int differing = 0;
      for (size_t i = 0; i < one.size(); ++i)
        differing += colours[i].r != one[i].r || colours[i].g != one[i].g || colours[i].b != one[i].b ||
                     logs[i] != oneLog[i];
      EXPECT_EQ(differing, 0) << threads << " threads";
    }
  }, 120);
}
