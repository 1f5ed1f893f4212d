// Message queues: a map from thread id to queue under the wait lock; each queue is a wait
// source, so MsgWaitForMultipleObjectsEx waits for handles and input in one wait. GetMessageW
// never waits: an empty queue runs the test idle hook instead.
#include "win/message.h"
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include "MessageQueue.h"
#include "Timers.h"
#include "WaitCore.h"
#include "win/event.h"
#include "win/thread.h"
#include "win/time.h"

using winstub::detail::waitLock;

namespace {
// Gives each thread a message queue that can also end a wait. Posting finds the target's queue by
// thread id, appends under the wait lock and wakes its waiters; the owner takes messages out
// through peek and hands them to dispatch, which calls a timer procedure or the installed
// dispatcher. A queue is made when its own thread first needs it and goes away with that thread,
// so a post to a thread without one fails. GetMessageW ties in the timers and the idle hook, and
// reports WM_QUIT when nothing is left.
struct Queue final : winstub::detail::WaitSource {
  std::deque<MSG> messages;
  bool newInput = false;   // posted since the owner last looked
  bool anyInput = false;   // the wait in progress counts every queued message
  // Without anyInput, a message that an earlier peek saw and left in the queue does not end a new
  // wait.
  bool signalled() const override { return anyInput ? !messages.empty() : newInput; }
  // Clears the mark only; the messages stay for a later peek.
  void consume() override { newInput = false; }
};

std::map<DWORD, std::unique_ptr<Queue>>& queues() {
  static auto* m = new std::map<DWORD, std::unique_ptr<Queue>>;  // outlives thread exits
  return *m;
}

std::atomic<winstub::MessageDispatcher> g_dispatcher{nullptr};

std::mutex g_hookLock;
winstub::IdleHook g_idleHook;
// Above zero while this thread runs the idle hook; keeps GetMessageW from starting the hook inside
// itself.
thread_local int t_inHook = 0;
thread_local bool t_failNextGet = false;

// Removes the thread's queue when the thread ends.
struct QueueOwner {
  // Stays 0 in a thread that never made a queue, and the destructor then does nothing.
  DWORD id = 0;
  ~QueueOwner() {
    if (!id) return;
    std::lock_guard<std::mutex> lk(waitLock());
    queues().erase(id);
  }
};
thread_local QueueOwner t_owner;

// The calling thread's queue, made on first use; call under the wait lock.
Queue& myQueue() {
  DWORD id = GetCurrentThreadId();
  auto& q = queues()[id];
  if (!q) {
    q.reset(new Queue);
    // Arms QueueOwner's destructor to erase this entry when the thread ends.
    t_owner.id = id;
  }
  return *q;
}

// A window of -1 selects messages without a window, and null selects all. A min and max of 0
// switch the range test off; otherwise both ends are included.
bool matches(const MSG& m, HWND window, UINT min, UINT max) {
  if (window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    if (m.hwnd) return false;
  } else if (window && m.hwnd != window) {
    return false;
  }
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

BOOL peek(MSG* msg, HWND window, UINT min, UINT max, UINT removeFlags) {
  std::lock_guard<std::mutex> lk(waitLock());
  Queue& q = myQueue();
  // Cleared even when nothing matches the filter: looking counts as having seen the input, so a
  // later wait needs a new post unless it asks for MWMO_INPUTAVAILABLE.
  q.newInput = false;
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (!matches(*it, window, min, max)) continue;
    if (msg) *msg = *it;
    // The erase invalidates the iterator, so the function returns without another step of the
    // loop.
    if (removeFlags & PM_REMOVE) q.messages.erase(it);
    return TRUE;
  }
  return FALSE;
}

LRESULT dispatch(const MSG* msg, bool wide) {
  if (!msg) return 0;
  // A timer with a procedure calls it instead of the window's procedure.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<void (*)(HWND, UINT, UINT_PTR, DWORD)>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam,
                                                                         DWORD(GetTickCount()));
    return 0;
  }
  // Tested after the timer case, so a timer procedure runs even without a window.
  if (!msg->hwnd) return 0;
  // Loaded once, so the null test and the call see the same pointer even if another thread swaps
  // it.
  winstub::MessageDispatcher d = g_dispatcher.load();
  return d ? d(msg, wide) : 0;
}
}  // namespace

