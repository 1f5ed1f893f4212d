// The renderer allocator: the C heap underneath, so a block is valid for free() as well, with
// counters and failure hooks for tests.
#include "lumo/lumalloc.h"
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_failCountdown{0};
std::atomic<size_t> g_failFrom{0};
std::atomic<size_t> g_cap{size_t(64) << 30};

bool refuse(size_t bytes) {
  if (bytes > g_cap.load(std::memory_order_relaxed)) return true;
  size_t from = g_failFrom.load(std::memory_order_relaxed);
  if (from && bytes >= from) return true;
  int64_t c = g_failCountdown.load(std::memory_order_relaxed);
  while (c > 0) {
    if (g_failCountdown.compare_exchange_weak(c, c - 1)) return c == 1;
  }
  return false;
}
}  // namespace

extern "C" {
void* lumalloc(size_t size) {
  if (refuse(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = std::malloc(size ? size : 1);
  if (p) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* lucalloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  if (refuse(count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = std::calloc(count ? count : 1, size ? size : 1);
  if (p)
    g_live.fetch_add(1, std::memory_order_relaxed);
  else
    errno = ENOMEM;
  return p;
}

void* lurealloc(void* p, size_t size) {
  if (refuse(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* q = std::realloc(p, size ? size : 1);
  if (q && !p) g_live.fetch_add(1, std::memory_order_relaxed);
  return q;
}

void lufree(void* p) {
  if (!p) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
}

namespace lumostub {
void failNthAllocation(int64_t n) { g_failCountdown.store(n < 0 ? 0 : n); }
void failAllocationsFrom(size_t bytes) { g_failFrom.store(bytes); }
void setAllocationCap(size_t bytes) { g_cap.store(bytes); }
int64_t liveBlocks() { return g_live.load(); }
void resetAllocationHooks() {
  g_failCountdown.store(0);
  g_failFrom.store(0);
  g_cap.store(size_t(64) << 30);
}
}  // namespace lumostub
