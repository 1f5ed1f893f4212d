// A progress object for tests: counts its calls and answers a settable abort state.
#pragma once
#include <atomic>
#include <string>
#include "max/RenderProgressHelper.h"

namespace soltest {

class CountingProgressHelper final : public RenderProgressHelper {
 public:
  bool isAborted() override { return aborted.load(); }
  void setAbort(int value) override {
    ++abortCalls;
    lastAbort.store(value);
  }
  void showError(const char* text) override {
    ++errors;
    lastError = text ? text : "";
  }

  std::atomic<bool> aborted{false};
  std::atomic<int> abortCalls{0};
  std::atomic<int> lastAbort{0};
  std::atomic<int> errors{0};
  std::string lastError;  // written by the one call that shows
};

// Installs the helper for a scope.
struct HelperScope {
  explicit HelperScope(RenderProgressHelper* h) { setRenderProgressHelper(h); }
  ~HelperScope() { setRenderProgressHelper(nullptr); }
};

}  // namespace soltest
