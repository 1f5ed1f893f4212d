// Threads of both lighting kinds lighting the same spheres at once: every answer is the one of
// its own kind, complete with its samples, and each sphere ends holding one kind's full light.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "Watchdog.h"
#include "particles/ParticleShaderCommon.h"

using LumoUtils::Color;
using LumoUtils::Vector;

namespace {

// Eight threads call addCachedLighting on one shared ParticleShaderCommon holding 64 spheres, so
// that first use, storing and reuse of a sphere's light overlap. In the first test the light
// depends on kind and sphere, which makes a mixed-up answer show in its value. In the second it
// depends on the thread, which tells whose light a sphere kept. Each thread has its own
// illuminator and leaves its findings in a counter or in its own list. Stored spheres are checked
// after the joins, when nothing writes to them.
constexpr int kThreads = 8;
constexpr int kSpheres = 64;
constexpr int kRounds = 100;

// Kind 1 sees light 1 + x, kind 2 light 2 + x, with one sample of that colour.
float lightOf(int kind, int sphere) { return float(kind) + float(sphere); }

}  // namespace

TEST(SphereLightingThreads, TwoKindsLightTheSameSpheresAtOnce) {
  soltest::withWatchdog([] {
    vstest::TestVolumeShader volume;
    ParticleShaderCommon common(&volume);
    for (int i = 0; i < kSpheres; ++i) {
      PRT s;
      s.position = Vector(float(i), 0, 0);
      s.radius = s.squaredRadius = 1.0f;
      common.spheres.appendItem(s);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Even threads light as kind 1 and odd ones as kind 2, four of each.
        const int kind = 1 + (t & 1);
        vstest::TestIlluminator il;
        il.rayKindFlags = kind == 2 ? VolumeShader::Illuminator::kRaySeesVolumesNoGI : 0;
        il.lightBase = Color(float(kind), float(kind), float(kind));
        // With sphere i at x = i this slope adds i to the base in each channel: kind 2 at sphere 5
        // gives 2 + 5 = 7, the same as lightOf(2, 5).
        il.lightGradient[0] = il.lightGradient[1] = il.lightGradient[2] = Vector(1, 0, 0);
        for (int round = 0; round < kRounds; ++round) {
          // 7 shares no factor with 64, so 64 rounds in a row take a thread over all the spheres;
          // the 13 starts the threads at different ones.
          const int i = (round * 7 + t * 13) % kSpheres;
          const float L = lightOf(kind, i);
          il.samplesToAdd = {{Color(L, L, L), Vector(0, 0, 1)}};
          VolumeShader::LightSampleArray samples;
          Color accum(0, 0, 0);
          common.addCachedLighting(il, i, true, 0.0f, 0.5f, 0, 1.0f, Color(1, 1, 1), true,
                                   &samples, accum);
          // The ray weight 0.5 halves both light and sample. The sums are small halves that floats
          // hold exactly, so == is right here. The samples array is new each round, so a count
          // other than 1 means samples were lost or added twice.
          const bool ok = accum.r == 0.5f * L && accum.b == 0.5f * L && samples.count == 1 &&
                          samples.items[0].colour.g == 0.5f * L;
          if (!ok) ++wrong;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kSpheres; ++i) {
      const PRT& s = common.spheres.items[i];
      const int kind = s.state.load();
      // State 0 would mean that nobody stored this sphere. The state then picks which light and
      // sample colour must be found together below.
      ASSERT_TRUE(kind == 1 || kind == 2) << i;
      EXPECT_EQ(s.light.g, lightOf(kind, i)) << i;
      ASSERT_EQ(s.lightSamples.count, 1) << i;
      EXPECT_EQ(s.lightSamples.items[0].colour.r, lightOf(kind, i)) << i;
    }
  });
}

TEST(SphereLightingThreads, OneKindStoresOncePerSphere) {
  soltest::withWatchdog([] {
    vstest::TestVolumeShader volume;
    ParticleShaderCommon common(&volume);
    for (int i = 0; i < kSpheres; ++i) {
      PRT s;
      s.position = Vector(float(i), 0, 0);
      s.radius = s.squaredRadius = 1.0f;
      common.spheres.appendItem(s);
    }
    // Each thread sees its own light, so a cached read tells whose store it found.
    std::vector<std::vector<float>> cachedReads(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        vstest::TestIlluminator il;
        // A slow light, so that threads meet at a sphere's first use.
        il.light = [t](const Vector&, uint32_t) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
          while (std::chrono::steady_clock::now() < until) {
          }
          return Color(float(t + 1), float(t + 1), float(t + 1));
        };
        // The outer vector has its full size before the threads start, so this reference stays
        // valid and each thread writes to its own list.
        std::vector<float>& reads = cachedReads[size_t(t)];
        // Lights run from 1 to 8, so a negative entry can only mean that the call computed its
        // light and read no cache.
        reads.assign(size_t(kSpheres) * kRounds, -1.0f);
        for (int round = 0; round < kRounds; ++round) {
          for (int k = 0; k < kSpheres; ++k) {
            const int i = k;
            // The illuminator belongs to this thread, so a count unchanged across the call means
            // the answer came from the cache.
            const int before = il.illuminateCalls.load();
            Color accum(0, 0, 0);
            common.addCachedLighting(il, i, true, 0.0f, 1.0f, 0, 1.0f, Color(1, 1, 1), false,
                                     nullptr, accum);
            if (il.illuminateCalls.load() == before)
              reads[size_t(round) * kSpheres + size_t(i)] = accum.g;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < kSpheres; ++i) {
      const float stored = common.spheres.items[i].light.g;
      EXPECT_EQ(common.spheres.items[i].state.load(), 1);
      int seen = 0;
      for (const auto& reads : cachedReads)
        for (int round = 0; round < kRounds; ++round) {
          // Same layout as on writing: round 2 of sphere 5 is at 2 x 64 + 5 = 133.
          const float v = reads[size_t(round) * kSpheres + size_t(i)];
          if (v < 0) continue;
          ++seen;
          // A cached read that differs from the final light would mean that a second store
          // replaced the first.
          EXPECT_EQ(v, stored) << i;
        }
      // Without at least one cached read the comparison above would have checked nothing.
      EXPECT_GT(seen, 0) << i;
    }
  });
}
