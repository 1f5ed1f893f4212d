// The facts that set the previous-SDK build apart, checked on this build.
#include <gtest/gtest.h>
#include "RecordingProgress.h"
#include "VariantFacts.h"

std::vector<soltest::PrintedLine> soltest::printedBy(
    const std::function<void(LumoUtils::ProgressCallback*)>& drive) {
  RecordingProgress p;
  drive(&p);
  std::vector<PrintedLine> lines;
  for (const PrintCall& c : p.prints) lines.push_back({c.level, c.text});
  return lines;
}

TEST(VariantFacts, PreviousBuild) {
  for (const soltest::VariantFact& f : soltest::kVariantFacts) EXPECT_EQ(f.probe(), f.previous) << f.what;
}
