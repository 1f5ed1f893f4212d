// The previous renderer SDK's progress interface: a total, a title, a periodic update, begin and
// end of an operation, and printing at levels through one pure print that takes a leading
// integer. It has no listeners. The operations are declared in the SDK's slot order (reserved
// slots keep their places); the utility library compiles the interface's own operations, so
// include this header only from code that links the utility library.
// Thread contract: total is atomic; everything else belongs to the thread that drives the
// operation.
#pragma once
#include <atomic>
#include <cstdint>
#include "PluginBase.h"

struct StreamError;

namespace LumoUtils {

// Message levels of print.
enum ProgressLevel {
  kLevelError = 9998,
  kLevelWarning = 19998,
  kLevelInfo = 20000,
  kLevelDebug = 39998,
};

class ProgressCallback : public PluginBase {
 public:
  ProgressCallback() = default;
  ~ProgressCallback() override = default;

  // Total = 0; answers 1.
  virtual int clearTotal();
  virtual int reservedCallbackQuery() = 0;
  // Total = max(1, n); answers the previous total.
  virtual int setTotal(int n);
  virtual int getTotal();
  virtual void addTotal(int n);
  virtual void setProgress(int done) = 0;
  virtual int getProgress() = 0;
  virtual void reservedProgressStep() = 0;
  // UTF-8 title of the operation; null clears it.
  virtual void setTitle(const char* text) = 0;
  // Non-zero once the user asked to stop.
  virtual int getAbort() = 0;
  virtual int reservedAbortQuery() = 0;
  virtual void setAbort(int value) = 0;
  virtual int isInteractive() = 0;
  // Refreshes the display; called periodically by whoever drives the operation.
  virtual void update() = 0;
  virtual int reservedUpdateQuery() = 0;
  virtual void reservedUpdateStep() = 0;
  // print(0, kLevelInfo, "%s", text).
  virtual int printText(const char* text);
  virtual int print(int kind, int level, const char* format, ...) = 0;
  virtual void reservedPrint1() = 0;
  virtual void reservedPrint2() = 0;
  virtual void beginThreads() = 0;
  virtual void endThreads() = 0;
  virtual void reservedThreads1() = 0;
  virtual void reservedThreads2() = 0;
  virtual void begin() {}
  virtual void end() {}
  virtual void reservedEnd1() {}
  virtual void reservedEnd2() {}
  // Format into 512 bytes and print(0, level, "%s", text). A message that fails to format or
  // needs 512 characters or more is not printed: the answer is then its length (-1: failure).
  virtual int debug(const char* format, ...);
  virtual int warning(const char* format, ...);
  // One line at level 0 of at most 511 characters: "[source] text" per record, joined by
  // " | ", or "No error" for none.
  virtual void printErrors(const StreamError* chain);
  virtual int error(const char* format, ...);
  virtual int info(const char* format, ...);
  virtual void reservedLevel() {}

 protected:
  std::atomic<int32_t> total{0};
};

}  // namespace LumoUtils
