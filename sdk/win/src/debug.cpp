// OutputDebugStringA into a capture sink (and stderr on request).
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include "win/debug.h"

namespace {
std::mutex g_captureLock;
std::vector<std::string>& capture() {
  static std::vector<std::string> texts;
  return texts;
}
}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  {
    std::lock_guard<std::mutex> lock(g_captureLock);
    capture().emplace_back(text);
  }
  if (std::getenv("SOL_DEBUG_OUTPUT_STDERR")) std::fputs(text, stderr);
}

namespace winstub {
std::vector<std::string> debugOutputCapture() {
  std::lock_guard<std::mutex> lock(g_captureLock);
  return capture();
}
void clearDebugOutputCapture() {
  std::lock_guard<std::mutex> lock(g_captureLock);
  capture().clear();
}
}  // namespace winstub
