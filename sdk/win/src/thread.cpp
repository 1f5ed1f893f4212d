// Threads on pthreads. A ThreadState is shared by the thread itself and every handle to it;
// it is a wait source signalled when the start routine has returned.
#include "win/thread.h"
#include <pthread.h>
#include <atomic>
#include <climits>
#include <memory>
#include <new>
#include "WaitCore.h"
#include "win/topology.h"

using winstub::detail::waitLock;

namespace {
// Runs threads on pthreads and gives out handles that can be waited for, duplicated and queried.
// The start functions all end in startThread, which passes a start block to threadMain; that runs
// the routine, stores the exit code and signals the state. Threads started elsewhere get a state
// when they first ask for one. Priority, boost and affinity are only recorded in the state, under
// the wait lock, and read back from there. The two pseudo handles are plain numbers, so code must
// compare them before treating a handle as an object.
#define PSEUDO_THREAD (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))
#define PSEUDO_PROCESS (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// Starts above 0, because a t_id of 0 means that no id has been given yet.
std::atomic<DWORD> g_nextThreadId{1000};

struct ThreadState final : winstub::detail::WaitSource {
  pthread_t tid{};
  bool ours = false;      // created here (joinable); false for adopted threads
  bool finished = false;  // under waitLock
  DWORD exitCode = STILL_ACTIVE;
  DWORD id = 0;
  unsigned stackSize = 0;
  // Recorded settings, under waitLock.
  int priority = THREAD_PRIORITY_NORMAL;
  BOOL boostDisabled = FALSE;
  // 0 means that no plain mask is recorded; SetThreadAffinityMask then reports the process mask as
  // the old one.
  DWORD_PTR affinity = 0;
  GROUP_AFFINITY group{};
  bool signalled() const override { return finished; }
  ~ThreadState() override {
    // An adopted thread was created by other code, which is the one to join or detach it.
    if (!ours) return;
    // The last reference goes away either on the thread itself (detach) or after the thread
    // dropped its own reference at the end of its routine (join, which is then brief).
    if (pthread_equal(tid, pthread_self()))
      pthread_detach(tid);
    else
      pthread_join(tid, nullptr);
  }
};

// Holds a share of the state, so deleting a handle neither stops the thread nor affects its other
// handles.
struct ThreadHandle final : winstub::detail::SourceHandle {
  std::shared_ptr<ThreadState> st;
  explicit ThreadHandle(std::shared_ptr<ThreadState> s) : st(std::move(s)) {}
  winstub::detail::WaitSource* source() override { return st.get(); }
};

thread_local DWORD t_id = 0;

// The calling thread's state: set at start for our threads, made on demand for the others,
// whose end is signalled when this holder is destroyed.
struct CurrentHolder {
  std::shared_ptr<ThreadState> st;
  ~CurrentHolder() {
    // Threads started here are signalled by threadMain with their real exit code, and an adopted
    // one ends with code 0.
    if (st && !st->ours) {
      std::lock_guard<std::mutex> lk(waitLock());
      st->finished = true;
      st->exitCode = 0;
      st->wakeAll();
    }
  }
};
thread_local CurrentHolder t_current;

std::shared_ptr<ThreadState> currentState() {
  if (!t_current.st) {
    auto st = std::make_shared<ThreadState>();
    // ours stays false, so the destructor never joins this thread.
    st->tid = pthread_self();
    st->id = GetCurrentThreadId();
    t_current.st = st;
  }
  return t_current.st;
}

// The pointer is borrowed: it lasts as long as the handle stays open, or, for the pseudo handle,
// as long as the calling thread runs. The special values are tested first because dynamic_cast
// would read memory at them. INVALID_HANDLE_VALUE has the same value as the pseudo process handle,
// which therefore gives null too.
ThreadState* stateOf(HANDLE h) {
  if (h == PSEUDO_THREAD) return currentState().get();
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  auto* th = dynamic_cast<ThreadHandle*>(h);
  return th ? th->st.get() : nullptr;
}

// Carries the arguments into the new thread. Callers set one of the three start pointers, and
// threadMain tries them in this order. Once pthread_create succeeds, the new thread owns the
// block.
struct StartBlock {
  std::shared_ptr<ThreadState> st;
  DWORD (*start)(LPVOID);
  unsigned (*startCrt)(void*);
  void (*startOld)(void*);
  void* param;
  HANDLE closeAtEnd;  // _beginthread: the handle the thread closes when it ends
};

std::atomic<int> g_terminateCalls{0};

void* threadMain(void* p) {
  std::unique_ptr<StartBlock> b(static_cast<StartBlock*>(p));
  // Set before the routine runs, so GetCurrentThreadId returns the id that the creator was given
  // and takes no new one.
  t_id = b->st->id;
  t_current.st = b->st;
  DWORD code = 0;
  if (b->start)
    code = b->start(b->param);
  else if (b->startCrt)
    code = b->startCrt(b->param);
  else
    b->startOld(b->param);
  // Keeps the state alive through the closing of the handle and the release of the block, since
  // both hold shares of it.
  std::shared_ptr<ThreadState> st = std::move(b->st);
  if (b->closeAtEnd) CloseHandle(b->closeAtEnd);
  b.reset();
  {
    // Exit code and finished change under one lock, so a waiter that sees the end also reads the
    // final code.
    std::lock_guard<std::mutex> lk(waitLock());
    st->exitCode = code;
    st->finished = true;
    st->wakeAll();
  }
  // Leaves st as this thread's last share, and CurrentHolder's destructor finds nothing to signal.
  t_current.st.reset();
  return nullptr;  // st's destructor runs here when no handle is left (and detaches)
}

HANDLE startThread(size_t stackSize, DWORD (*start)(LPVOID), unsigned (*startCrt)(void*),
                   void (*startOld)(void*), void* param, DWORD flags, DWORD* idOut) {
  // No creation flag is supported, so a request to start suspended fails here.
  if (flags != 0 || (!start && !startCrt && !startOld)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto st = std::make_shared<ThreadState>();
  st->ours = true;
  st->id = g_nextThreadId.fetch_add(1);
  // The size as asked for, before the rounding below; requestedStackSize reports this one.
  st->stackSize = unsigned(stackSize);
  auto* handle = new (std::nothrow) ThreadHandle(st);
  auto* block = new (std::nothrow) StartBlock{st, start, startCrt, startOld, param, nullptr};
  if (block && startOld) block->closeAtEnd = handle;
  // If one allocation failed the other may have worked; delete accepts the null one.
  if (!handle || !block) {
    delete handle;
    delete block;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A size of 0 keeps the default of pthreads.
  if (stackSize) {
    size_t s = stackSize < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : stackSize;
    // Raised to the minimum first, then rounded up to a multiple of 65536: 100000 becomes 131072.
    s = (s + 65535) & ~size_t(65535);
    pthread_attr_setstacksize(&attr, s);
  }
  // The thread may start (and even end) before tid is stored: publish it under the wait lock
  // first, since the state's destructor reads it.
  std::unique_lock<std::mutex> lk(waitLock());
  int rc = pthread_create(&st->tid, &attr, threadMain, block);
  lk.unlock();
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread exists, so this must be cleared before the last share goes, or the destructor
    // would join an unset tid.
    st->ours = false;
    // Freed here only because the thread never started; otherwise threadMain frees it.
    delete block;
    delete handle;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (idOut) *idOut = st->id;
  return handle;
}
}  // namespace

HANDLE CreateThread(SECURITY_ATTRIBUTES*, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, DWORD* threadId) {
  return startThread(stackSize, start, nullptr, nullptr, param, flags, threadId);
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* arg,
                         unsigned initFlag, unsigned* threadId) {
  DWORD id = 0;
  HANDLE h = startThread(stackSize, nullptr, start, nullptr, arg, initFlag, &id);
  // The id is written only on success.
  if (h && threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(h);
}

uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* arg) {
  HANDLE h = start ? startThread(stackSize, nullptr, nullptr, start, arg, 0, nullptr) : nullptr;
  // Failure is all bits set here, while _beginthreadex returns 0.
  return h ? reinterpret_cast<uintptr_t>(h) : ~uintptr_t(0);
}

// Means whichever thread uses it. To name this thread to another one, turn it into a real handle
// with DuplicateHandle.
HANDLE GetCurrentThread() { return PSEUDO_THREAD; }
HANDLE GetCurrentProcess() { return PSEUDO_PROCESS; }

DWORD GetCurrentThreadId() {
  // Reached by threads not started here; they draw from the same counter, so their ids do not
  // clash with those of started threads.
  if (t_id == 0) t_id = g_nextThreadId.fetch_add(1);
  return t_id;
}

DWORD GetThreadId(HANDLE thread) {
  ThreadState* st = stateOf(thread);
  return st ? st->id : 0;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
  ThreadState* st = stateOf(thread);
  if (!st || !code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Until the thread ends, the code read here is STILL_ACTIVE.
  std::lock_guard<std::mutex> lk(waitLock());
  *code = st->exitCode;
  return TRUE;
}

// Works for thread handles alone; the process arguments, access and inheritance are ignored. The
// new handle shares the state, so both see the same end, exit code and settings.
BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD options) {
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<ThreadState> st;
  if (source == PSEUDO_THREAD) {
    // This is where a pseudo handle becomes a real one that other threads can use.
    st = currentState();
  } else if (auto* th = (source && source != INVALID_HANDLE_VALUE)
                            ? dynamic_cast<ThreadHandle*>(source) : nullptr) {
    st = th->st;
  }
  if (!st) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* h = new (std::nothrow) ThreadHandle(st);
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Closed after the new handle has its share, so the state survives. The pseudo handle has
  // nothing to close.
  if ((options & DUPLICATE_CLOSE_SOURCE) && source != PSEUDO_THREAD) CloseHandle(source);
  *target = h;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  ThreadState* st = stateOf(thread);
  if (!st) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(waitLock());
  // Stored without a range check and not passed on to the scheduler.
  st->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  ThreadState* st = stateOf(thread);
  if (!st) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> lk(waitLock());
  return st->priority;
}

BOOL SetThreadPriorityBoost(HANDLE thread, BOOL disable) {
  ThreadState* st = stateOf(thread);
  if (!st) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(waitLock());
  // Any nonzero value is stored as TRUE, so the getter returns just TRUE or FALSE.
  st->boostDisabled = disable ? TRUE : FALSE;
  return TRUE;
}

BOOL GetThreadPriorityBoost(HANDLE thread, BOOL* disabled) {
  ThreadState* st = stateOf(thread);
  if (!st || !disabled) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(waitLock());
  *disabled = st->boostDisabled;
  return TRUE;
}

DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
  ThreadState* st = stateOf(thread);
  DWORD_PTR process = winstub::currentTopology().processAffinityMask;
  // The mask must lie within the process mask: with 0xF, 0x3 is accepted and 0x10 refused. A
  // process mask of 0 sets no limit.
  if (!st || mask == 0 || (process && (mask & ~process))) {
    SetLastError(st ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lk(waitLock());
  // The result must not be 0, which means failure. With nothing recorded it is the process mask,
  // or all bits when that is 0.
  DWORD_PTR old = st->affinity ? st->affinity : (process ? process : ~DWORD_PTR(0));
  st->affinity = mask;
  // Kept in step, so GetThreadGroupAffinity shows the same mask in group 0.
  st->group.Mask = mask;
  st->group.Group = 0;
  return old;
}

BOOL SetThreadGroupAffinity(HANDLE thread, const GROUP_AFFINITY* affinity, GROUP_AFFINITY* previous) {
  ThreadState* st = stateOf(thread);
  if (!st || !affinity || affinity->Mask == 0) {
    SetLastError(st ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(waitLock());
  // All zero until an affinity has been set.
  if (previous) *previous = st->group;
  st->group = *affinity;
  // A plain mask can only speak of group 0. For another group 0 is stored, and the next
  // SetThreadAffinityMask reports the process mask as the old one.
  st->affinity = affinity->Group == 0 ? affinity->Mask : 0;
  return TRUE;
}

BOOL GetThreadGroupAffinity(HANDLE thread, GROUP_AFFINITY* affinity) {
  ThreadState* st = stateOf(thread);
  if (!st || !affinity) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(waitLock());
  *affinity = st->group;
  return TRUE;
}

BOOL TerminateThread(HANDLE, DWORD) {
  // The call is counted and refused; the thread keeps running.
  g_terminateCalls.fetch_add(1);
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

unsigned winstub::requestedStackSize(HANDLE thread) {
  ThreadState* st = stateOf(thread);
  return st ? st->stackSize : 0;
}

int winstub::terminateThreadCalls() { return g_terminateCalls.load(); }
