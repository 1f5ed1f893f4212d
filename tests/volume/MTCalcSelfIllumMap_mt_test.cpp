// The self-illumination sweep on the pool threads: sources dealt round robin, job 0's progress,
// and one map whatever the thread count, bit for bit over runs.
#include <gtest/gtest.h>

#include <random>

#include "RegisteredThreadManager.h"
#include "SelfIllumSweepScene.h"
#include "Watchdog.h"

using LumoUtils::Color;
using vstest::SweepScene;

namespace {
// Builds a 9 x 8 x 7 scene from a fixed seed. About one cell in five is clear and the others get
// an extinction between 0 and -0.58; the modulo keeps the ten sources inside the grid.
SweepScene smokyScene(bool depth) {
  SweepScene scene(9, 8, 7);
  scene.depth = depth;
  scene.depthScale = 3;
  scene.falloff = 1;
  scene.stoptransp = 0.001f;
  std::mt19937 rng(3);
  for (float& e : scene.extinction) e = rng() % 5 == 0 ? 0.0f : -0.02f * float(rng() % 30);
  for (int e = 0; e < 10; ++e)
    scene.addSource(int(rng() % 9), int(rng() % 8), int(rng() % 7), Color(0.3f, 0.2f + 0.05f * e, 0.1f));
  return scene;
}
}  // namespace

TEST(MTCalcSelfIllumMapMT, JobsTakeEveryNthSourceAndJobZeroPublishesItsLast) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    struct Row {
      int jobs, last;
    };
    // Job 0 of N takes sources 0, N, 2N and so on out of ten. With 2 jobs it ends at source 8,
    // with 3 at 9 (0, 3, 6, 9) and with 4 at 8 (0, 4, 8).
    for (const Row& row : {Row{2, 8}, Row{3, 9}, Row{4, 8}}) {
      SweepScene scene = smokyScene(false);
      MTCalcSelfIllumMap job;
      scene.run(row.jobs, &job);
      EXPECT_EQ(job.threadCount, row.jobs);
      EXPECT_EQ(job.progressCounter.load(), row.last) << row.jobs;
    }
  });
}

TEST(MTCalcSelfIllumMapMT, OneTwoAndAllThreadsLightTheSameMap) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    for (bool depth : {false, true}) {
      SweepScene scene = smokyScene(depth);
      const auto one = scene.run(1);
      for (int threads : {2, -1}) {
        const auto many = scene.run(threads);
        ASSERT_EQ(many.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i) {
          // The tolerance grows with the cell's brightness, and the 1 keeps it above zero for
          // black cells: components summing to 2 allow 3e-5.
          const float tol = 1e-5f * (1 + one[i].r + one[i].g + one[i].b);
          EXPECT_NEAR(many[i].r, one[i].r, tol);
          EXPECT_NEAR(many[i].g, one[i].g, tol);
          EXPECT_NEAR(many[i].b, one[i].b, tol);
        }
      }
    }
  }, 120);
}

// Many overlapping sources of uneven colours: float sums in another order would round apart.
TEST(MTCalcSelfIllumMapMT, EveryThreadCountAndRunLightsTheMapBitForBit) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    for (bool depth : {false, true}) {
      SweepScene scene(10, 9, 8);
      scene.depth = depth;
      scene.depthScale = 3;
      scene.falloff = 2;
      scene.stoptransp = 1e-6f;
      std::mt19937 rng(11);
      for (float& e : scene.extinction) e = rng() % 4 == 0 ? 0.0f : -0.01f * float(rng() % 40);
      // 64 sources share 720 cells, and most of their colour components have no exact float value,
      // so the order of adding them can show in the last bits.
      for (int e = 0; e < 64; ++e)
        scene.addSource(int(rng() % 10), int(rng() % 9), int(rng() % 8),
                        Color(0.1f + 0.013f * float(rng() % 97), 0.7f / float(1 + rng() % 13),
                              0.3f * float(rng() % 7) / 7));
      const auto one = scene.run(1);
      // Two empty maps would pass the comparison below without a single cell being compared.
      ASSERT_FALSE(one.empty());
      // The repeated -1 runs the same setting several times, so that a result depending on how the
      // threads happen to be scheduled has more chances to show.
      for (int threads : {2, 3, 5, -1, -1, -1}) {
        const auto many = scene.run(threads);
        ASSERT_EQ(many.size(), one.size());
        int differing = 0;
        // Adds 1 for a cell that differs in at least one component, with no tolerance. Counting
        // first gives one failure message per run instead of one per cell.
        for (size_t i = 0; i < one.size(); ++i)
          differing += many[i].r != one[i].r || many[i].g != one[i].g || many[i].b != one[i].b;
        EXPECT_EQ(differing, 0) << threads << " threads, depth " << depth;
      }
    }
  }, 120);
}
