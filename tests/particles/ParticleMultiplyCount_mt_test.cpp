// Count multiplication on several jobs: the extended arrays equal the one-job result, element
// for element, for both placing methods.
#include <gtest/gtest.h>

#include <vector>

#include "MultiplyHarness.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"

namespace {

// Runs one multiplication and flattens the extended arrays into six floats per particle: position,
// x velocity, size and age. Whole runs can then be compared as two vectors. The gathered particles
// come first in it, followed by the new ones. Checking threadCount keeps a run on fewer jobs than
// asked from counting as a match.
std::vector<float> multiplied(const mtest::Gathered& g, int jobs, int method) {
  mtest::MultShader s;
  s.jobs = jobs;
  s.cntmulIncMeth = uint8_t(method);
  s.fill(g);
  const int total = s.multiply(2.7f);
  EXPECT_EQ(s.threadCount, jobs);
  EXPECT_EQ(s.outOfMemory.load(), 0);
  std::vector<float> out;
  for (int i = 0; i < total; ++i) {
    const LumoUtils::Vector& p = s.multPositions.items[i];
    out.insert(out.end(), {p.x, p.y, p.z, s.multVelocities.items[i].x, s.multSizes.items[i],
                           s.multAges.items[i]});
  }
  return out;
}

}  // namespace

TEST(ParticleMultiplyCountMT, ManyJobsGiveTheOneJobResult) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    const mtest::Gathered g = mtest::jittered(3000, 77);
    for (int method : {0, 1}) {
      const std::vector<float> one = multiplied(g, 1, method);
      // The 3000 gathered particles alone give 18000 floats, so a greater size proves that new
      // ones were added.
      EXPECT_GT(one.size(), 6u * 3000u);
      // The floats are compared without tolerance, so neither order nor rounding may depend on the
      // job count.
      for (int jobs : {3, 8}) EXPECT_EQ(multiplied(g, jobs, method), one) << method << " " << jobs;
    }
  });
}
