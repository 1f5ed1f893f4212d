// Bubble-size optimisation under injected allocation failures: every allocation fails in turn;
// a failed tree build sets the out-of-memory flag, logs its step's line and leaves the spheres
// as they were at that step.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <set>
#include <string>
#include <vector>

#include "FoamHarness.h"
#include "Log.h"
#include "TempDir.h"

using ftest::Ball;

namespace {
struct Shader : ParticleShaderCommon {
  explicit Shader(const std::vector<Ball>& balls) : ParticleShaderCommon(nullptr) { ftest::fill(*this, balls); }
};
}  // namespace

TEST(ParticleOptimizeSizesAlloc, FailedTreeBuildsSetTheFlagAndKeepTheSpheres) {
  const std::vector<Ball> balls = ftest::makeFoam(21, 300, 4);
  const std::set<int> removed = ftest::referenceRemoved(balls);
  const std::string log = soltest::makeTempDir("optalloc") + "/opt.log";
  setLogFilePath(log.c_str(), 1);
  int64_t total = 0;
  {
    Shader clean(balls);
    const int64_t before = lumostub::allocationRequests();
    clean.optimizeSizes(nullptr);
    total = lumostub::allocationRequests() - before;
    ASSERT_EQ(clean.outOfMemory.load(), 0);
  }
  std::set<std::string> seen;
  for (int64_t nth = 1; nth <= total; ++nth) {
    Shader s(balls);
    setLogFilePath(nullptr, 1);
    lumostub::failNthAllocation(nth);
    s.optimizeSizes(nullptr);
    lumostub::resetAllocationHooks();
    const std::string text = soltest::readFile(log);
    ASSERT_EQ(s.velocities.count, s.spheres.count) << nth;
    ASSERT_EQ(s.negDisplacements.count, s.spheres.count) << nth;
    ASSERT_EQ(s.ages.count, s.spheres.count) << nth;
    if (s.outOfMemory.load() == 0) {
      // A failure the passes recover from (a job made again): the full result.
      ftest::expectReference(s, balls, false);
      continue;
    }
    const bool first = text.find("ParticleShaderCommon::optimizeSizes 1 out of memory\n") != std::string::npos;
    const bool second = text.find("ParticleShaderCommon::optimizeSizes 2 out of memory\n") != std::string::npos;
    ASSERT_TRUE(first != second) << nth << ": " << text;
    seen.insert(first ? "1" : "2");
    // Step 1 leaves every sphere; step 2 has removed the enclosed ones and shrunk nothing.
    ASSERT_EQ(s.spheres.count, int(balls.size() - (first ? 0 : removed.size()))) << nth;
    for (int k = 0; k < s.spheres.count; ++k) {
      const int o = ftest::originOf(s, k);
      ASSERT_GE(o, 0) << nth;
      if (first) {
        ASSERT_EQ(o, k) << nth;
      } else {
        ASSERT_EQ(removed.count(o), 0u) << nth;
      }
      ASSERT_EQ(s.spheres.items[k].radius, balls[size_t(o)].r) << nth;
      ASSERT_EQ(s.spheres.items[k].state.load(), 0) << nth;
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"1", "2"}));
}
