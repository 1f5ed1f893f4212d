// The progress interface's own operations, through a recording implementation.
#include <gtest/gtest.h>
#include <lumo/ProgressCallback.h>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include "StreamError.h"

namespace {
// Exercises the progress interface's own work: the total, the listener list, the shortcuts that
// print at a fixed level and the printing of an error chain. RecordingProgress stubs the overrides
// and keeps just what reaches vprint, so a test reads the result from `printed` or from return
// values. Listener writes its tag and the abort value to a log that several listeners share, which
// makes the order of notification visible.
class RecordingProgress : public LumoUtils::ProgressCallback {
 public:
  std::vector<std::pair<int, std::string>> printed;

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
    char buf[2048];
    // The text is built here because args is valid only during this call; anything past 2047
    // characters would be cut.
    std::vsnprintf(buf, sizeof buf, format, args);
    printed.emplace_back(level, buf);
  }
};

struct Listener : LumoUtils::ProgressListener {
  // The log is borrowed, so the vector must outlive the listener.
  Listener(std::vector<std::pair<int, int>>* log, int tag) : log(log), tag(tag) {}
  void abortNotify(int value) override { log->emplace_back(tag, value); }
  std::vector<std::pair<int, int>>* log;
  int tag;
};
}  // namespace

TEST(ProgressCallback, Totals) {
  RecordingProgress p;
  EXPECT_EQ(p.getTotal(), 0);
  // setTotal returns the previous total and stores at least 1: here it returns the old 0 and
  // leaves 1, and -7 below leaves 1 again.
  EXPECT_EQ(p.setTotal(0), 0);
  EXPECT_EQ(p.getTotal(), 1);
  EXPECT_EQ(p.setTotal(-7), 1);
  EXPECT_EQ(p.getTotal(), 1);
  EXPECT_EQ(p.setTotal(250), 1);
  p.addTotal(50);
  p.addTotal(-20);
  EXPECT_EQ(p.getTotal(), 280);
  // The total was 250 + 50 - 20 = 280; clearTotal returns 1, not that old value, and goes down to
  // 0, which setTotal(0) does not reach.
  EXPECT_EQ(p.clearTotal(), 1);
  EXPECT_EQ(p.getTotal(), 0);
}

TEST(ProgressCallback, ListenersAreSwapRemoved) {
  std::vector<std::pair<int, int>> log;
  Listener a(&log, 1), b(&log, 2), c(&log, 3), d(&log, 4);
  RecordingProgress p;
  EXPECT_EQ(p.addListener(&a), 1);
  EXPECT_EQ(p.addListener(&b), 1);
  EXPECT_EQ(p.addListener(&c), 1);
  EXPECT_EQ(p.addListener(&a), 0);  // already present
  EXPECT_EQ(p.hasListener(&b), 1);
  EXPECT_EQ(p.hasListener(&d), 0);
  EXPECT_EQ(p.removeListener(&d), 0);
  EXPECT_EQ(p.removeListener(&a), 1);  // the third takes the first place
  EXPECT_EQ(p.hasListener(&a), 0);
  p.setAbort(5);
  // Removing a from {a, b, c} leaves {c, b}, so tag 3 is told before tag 2.
  EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{3, 5}, {2, 5}}));
  EXPECT_EQ(p.removeListener(&b), 1);
  EXPECT_EQ(p.removeListener(&c), 1);
  log.clear();
  p.setAbort(1);
  EXPECT_TRUE(log.empty());
}

TEST(ProgressCallback, PrintLevels) {
  RecordingProgress p;
  p.print(7, "n=%d", 3);
  p.debug("d%d", 1);
  p.warning("w");
  p.error("e%s", "!");
  p.info("i");
  EXPECT_EQ(p.printed, (std::vector<std::pair<int, std::string>>{
                           {7, "n=3"}, {39998, "d1"}, {19998, "w"}, {9998, "e!"}, {20000, "i"}}));
}

TEST(ProgressCallback, PrintErrorsOfAChain) {
  RecordingProgress p;
  p.printErrors(nullptr);
  StreamError* e = nullptr;
  makeStreamError(&e, "SOLUtils::SolMemStream::Read", -1, "Stream not opened");
  // Passing &e again makes the Read error the cause of the new one: the newest error prints first
  // and its cause follows, indented by two spaces.
  makeChainedStreamError(&e, "PStream::ReadBuffer", -1, "Expected %i bytes, got %i", 100, 40);
  p.printErrors(e);
  releaseStreamError(e);
  e = nullptr;
  // With neither a place nor a message, the printed line is the bare code, without brackets or
  // colon.
  makeStreamError(&e, nullptr, -1, nullptr);
  p.printErrors(e);
  releaseStreamError(e);
  EXPECT_EQ(p.printed, (std::vector<std::pair<int, std::string>>{
                           {0, "No error"},
                           {0, "[PStream::ReadBuffer] -1: Expected 100 bytes, got 40"},
                           {0, "  [SOLUtils::SolMemStream::Read] -1: Stream not opened"},
                           {0, "-1"}}));
}
