// Timers: a table of {window, id, period, next due tick, procedure, thread} under one lock.
// Posting happens under that lock, so KillTimer can take every message of a timer back.
#include <algorithm>
#include <mutex>
#include <vector>
#include "MessageQueue.h"
#include "Timers.h"
#include "win/thread.h"
#include "win/time.h"

namespace {

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  ULONGLONG due = 0;
  TIMERPROC proc = nullptr;
  DWORD thread = 0;
};

// A clock that jumps far ahead posts at most this many messages per timer; the rest of the
// periods are skipped, as a busy thread would miss them.
constexpr ULONGLONG kMaxPostsPerTimer = 10000;

struct Table {
  std::mutex lock;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 0x7FF0;
};

Table& table() {
  static Table* t = new Table;  // outlives static windows
  return *t;
}

bool isTimerMessage(const MSG& m, HWND hwnd, UINT_PTR id) {
  return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id;
}

void takeBackLocked(const Timer& t) {
  winstub::detail::removeQueuedMessages(t.thread, [&](const MSG& m) { return isTimerMessage(m, t.hwnd, t.id); });
}

}  // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  winstub::ensureMessageQueue();
  elapse = std::max<UINT>(USER_TIMER_MINIMUM, std::min<UINT>(elapse, USER_TIMER_MAXIMUM));
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (!hwnd) id = ++t.nextThreadTimerId;
  auto it = std::find_if(t.timers.begin(), t.timers.end(), [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.timers.end()) it = t.timers.insert(t.timers.end(), Timer{});
  it->hwnd = hwnd;
  it->id = id;
  it->elapse = elapse;
  it->due = GetTickCount64() + elapse;
  it->proc = proc;
  it->thread = GetCurrentThreadId();
  return hwnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = std::find_if(t.timers.begin(), t.timers.end(), [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  takeBackLocked(*it);
  t.timers.erase(it);
  return TRUE;
}

namespace winstub {

size_t activeTimerCount() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.timers.size();
}

namespace detail {

void postDueTimers() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.timers.empty()) return;
  ULONGLONG now = GetTickCount64();
  for (Timer& x : t.timers) {
    for (ULONGLONG n = 0; x.due <= now; x.due += x.elapse) {
      if (n++ == kMaxPostsPerTimer) {
        x.due += (now - x.due) / x.elapse * x.elapse;
        continue;
      }
      MSG m{};
      m.hwnd = x.hwnd;
      m.message = WM_TIMER;
      m.wParam = x.id;
      m.lParam = reinterpret_cast<LPARAM>(x.proc);
      postQueueMessage(x.thread, m);
    }
  }
}

void restartTimers() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  ULONGLONG now = GetTickCount64();
  for (Timer& x : t.timers) x.due = now + x.elapse;
}

void killWindowTimers(HWND hwnd) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto gone = std::remove_if(t.timers.begin(), t.timers.end(), [&](const Timer& x) { return x.hwnd == hwnd; });
  for (auto it = gone; it != t.timers.end(); ++it) takeBackLocked(*it);
  t.timers.erase(gone, t.timers.end());
}

}  // namespace detail
}  // namespace winstub
