// A progress callback of the previous renderer SDK for tests: records every print as (leading
// integer, level, format, formatted text), counts the calls the thread code makes and answers
// an abort value once a number of queries has passed or the progress reached a mark.
#pragma once
#include <lumo/ProgressCallback.h>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace soltest {

struct PrintCall {
  int kind;
  int level;
  std::string format;
  std::string text;
  bool operator==(const PrintCall& o) const {
    return kind == o.kind && level == o.level && format == o.format && text == o.text;
  }
};

class RecordingProgress : public LumoUtils::ProgressCallback {
 public:
  std::atomic<int> updates{0}, beginThreadsCalls{0}, endThreadsCalls{0};
  std::atomic<int> lastProgress{-1}, progressCalls{0};
  std::atomic<int> abortAfterQueries{-1};  // getAbort answers abortValue from this query on; -1 never
  std::atomic<int> abortAtProgress{-1};   // or from the first query after progress reached this
  std::atomic<int> abortValue{0};
  std::atomic<int> abortQueries{0};
  int interactive = 0;
  int printAnswer = 7;
  std::mutex printsLock;
  std::vector<PrintCall> prints;
  std::vector<std::string> events;  // "print", "beginThreads", "endThreads" in call order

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
  void setAbort(int) override {}
  int isInteractive() override { return interactive; }
  void update() override { ++updates; }
  int reservedUpdateQuery() override { return 0; }
  void reservedUpdateStep() override {}
  int print(int kind, int level, const char* format, ...) override {
    char buf[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lk(printsLock);
    prints.push_back({kind, level, format, buf});
    events.push_back("print");
    return printAnswer;
  }
  void reservedPrint1() override {}
  void reservedPrint2() override {}
  void beginThreads() override {
    ++beginThreadsCalls;
    std::lock_guard<std::mutex> lk(printsLock);
    events.push_back("beginThreads");
  }
  void endThreads() override {
    ++endThreadsCalls;
    std::lock_guard<std::mutex> lk(printsLock);
    events.push_back("endThreads");
  }
  void reservedThreads1() override {}
  void reservedThreads2() override {}
};

}  // namespace soltest
