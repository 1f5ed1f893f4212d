// The recursive spin lock of one frame around lazy channel decoding. Three int32 words
// (flag, owner thread id, depth) because the frame's layout is shared with the host.
// Thread contract: acquire and release from any thread; the owner may re-enter.
#pragma once
#include <atomic>
#include <cstdint>

struct FrameLock {
  std::atomic<int32_t> flag{0};   // 1 while held
  std::atomic<int32_t> owner{0};  // thread id of the holder, 0 when free
  int32_t depth = 0;              // touched only by the holder

  // Re-entry by the holder counts up; anyone else spins briefly, then yields and then sleeps
  // in short slices, so that a long decode (whose codec jobs need the cores) is not starved.
  void acquire();
  // Counts down; the last release frees the lock. A thread that does not hold it is ignored.
  void release();
  bool heldByCaller() const;
};
static_assert(sizeof(FrameLock) == 12, "three int32 words in the frame layout");

class FrameLockGuard {
 public:
  explicit FrameLockGuard(FrameLock& lock) : lock(lock) { lock.acquire(); }
  ~FrameLockGuard() { lock.release(); }
  FrameLockGuard(const FrameLockGuard&) = delete;
  FrameLockGuard& operator=(const FrameLockGuard&) = delete;

 private:
  FrameLock& lock;
};
