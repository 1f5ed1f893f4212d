// Bubble-size optimisation on real pool threads: random foam gives the O(n^2) reference on 2
// and 8 jobs (the tree built in parallel too), and job 0's progress values on interleaved jobs.
#include <gtest/gtest.h>

#include <vector>

#include "FoamHarness.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"
#include "particles/OptimizeBubbleSizes.h"
#include "particles/PTree.h"

using ftest::Ball;

namespace {
// Loads the balls into a fresh shader. Optimising changes the arrays in place, so each run needs
// its own instance.
struct Shader : ParticleShaderCommon {
  explicit Shader(const std::vector<Ball>& balls) : ParticleShaderCommon(nullptr) { ftest::fill(*this, balls); }
};
}  // namespace

TEST(ParticleOptimizeSizesMT, RandomFoamMatchesTheQuadraticReferenceOnManyJobs) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager tm;
    const std::vector<Ball> balls = ftest::makeFoam(11, 3000, 40);
    for (int jobs : {2, 8}) {
      // Thread timing differs from run to run, so repeating gives an order-dependent result more
      // chances to show.
      for (int run = 0; run < 3; ++run) {
        Shader s(balls);
        s.optimizeSizes(nullptr, jobs);
        EXPECT_EQ(s.outOfMemory.load(), 0);
        ftest::expectReference(s, balls);
      }
    }
  });
}

TEST(ParticleOptimizeSizesMT, JobZeroTakesEveryJobCountthSphere) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager tm;
    std::vector<Ball> balls;
    // Radius 1 at spacing 3 leaves gaps of 1. Nothing is enclosed, so all eleven spheres are
    // visited in both passes.
    for (int i = 0; i < 11; ++i) balls.push_back(Ball{float(i) * 3.0f, 0, 0, 1});
    Shader s(balls);
    PTree tree(s.spheres);
    ASSERT_TRUE(tree.build(s.spheres.count, false, true, false));
    // The passes are driven by hand here: the tree is built first, then the jobs are set up, the
    // range is split and each pass is run.
    OptimizeBubbleSizes pass(tree, s.spheres);
    pass.initThreads(2);
    ASSERT_EQ(pass.threadCount, 2);
    pass.splitRange(s.spheres.count);
    pass.runJobs(OptimizeBubbleSizes::kMarkEnclosed, nullptr);
    EXPECT_EQ(pass.progressCounter.load(), 10);  // indices 0, 2, ..., 10
    pass.runJobs(OptimizeBubbleSizes::kSumIntersections, nullptr);
    // The second pass adds the sphere count to the index, so progress continues from the first:
    // the last visit stores 11 + 10 = 21.
    EXPECT_EQ(pass.progressCounter.load(), 11 + 10);
  });
}
