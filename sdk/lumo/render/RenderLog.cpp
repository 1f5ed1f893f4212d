// The renderer's log: lines kept in memory (lumostub::renderLog reads them).
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include "RenderLog.h"

namespace {
// Formatted text is appended to one shared string under a lock, and is copied out or cleared under
// the same lock.
std::mutex g_lock;
std::string& text() {
  // Never deleted, so logging still works during static destruction.
  static std::string* t = new std::string;
  return *t;
}
}  // namespace

void renderLogV(const char* format, va_list args) {
  char buf[1024];
  // Text beyond 1023 characters is cut off.
  std::vsnprintf(buf, sizeof buf, format, args);
  std::lock_guard<std::mutex> g(g_lock);
  text() += buf;
}

void renderLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  renderLogV(format, args);
  va_end(args);
}

namespace lumostub {
std::string renderLog() {
  std::lock_guard<std::mutex> g(g_lock);
  return text();
}
void clearRenderLog() {
  std::lock_guard<std::mutex> g(g_lock);
  text().clear();
}
}  // namespace lumostub