namespace winstub {
MessageDispatcher setMessageDispatcher(MessageDispatcher dispatcher) {
  return g_dispatcher.exchange(dispatcher);
}

BOOL postQueueMessage(DWORD threadId, const MSG& msg) {
  MSG m = msg;
  // Replaces whatever time the caller's message carried.
  m.time = GetTickCount();
  std::lock_guard<std::mutex> lk(waitLock());
  auto it = queues().find(threadId);
  if (it == queues().end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  it->second->messages.push_back(m);
  it->second->newInput = true;
  it->second->wakeAll();
  return TRUE;
}

// Lets other threads post to the calling thread before it has looked for messages.
void ensureMessageQueue() {
  std::lock_guard<std::mutex> lk(waitLock());
  myQueue();
}

size_t queuedMessageCount() {
  std::lock_guard<std::mutex> lk(waitLock());
  return myQueue().messages.size();
}

size_t dispatchQueuedMessages() {
  size_t n = 0;
  MSG m;
  // peek releases the wait lock before the dispatch, so handlers may post. What they post to this
  // thread is taken by the same loop and counted too.
  while (peek(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    dispatch(&m, true);
    ++n;
  }
  return n;
}

IdleHook setIdleHook(IdleHook hook) {
  std::lock_guard<std::mutex> g(g_hookLock);
  IdleHook old = std::move(g_idleHook);
  g_idleHook = std::move(hook);
  return old;
}

bool inIdleHook() { return t_inHook > 0; }

void failNextGetMessage() { t_failNextGet = true; }

namespace detail {
// match runs under the wait lock, so it must not call anything here that takes that lock, such as
// postQueueMessage. Returns the number removed, 0 for a thread without a queue.
size_t removeQueuedMessages(DWORD threadId, const std::function<bool(const MSG&)>& match) {
  std::lock_guard<std::mutex> lk(waitLock());
  auto it = queues().find(threadId);
  if (it == queues().end()) return 0;
  auto& q = it->second->messages;
  size_t before = q.size();
  for (auto m = q.begin(); m != q.end();) m = match(*m) ? q.erase(m) : m + 1;
  return before - q.size();
}
}  // namespace detail
}  // namespace winstub

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  // hwnd stays null, so dispatch drops the message unless it is a timer with a procedure.
  MSG m{};
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  return winstub::postQueueMessage(threadId, m);
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT min, UINT max, UINT removeFlags) {
  return peek(msg, window, min, max, removeFlags);
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT min, UINT max, UINT removeFlags) {
  return peek(msg, window, min, max, removeFlags);
}

BOOL GetMessageW(MSG* msg, HWND window, UINT min, UINT max) {
  if (!msg || t_failNextGet) {
    // The forced failure works once, and for the thread that asked for it.
    t_failNextGet = false;
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Timers go first so that those already due are in the queue when peek looks.
  winstub::detail::postDueTimers();
  bool got = peek(msg, window, min, max, PM_REMOVE);
  if (!got && !t_inHook) {
    winstub::IdleHook hook;
    {
      std::lock_guard<std::mutex> g(g_hookLock);
      // Copied so that the hook runs without the lock and may itself call setIdleHook.
      hook = g_idleHook;
    }
    if (hook) {
      ++t_inHook;
      hook();
      --t_inHook;
      winstub::detail::postDueTimers();
      // One more look after the hook; a hook that leaves nothing matching leads to WM_QUIT below.
      got = peek(msg, window, min, max, PM_REMOVE);
    }
  }
  // An empty queue ends the caller's message loop instead of blocking it.
  if (!got) {
    *msg = MSG{};
    msg->message = WM_QUIT;
  }
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  // Only reports whether this is a key message; no character message is posted.
  return msg->message == WM_KEYDOWN || msg->message == WM_KEYUP ||
         msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSKEYUP;
}

LRESULT DispatchMessageA(const MSG* msg) { return dispatch(msg, false); }
LRESULT DispatchMessageW(const MSG* msg) { return dispatch(msg, true); }

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask,
                                  DWORD flags) {
  // The count check must come before the loop below, since sources has room for
  // MAXIMUM_WAIT_OBJECTS entries.
  if ((flags & MWMO_WAITALL) || count > MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  winstub::detail::WaitSource* sources[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    sources[i] = winstub::detail::sourceOf(handles[i]);
    if (!sources[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  Queue* q = nullptr;
  // Tested for zero or not: the single mask bits do not filter which messages wake the wait.
  if (wakeMask) {
    std::lock_guard<std::mutex> lk(waitLock());
    q = &myQueue();
    // Set afresh for each wait on the queue, so the mode of an earlier wait does not linger.
    q->anyInput = (flags & MWMO_INPUTAVAILABLE) != 0;
  }
  // The queue is the calling thread's own and is removed only when the thread ends.
  DWORD r = winstub::detail::waitAny(sources, count, q, ms);
  if (r == WAIT_TIMEOUT) return WAIT_TIMEOUT;
  return WAIT_OBJECT_0 + r;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask) {
  // A true waitAll ends in WAIT_FAILED, because the call below refuses MWMO_WAITALL.
  return MsgWaitForMultipleObjectsEx(count, handles, ms, wakeMask, waitAll ? MWMO_WAITALL : 0);
}
