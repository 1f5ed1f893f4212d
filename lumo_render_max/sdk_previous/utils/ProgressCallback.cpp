// The previous renderer SDK's progress interface: the atomic total, and the level operations
// that format into a 512-byte buffer and end in the implementation's print.
#include <lumo/ProgressCallback.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "StreamError.h"

namespace LumoUtils {

namespace {
constexpr int kMessageBytes = 512;

// Appends text to the line while it stays within its bytes; the line stays terminated.
void appendCut(char* line, size_t& used, const char* text) {
  while (*text && used + 1 < size_t(kMessageBytes)) line[used++] = *text++;
  line[used] = 0;
}

// Formats into a zeroed buffer and prints it whole, or answers the length of a message that
// fails to format or does not fit.
int printFormatted(ProgressCallback* callback, int level, const char* format, va_list args) {
  char text[kMessageBytes];
  std::memset(text, 0, sizeof text);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0 || n >= kMessageBytes) return n;
  return callback->print(0, level, "%s", text);
}
}  // namespace

int ProgressCallback::clearTotal() {
  total.exchange(0);
  return 1;
}

int ProgressCallback::setTotal(int n) { return total.exchange(n < 1 ? 1 : n); }

int ProgressCallback::getTotal() { return total.load(); }

void ProgressCallback::addTotal(int n) { total.fetch_add(n); }

int ProgressCallback::printText(const char* text) { return print(0, kLevelInfo, "%s", text); }

int ProgressCallback::debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = printFormatted(this, kLevelDebug, format, args);
  va_end(args);
  return n;
}

int ProgressCallback::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = printFormatted(this, kLevelWarning, format, args);
  va_end(args);
  return n;
}

int ProgressCallback::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = printFormatted(this, kLevelError, format, args);
  va_end(args);
  return n;
}

int ProgressCallback::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = printFormatted(this, kLevelInfo, format, args);
  va_end(args);
  return n;
}

void ProgressCallback::printErrors(const StreamError* chain) {
  char line[kMessageBytes];
  size_t used = 0;
  line[0] = 0;
  if (!chain) appendCut(line, used, "No error");
  for (const StreamError* e = chain; e; e = e->cause) {
    if (e != chain) appendCut(line, used, " | ");
    if (e->location) {
      appendCut(line, used, "[");
      appendCut(line, used, e->location);
      appendCut(line, used, "] ");
    }
    appendCut(line, used, e->message);
  }
  print(0, 0, "%s", line);
}

}  // namespace LumoUtils
