// Fire lights shaded from many threads at once: each thread with its own shadow sampler and
// sampler pool gets the single-threaded light, and its pool ends with nothing in use.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FireLightSamplerHelpers.h"
#include "Watchdog.h"

namespace {

using namespace fltest;

struct ThreadSetup {
  LightContext c;
  LumoUtils::SequenceData seq;
  LumoUtils::AdaptiveLightSampler sampler;
  Occluders occ;
  TwoPartBRDF brdf;
  explicit ThreadSetup(int index) : c(index) {
    seq.lightSampler = &sampler;
    c.sequence = &seq;
    c.rayServer = &occ;
    occ.spheres.push_back({{0.5f, 0.0f, 2.0f}, 0.6f, 0.5f});
    c.normal = c.geometricNormal = Vector(0, 0, 1);
  }
};

// The light of one shade point: shadeDirect, then a pooled sampler's own evaluation.
Color3f shadeOnce(FireLightsLumo& fl, ThreadSetup& t, int i) {
  t.c.hitPoint = Vector(0.01f * float(i % 17), -0.02f * float(i % 5), 0.0f);
  Color3f r = fl.shadeDirect(t.c, &t.brdf, 0);
  LumoUtils::LightSampler* s = fl.newLightSampler(t.c, 0, &t.brdf);
  if (s) {
    r += s->evaluate(t.c, t.brdf);
    fl.releaseLightSampler(t.c, s);
  }
  return r;
}

TEST(FireLightSamplersConcurrent, ThreadsWithTheirOwnSamplersAndPoolsGetTheSameLight) {
  const int threads = 8;
  const int points = 150;
  TestFireLights fl;
  for (int i = 0; i < 300; ++i)
    addLight(fl, {1.0f, 0.6f, 0.2f}, {float(i % 10) * 0.3f - 1.5f, float(i / 10 % 6) * 0.3f, 2.5f + float(i / 60)}, 0.3f);
  build(fl);
  fl.subdivs = 4;
  fl.cutoff = 1e-4f;
  fl.rendererSampleArg = 3;
  SamplersFor samplers(fl, threads);
  ASSERT_TRUE(fl.makeSamplerPools(threads));

  std::vector<Color3f> reference(points);
  {
    ThreadSetup t(0);
    for (int i = 0; i < points; ++i) reference[size_t(i)] = shadeOnce(fl, t, i);
  }
  std::vector<int> mismatches(threads, 0);
  soltest::withWatchdog([&] {
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
      pool.emplace_back([&, k] {
        ThreadSetup t(k);
        for (int i = 0; i < points; ++i) {
          const Color3f r = shadeOnce(fl, t, i);
          const Color3f& e = reference[size_t(i)];
          if (r.r != e.r || r.g != e.g || r.b != e.b) ++mismatches[size_t(k)];
        }
      });
    for (auto& th : pool) th.join();
  });
  for (int k = 0; k < threads; ++k) {
    EXPECT_EQ(mismatches[size_t(k)], 0) << k;
    EXPECT_EQ(fl.samplerPools[k].inUse, 0) << k;
    EXPECT_EQ(fl.samplerPools[k].blocks.taken, 1) << k;  // one sampler, reused
  }
  EXPECT_GT(reference[0].r, 0.0f);
}

}  // namespace
