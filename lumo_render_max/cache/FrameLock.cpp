// Acquire and release of the frame lock, with the back-off of waiting threads.
#include "cache/FrameLock.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace {

int32_t callerId() { return int32_t(GetCurrentThreadId()); }

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Busy for the first tries, then give the core away, then sleep.
void backOff(int& tries) {
  if (tries < 64) {
    cpuPause();
  } else if (tries < 64 + 256) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return;
  }
  ++tries;
}

}  // namespace

void FrameLock::acquire() {
  const int32_t self = callerId();
  if (owner.load(std::memory_order_relaxed) == self) {
    ++depth;
    return;
  }
  int tries = 0;
  while (flag.exchange(1, std::memory_order_acquire) != 0) {
    while (flag.load(std::memory_order_relaxed) != 0) backOff(tries);
  }
  owner.store(self, std::memory_order_relaxed);
  depth = 1;
}

void FrameLock::release() {
  if (!heldByCaller()) return;
  if (--depth < 1) {
    depth = 0;
    owner.store(0, std::memory_order_relaxed);
    flag.exchange(0, std::memory_order_release);
  }
}

bool FrameLock::heldByCaller() const {
  return owner.load(std::memory_order_relaxed) == callerId();
}
