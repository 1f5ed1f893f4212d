// LumoUtils::InterlockedCounter: the renderer SDK's atomic 32-bit counter, 0 when made.
// Thread contract: every operation is atomic; any thread may call any of them at once.
#pragma once
#include <atomic>

namespace LumoUtils {

class InterlockedCounter {
 public:
  InterlockedCounter() : value(0) {}
  InterlockedCounter(const InterlockedCounter&) = delete;
  InterlockedCounter& operator=(const InterlockedCounter&) = delete;

  // Stores v and returns the previous value.
  int exchange(int v) { return value.exchange(v, std::memory_order_acq_rel); }
  // Adds or subtracts one and returns the new value.
  int increment() { return value.fetch_add(1, std::memory_order_acq_rel) + 1; }
  int decrement() { return value.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int get() const { return value.load(std::memory_order_acquire); }

 private:
  std::atomic<int> value;
};

}  // namespace LumoUtils
