// Many threads marching rays through the same points with the per-point light cache at once:
// cached and freshly lit points give the same light under a uniform light, so every ray's
// sample equals the one a single thread computes, and the counters add up.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "ParticleShaderHelpers.h"
#include "TestIlluminator.h"
#include "Watchdog.h"
#include "volume/Illuminator.h"

using LumoUtils::Color;
using LumoUtils::Vector;
using ptbind::makeRecord;
using ptbind::Shader;

namespace {

constexpr int kThreads = 8;
constexpr int kRays = 400;
constexpr int kRows = 20;

struct Result {
  int answer;
  float t, opacity, light;
};

Result marchOne(Shader& s, int ray, int thread) {
  vstest::TestIlluminator il;
  il.threadIndex = thread;
  il.lightBase = Color(2, 2, 2);
  il.camera.axes[2] = Vector(0, 0, 1);
  il.camera.position = Vector(0, 0, -10);
  il.camera.pixelSizeFactor = 0.0f;
  il.camera.pixelSizeOffset = 0.6f;
  RayMarchContext r = makeRecord(s, Vector(float(ray % kRows), 0, 0), Vector(0, 0, 1), 0.0f,
                                 100.0f, RayMarchContext::kShading);
  const int a = s.marchRay(r, il, 0.0f, true, nullptr);
  return Result{a, r.t, r.opacity.g, r.emission.g};
}

}  // namespace

TEST(PointMarchThreads, ManyRaysLightTheSamePointsAtOnce) {
  soltest::withWatchdog([] {
    Shader s;
    for (int x = 0; x < kRows; ++x)
      for (int k = 0; k < 30; ++k)
        s.points.appendItem(PointPRT{Vector(float(x), 0, 5.0f + 0.2f * float(k % 3)), 0.3f});
    s.mode = 3;
    s.VolumeShader::flags = VolumeFlag::kLightCache;
    s.renderParams.diffuseColor = Color(0.5f, 0.5f, 0.5f);
    LCprt unlit;
    for (int i = 0; i < s.points.count; ++i) s.pointLightSlots.appendItem(unlit);
    ASSERT_TRUE(s.pointTree.build(s.points.count, false, false, true));
    for (int i = 0; i < 2; ++i) s.collectedPoints[i] = 0;

    // The expected sample of a row, from a copy of the scene that one thread lights.
    Shader one;
    one.points = s.points;
    one.mode = 3;
    one.VolumeShader::flags = VolumeFlag::kLightCache;
    one.renderParams.diffuseColor = s.renderParams.diffuseColor;
    one.pointLightSlots = s.pointLightSlots;
    ASSERT_TRUE(one.pointTree.build(one.points.count, false, false, true));
    std::vector<Result> expect;
    for (int x = 0; x < kRows; ++x) expect.push_back(marchOne(one, x, 0));

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRays; ++i) {
          const int ray = i * kThreads + t;
          const Result got = marchOne(s, ray, t);
          const Result& want = expect[size_t(ray % kRows)];
          if (got.answer != want.answer || got.t != want.t || got.opacity != want.opacity ||
              std::abs(got.light - want.light) > 1e-6f)
            ++wrong;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(expect[0].answer, 1);
    EXPECT_GT(expect[0].light, 0.0f);
    EXPECT_EQ(s.collectedPoints[1].load(), uint32_t(kThreads * kRays * 30));
    EXPECT_GE(s.pointLightCache.blockCount(), 1);
  });
}
