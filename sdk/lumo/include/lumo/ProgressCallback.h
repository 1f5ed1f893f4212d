// The renderer SDK's progress interface: a total, abort listeners, a title, a periodic update,
// begin and end of an operation, and printing at levels. The operations are declared in the
// SDK's slot order (reserved slots keep their places); the utility library compiles the
// interface's own operations (utils/ProgressCallback.cpp) with its PluginBase and growable
// table, so include this header only from code that links the utility library.
// Thread contract: total is atomic; everything else, the listener table included, belongs to
// the thread that drives the operation.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include "GrowableTable.h"
#include "PluginBase.h"

struct StreamError;

namespace LumoUtils {

// Receives the abort value that ProgressCallback::setAbort passes on.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void abortNotify(int value) = 0;
};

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
  // Frees the listener table, then the interface list.
  ~ProgressCallback() override;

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
  // Passes the value to every listener.
  virtual void setAbort(int value);
  // Appends the listener unless present: 1 when added, 0 when present (or out of memory).
  virtual int addListener(ProgressListener* listener);
  // Swap-removes the listener (the last entry takes its place): 1 when found.
  virtual int removeListener(ProgressListener* listener);
  virtual int hasListener(ProgressListener* listener);
  virtual int isInteractive() = 0;
  // Refreshes the display; called periodically by whoever drives the operation.
  virtual void update() = 0;
  virtual int reservedUpdateQuery() = 0;
  virtual void reservedUpdateStep() = 0;
  virtual void print(int level, const char* format, ...);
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
  virtual void debug(const char* format, ...);
  virtual void warning(const char* format, ...);
  // One print at level 0 per record of the chain, or "No error" for none.
  virtual void printErrors(const StreamError* chain);
  virtual void error(const char* format, ...);
  virtual void info(const char* format, ...);
  virtual void reservedLevel() {}
  virtual void vprint(int level, const char* format, va_list args) = 0;

 protected:
  std::atomic<int32_t> total{0};
  GrowableTable<ProgressListener*> listeners;  // step -1: the capacity doubles
};

}  // namespace LumoUtils
