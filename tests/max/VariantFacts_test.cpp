// The facts that set the current-SDK build apart, checked on this build.
#include <gtest/gtest.h>
#include <cstdio>
#include "VariantFacts.h"

namespace {
// Collects what is printed through a progress callback: vprint is the one override that does any
// work, and the queries answer 0, so getAbort does not ask the driven code to stop early.
class LineRecorder : public LumoUtils::ProgressCallback {
 public:
  std::vector<soltest::PrintedLine> lines;
  int reservedCallbackQuery() override { return 0; }
  void setProgress(int) override {}
  int getProgress() override { return 0; }
  void reservedProgressStep() override {}
  void setTitle(const char*) override {}
  int getAbort() override { return 0; }
  int reservedAbortQuery() override { return 0; }
  int isInteractive() override { return 0; }
  void update() override {}
  int reservedUpdateQuery() override { return 0; }
  void reservedUpdateStep() override {}
  void reservedPrint1() override {}
  void reservedPrint2() override {}
  void beginThreads() override {}
  void endThreads() override {}
  void reservedThreads1() override {}
  void reservedThreads2() override {}
  void vprint(int level, const char* format, va_list args) override {
    char buf[4096];
    // vsnprintf writes at most 4096 bytes with the terminator, so a longer line is cut to 4095
    // characters instead of overrunning buf.
    std::vsnprintf(buf, sizeof buf, format, args);
    lines.push_back({level, buf});
  }
};
}  // namespace

std::vector<soltest::PrintedLine> soltest::printedBy(
    const std::function<void(LumoUtils::ProgressCallback*)>& drive) {
  LineRecorder p;
  // The recorder lives on this stack frame, so drive must not keep the pointer; the recorded lines
  // are copied out on return.
  drive(&p);
  return p.lines;
}

TEST(VariantFacts, CurrentBuild) {
  for (const soltest::VariantFact& f : soltest::kVariantFacts) EXPECT_EQ(f.probe(), f.current) << f.what;
}

TEST(LegacyRenderFlags, CurrentBuildNeverReadsOrWritesTheOlderSettings) {
  for (int mode = -1; mode <= 7; ++mode) {
    soltest::RecordingSimulator sim;
    // The mode is stored first, so an empty list of reads shows that not even rendMode was looked
    // up.
    sim.ints["rendMode"] = mode;
    applyLegacyRenderFlags(&sim);
    EXPECT_TRUE(sim.reads.empty()) << mode;
    EXPECT_TRUE(sim.writes.empty()) << mode;
  }
}
