// The facts that set the previous-SDK build apart, checked on this build.
#include <gtest/gtest.h>
#include "VariantFacts.h"

TEST(VariantFacts, PreviousBuild) {
  for (const soltest::VariantFact& f : soltest::kVariantFacts) EXPECT_EQ(f.probe(), f.previous) << f.what;
}
