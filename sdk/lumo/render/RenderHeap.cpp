// The stand-in's counted heap: calloc with a live-block count and a refusal hook.
#include <lumostub/RenderHeap.h>
#include <atomic>
#include <cstdlib>

namespace lumostub {
namespace {
// Zeroed blocks come from calloc and are counted, so renderHeapLiveBlocks tells how many are still
// out; a hook may refuse a request before it reaches calloc.
std::atomic<int64_t> g_live{0};
std::atomic<RenderHeapHook> g_hook{nullptr};
std::atomic<void*> g_hookUser{nullptr};
}  // namespace

void* renderAlloc(size_t bytes) {
  RenderHeapHook hook = g_hook.load(std::memory_order_acquire);
  if (hook && hook(bytes, g_hookUser.load(std::memory_order_acquire))) return nullptr;
  // A request for zero bytes asks for one, so null means refusal or failure, not an empty block.
  void* p = std::calloc(1, bytes ? bytes : 1);
  if (p) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void renderFree(void* p) {
  if (!p) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

int64_t renderHeapLiveBlocks() { return g_live.load(std::memory_order_relaxed); }

void setRenderHeapHook(RenderHeapHook hook, void* user) {
  g_hookUser.store(user, std::memory_order_release);
  g_hook.store(hook, std::memory_order_release);
}

}  // namespace lumostub
