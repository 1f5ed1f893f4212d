// The failure countdown of the checked C-heap allocations.
#include "HeapFaults.h"
#include <atomic>

namespace SOLUtils {

namespace {
std::atomic<int> g_countdown{0};
}

void failNthHeapAllocation(int n) { g_countdown.store(n < 0 ? 0 : n); }

bool heapAllocationFails() {
  int n = g_countdown.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_countdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

}  // namespace SOLUtils
