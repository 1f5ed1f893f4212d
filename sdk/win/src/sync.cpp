// Mutex objects on std::recursive_timed_mutex.
#include <chrono>
#include <mutex>
#include "win/sync.h"

namespace {
// Gives mutex handles whose wait locks a recursive timed mutex: the owning thread may take it
// again and calls ReleaseMutex once for each lock.
struct WinMutex final : WinObject {
  std::recursive_timed_mutex m;
  bool waitFor(DWORD ms) override {
    if (ms == INFINITE) {
      m.lock();
      return true;
    }
    return m.try_lock_for(std::chrono::milliseconds(ms));
  }
};
}  // namespace

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR) {
  auto* m = new (std::nothrow) WinMutex;
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (initialOwner) m->m.lock();
  return m;
}

BOOL ReleaseMutex(HANDLE h) {
  auto* m = dynamic_cast<WinMutex*>(h);
  // Null and handles of another kind both fail the cast.
  if (!m) return FALSE;
  m->m.unlock();
  return TRUE;
}
