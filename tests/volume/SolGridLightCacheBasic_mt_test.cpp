// The basic grid light cache under many rendering threads: overlapping lookups with their own
// illuminators fill every cell exactly as one thread does, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "Watchdog.h"
#include "volume/SolGridLightCacheBasic.h"

using LumoUtils::Color;
using LumoUtils::Vector;
using Cache = VolumeShader::SolGridLightCacheBasic;

namespace {

// Mixes position and seed into the colour, so a fill that took the thread's seed instead of a
// per-cell one shows up: seed 1003 adds 0.003 to red where 1000 adds nothing.
Color seededLight(const Vector& p, uint32_t seed) {
  return Color(0.5f + 0.1f * p.x + float(seed % 1000) / 1000.0f, 1.0f + 0.3f * p.y,
               float(seed >> 20) / 4096.0f + p.z);
}

// A fixed start value gives the same points on each run. The top 24 bits of r become a fraction
// below 1, scaled by size - 1, so a point doesn't pass the last layer.
std::vector<Vector> points(int n, const int size[3]) {
  std::vector<Vector> ps;
  uint32_t r = 12345;
  auto next = [&](int axis) {
    r = r * 1664525u + 1013904223u;
    return float(r >> 8) / float(1 << 24) * float(size[axis] - 1);
  };
  for (int i = 0; i < n; ++i) ps.push_back(Vector(next(0), next(1), next(2)));
  return ps;
}

// Stricter than ==: 0.0f and -0.0f count as different, and equal NaN patterns as the same.
bool sameBits(const Color& a, const Color& b) { return std::memcmp(&a, &b, sizeof(Color)) == 0; }

}  // namespace

TEST(SolGridLightCacheBasicMT, OverlappingLookupsFillEveryCellAsOneThreadDoes) {
  soltest::withWatchdog([] {
    const int size[3] = {12, 10, 9};
    const std::vector<Vector> ps = points(3000, size);

    vstest::TestVolumeShader one;
    one.setGridSize(size);
    Cache* oneCache = dynamic_cast<Cache*>(one.lightCache);
    ASSERT_NE(oneCache, nullptr);
    ASSERT_TRUE(oneCache->allocateGridLightCache(&one, size));
    std::vector<Color> oneResults(ps.size());
    {
      vstest::TestIlluminator illum;
      illum.light = seededLight;
      for (size_t i = 0; i < ps.size(); ++i) oneCache->lookup(oneResults[i], &one, ps[i], illum);
    }

    vstest::TestVolumeShader many;
    many.setGridSize(size);
    Cache* cache = dynamic_cast<Cache*>(many.lightCache);
    ASSERT_TRUE(cache->allocateGridLightCache(&many, size));
    const int threads = 8;
    std::vector<std::vector<Color>> results(threads, std::vector<Color>(ps.size()));
    // Both vectors have their full size before a thread starts, and each thread writes only its
    // own row and slot, so neither needs a lock.
    std::vector<int> fills(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        // A lookup changes the illuminator's flags and seed while it fills, so threads can't share
        // one.
        vstest::TestIlluminator illum;
        illum.light = seededLight;
        illum.seed = uint32_t(1000 + t);
        illum.threadIndex = t;
        // Every thread walks all points, each from its own start, so cells overlap.
        for (size_t k = 0; k < ps.size(); ++k) {
          // The starts lie 375 points apart: thread 3 begins at 3 * 3000 / 8 = 1125 and wraps
          // round.
          const size_t i = (k + size_t(t) * ps.size() / threads) % ps.size();
          cache->lookup(results[t][i], &many, ps[i], illum);
        }
        fills[t] = illum.illuminateCalls;
      });
    // The joins must come before the checks: they make the threads' writes visible here.
    for (auto& th : pool) th.join();

    const int64_t cells = int64_t(size[0]) * size[1] * size[2];
    int differing = 0;
    for (int64_t i = 0; i < cells; ++i) {
      ASSERT_EQ(cache->isComputed(i), oneCache->isComputed(i)) << i;
      if (oneCache->isComputed(i) && !sameBits(cache->cell(i), oneCache->cell(i))) ++differing;
    }
    EXPECT_EQ(differing, 0);
    int differingResults = 0;
    for (int t = 0; t < threads; ++t)
      for (size_t i = 0; i < ps.size(); ++i)
        if (!sameBits(results[t][i], oneResults[i])) ++differingResults;
    EXPECT_EQ(differingResults, 0);
    int total = 0;
    for (int f : fills) total += f;
    int computed = 0;
    for (int64_t i = 0; i < cells; ++i) computed += oneCache->isComputed(i) ? 1 : 0;
    // Not an equality: two threads may light the same cell at once, but no computed cell can go
    // unlit.
    EXPECT_GE(total, computed);
  });
}
