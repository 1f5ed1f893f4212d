// OutputDebugStringA into a bounded capture sink (and stderr on request): the last
// kDebugOutputCaptureLines texts are kept, older ones are overwritten in place.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include "win/debug.h"

namespace {
// A ring of texts; once full, the oldest slot's string is reused for the next text.
struct Capture {
  std::vector<std::string> texts;
  size_t next = 0;  // slot of the next text once the ring is full
};

std::mutex g_captureLock;
std::atomic<void (*)(const char*)> g_hook{nullptr};
Capture& capture() {
  static Capture c;
  return c;
}
}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  {
    std::lock_guard<std::mutex> lock(g_captureLock);
    Capture& c = capture();
    if (c.texts.size() < winstub::kDebugOutputCaptureLines) {
      c.texts.emplace_back(text);
    } else {
      c.texts[c.next].assign(text);
      c.next = (c.next + 1) % c.texts.size();
    }
  }
  if (std::getenv("SOL_DEBUG_OUTPUT_STDERR")) std::fputs(text, stderr);
  if (auto hook = g_hook.load(std::memory_order_acquire)) hook(text);
}

namespace winstub {
std::vector<std::string> debugOutputCapture() {
  std::lock_guard<std::mutex> lock(g_captureLock);
  const Capture& c = capture();
  std::vector<std::string> out;
  out.reserve(c.texts.size());
  for (size_t i = 0; i < c.texts.size(); ++i) out.push_back(c.texts[(c.next + i) % c.texts.size()]);
  return out;
}
void clearDebugOutputCapture() {
  std::lock_guard<std::mutex> lock(g_captureLock);
  capture().texts.clear();
  capture().next = 0;
}
void setDebugOutputHook(void (*hook)(const char* text)) { g_hook.store(hook, std::memory_order_release); }
}  // namespace winstub
