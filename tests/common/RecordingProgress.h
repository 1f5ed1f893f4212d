// A progress callback for tests: counts the calls the code under test makes and answers an abort
// value once a number of updates has passed.
#pragma once
#include <lumo/ProgressCallback.h>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace soltest {

class RecordingProgress : public LumoUtils::ProgressCallback {
 public:
  std::atomic<int> updates{0}, beginThreadsCalls{0}, endThreadsCalls{0};
  std::atomic<int> lastProgress{-1}, progressCalls{0};
  std::atomic<int> abortAfterQueries{-1};  // getAbort answers abortValue from this query on; -1 never
  std::atomic<int> abortAtProgress{-1};   // or from the first query after progress reached this
  std::atomic<int> abortValue{0};
  std::atomic<int> abortQueries{0};
  int interactive = 0;
  std::mutex linesLock;
  std::vector<std::string> lines;

  int reservedCallbackQuery() override { return 0; }
  void setProgress(int done) override {
    lastProgress = done;
    ++progressCalls;
  }
  int getProgress() override { return lastProgress; }
  void reservedProgressStep() override {}
  void setTitle(const char*) override {}
  int getAbort() override {
    int q = ++abortQueries;
    int after = abortAfterQueries.load();
    int at = abortAtProgress.load();
    bool now = (after >= 0 && q >= after) || (at >= 0 && lastProgress.load() >= at);
    return now ? abortValue.load() : 0;
  }
  int reservedAbortQuery() override { return 0; }
  int isInteractive() override { return interactive; }
  void update() override { ++updates; }
  int reservedUpdateQuery() override { return 0; }
  void reservedUpdateStep() override {}
  void reservedPrint1() override {}
  void reservedPrint2() override {}
  void beginThreads() override { ++beginThreadsCalls; }
  void endThreads() override { ++endThreadsCalls; }
  void reservedThreads1() override {}
  void reservedThreads2() override {}
  void vprint(int level, const char* format, va_list args) override {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard<std::mutex> lk(linesLock);
    lines.push_back(std::to_string(level) + ":" + buf);
  }
};

}  // namespace soltest
