// OutputDebugStringA into a capture sink (and stderr on request).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include "win/debug.h"

namespace {
std::mutex g_captureLock;
std::atomic<void (*)(const char*)> g_hook{nullptr};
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
  if (auto hook = g_hook.load(std::memory_order_acquire)) hook(text);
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
void setDebugOutputHook(void (*hook)(const char* text)) { g_hook.store(hook, std::memory_order_release); }
}  // namespace winstub
