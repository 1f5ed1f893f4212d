// The demo's progress callback for the pre-render passes: keeps the last title and total a pass
// reports and never asks to stop.
// Thread contract: titles and totals from the driving thread; progress from any job at once.
#pragma once
#include <atomic>
#include <string>

#include <lumo/ProgressCallback.h>

namespace demo {

class DemoProgress : public LumoUtils::ProgressCallback {
 public:
  std::string title;

  int reservedCallbackQuery() override { return 0; }
  void setProgress(int d) override { done.store(d); }
  int getProgress() override { return done.load(); }
  void reservedProgressStep() override {}
  void setTitle(const char* text) override { title = text ? text : ""; }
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
  void vprint(int, const char*, va_list) override {}

 private:
  std::atomic<int> done{0};
};

}  // namespace demo
