// The progress interface's own operations: the atomic total, the abort listeners, and the
// printing helpers that end in the implementation's vprint.
#include <lumo/ProgressCallback.h>
#include <cstdio>
#include "StreamError.h"

namespace LumoUtils {

// Keeps a shared total and a table of abort listeners, and turns the printing helpers into vprint
// calls. The total is atomic, but the table has no lock, so adding or removing listeners must not
// overlap with setAbort. The table holds plain pointers: destruction frees the table and not the
// listeners, and a listener must be removed before it dies.
ProgressCallback::~ProgressCallback() { freeBuffer(listeners); }

int ProgressCallback::clearTotal() {
  total.exchange(0);
  return 1;
}

// Returns the previous total. Values below 1 are stored as 1, so a 0 can only come from clearTotal
// or addTotal.
int ProgressCallback::setTotal(int n) { return total.exchange(n < 1 ? 1 : n); }

int ProgressCallback::getTotal() { return total.load(); }

void ProgressCallback::addTotal(int n) { total.fetch_add(n); }

void ProgressCallback::setAbort(int value) {
  for (int i = 0; i < listeners.count; ++i) listeners.items[i]->abortNotify(value);
}

int ProgressCallback::hasListener(ProgressListener* listener) {
  for (int i = 0; i < listeners.count; ++i)
    if (listeners.items[i] == listener) return 1;
  return 0;
}

int ProgressCallback::addListener(ProgressListener* listener) {
  // Refusing duplicates means one abort notifies a listener once and one removeListener is enough.
  if (!listener || hasListener(listener)) return 0;
  int n = listeners.count;
  if (!growableArrayResize(listeners, n + 1, false)) return 0;
  listeners.items[n] = listener;
  return 1;
}

int ProgressCallback::removeListener(ProgressListener* listener) {
  for (int i = 0; i < listeners.count; ++i) {
    if (listeners.items[i] == listener) {
      // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
      listeners.items[i] = listeners.items[listeners.count - 1];
      --listeners.count;
      return 1;
    }
  }
  return 0;
}

void ProgressCallback::print(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(level, format, args);
  va_end(args);
}

#define SOL_FORWARD_LEVEL(name, level)              \
  void ProgressCallback::name(const char* format, ...) { \
    va_list args;                                   \
    va_start(args, format);                         \
    vprint(level, format, args);                    \
    va_end(args);                                   \
  }
SOL_FORWARD_LEVEL(debug, kLevelDebug)
SOL_FORWARD_LEVEL(warning, kLevelWarning)
SOL_FORWARD_LEVEL(error, kLevelError)
SOL_FORWARD_LEVEL(info, kLevelInfo)
#undef SOL_FORWARD_LEVEL

void ProgressCallback::printErrors(const StreamError* chain) {
  if (!chain) {
    print(0, "%s", "No error");
    return;
  }
  char line[1024];
  // Location "A", code -1 and message "x" give "[A] -1: x"; causes follow, indented by two spaces.
  for (const StreamError* e = chain; e; e = e->cause) {
    const char* loc = e->location;
    std::snprintf(line, sizeof line, "%s%s%s%s%d%s%s", e == chain ? "" : "  ", loc ? "[" : "",
                  loc ? loc : "", loc ? "] " : "", int(e->code), e->message[0] ? ": " : "",
                  e->message);
    // Passed as an argument, so a percent sign in the message is not read as a format.
    print(0, "%s", line);
  }
}

}  // namespace LumoUtils
