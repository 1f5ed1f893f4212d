// Waiting on several sources at once under the process-wide wait lock.
#include "WaitCore.h"
#include <algorithm>
#include <chrono>

namespace winstub {
namespace detail {

// Blocks a thread until one of several sources is signalled, with one process-wide mutex guarding
// the sources' state and waiter lists. waitAny puts a Waiter from its own stack on each source and
// sleeps; wakeAll flags those waiters, and each then checks its sources again under the lock. A
// wake-up is therefore only a hint, since another thread may have consumed the signal first.
std::mutex& waitLock() {
  static std::mutex m;
  return m;
}

void WaitSource::wakeAll() {
  for (Waiter* w : waiters) {
    w->woken = true;
    w->cv.notify_one();
  }
}

bool SourceHandle::waitFor(DWORD ms) {
  WaitSource* s = source();
  return waitAny(&s, 1, nullptr, ms) == 0;
}

WaitSource* sourceOf(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  auto* sh = dynamic_cast<SourceHandle*>(h);
  return sh ? sh->source() : nullptr;
}

namespace {
void unregister(WaitSource* s, Waiter* w) {
  auto& v = s->waiters;
  v.erase(std::remove(v.begin(), v.end(), w), v.end());
}
}  // namespace

DWORD waitAny(WaitSource* const* sources, DWORD n, WaitSource* extra, DWORD ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  std::unique_lock<std::mutex> lk(waitLock());
  Waiter w;
  bool registered = false;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    bool found = false;
    for (DWORD i = 0; i < n; ++i) {
      if (sources[i]->signalled()) {
        sources[i]->consume();
        result = i;
        found = true;
        break;
      }
    }
    if (!found && extra && extra->signalled()) {
      extra->consume();
      result = n;
      found = true;
    }
    if (found || ms == 0) break;
    if (!registered) {
      // Registering under the same lock hold as the check above leaves no gap in which a signal
      // could be missed before the sleep.
      for (DWORD i = 0; i < n; ++i) sources[i]->waiters.push_back(&w);
      if (extra) extra->waiters.push_back(&w);
      registered = true;
    }
    w.woken = false;
    if (ms == INFINITE) {
      w.cv.wait(lk, [&] { return w.woken; });
    } else if (!w.cv.wait_until(lk, deadline, [&] { return w.woken; })) {
      ms = 0;  // one last look, then time out
    }
  }
  if (registered) {
    // w lives on this stack frame, so it must leave every list before the function returns.
    for (DWORD i = 0; i < n; ++i) unregister(sources[i], &w);
    if (extra) unregister(extra, &w);
  }
  return result;
}

}  // namespace detail
}  // namespace winstub
