// The facts that set the current-SDK build apart, checked on this build.
#include <gtest/gtest.h>
#include "VariantFacts.h"

TEST(VariantFacts, CurrentBuild) {
  for (const soltest::VariantFact& f : soltest::kVariantFacts) EXPECT_EQ(f.probe(), f.current) << f.what;
}

TEST(LegacyRenderFlags, CurrentBuildNeverReadsOrWritesTheOlderSettings) {
  for (int mode = -1; mode <= 7; ++mode) {
    soltest::RecordingSimulator sim;
    sim.ints["rendMode"] = mode;
    applyLegacyRenderFlags(&sim);
    EXPECT_TRUE(sim.reads.empty()) << mode;
    EXPECT_TRUE(sim.writes.empty()) << mode;
  }
}
