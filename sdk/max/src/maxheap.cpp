// The 3ds Max heap on the C heap, with its live-block count and failure hook.
#include <atomic>
#include <cstdlib>
#include "max/maxheap.h"

namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_failIn{0};  // 0: off; n: the n-th allocation from now fails

bool refuseThisOne() {
  int64_t n = g_failIn.load();
  while (n > 0) {
    if (g_failIn.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}
}  // namespace

namespace maxstub {
void* maxHeapAlloc(size_t size) noexcept {
  if (refuseThisOne()) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (p) g_live.fetch_add(1);
  return p;
}

void maxHeapFree(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(1);
  std::free(p);
}

int64_t maxHeapLiveBlocks() { return g_live.load(); }
void failNthMaxHeapAllocation(int64_t n) { g_failIn.store(n > 0 ? n : 0); }
}  // namespace maxstub

void* MaxHeapOperators::operator new(size_t size) {
  void* p = maxstub::maxHeapAlloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void* MaxHeapOperators::operator new[](size_t size) {
  void* p = maxstub::maxHeapAlloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
