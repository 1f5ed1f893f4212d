// The pool: claiming and starting pool threads, the worker loop, single and multi runs,
// topology discovery and placement, termination and destruction.
// A pool thread's last access to manager memory is its store of the ended state; the manager
// joins every thread (waiting as long as it takes) before it frees anything.
#include "WinThreadManager.h"
#include <lumo/ProgressCallback.h>
#include <lumo/luallocThread.h>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include "DefaultThreadCount.h"
#include "FormatString.h"
#include "Log.h"

namespace LumoUtils {

namespace {
// The limit applies to each thread in turn, so three stuck threads can hold terminateAllThreads
// for about six seconds.
constexpr DWORD kTerminateTimeoutMs = 2000;
// Spacing of the repeated warning in joinLingering; it does not limit the wait.
constexpr DWORD kLingerLogMs = 2000;

// Looks the function up at run time, so a system without the export gives null instead of failing
// to load. Users of these pointers test them before calling.
template <class F>
F bindKernel32(const char* name) {
  HMODULE k = GetModuleHandleA("kernel32.dll");
  FARPROC p = k ? GetProcAddress(k, name) : nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

// The control register belongs to the thread, so each worker sets it itself, and does so again
// before every procedure in case the previous one changed it.
void setDenormalsToZero() {
#if defined(__SSE__) || defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush-to-zero and denormals-are-zero
#endif
}

// Level 0 and unknown levels fall to normal priority.
int priorityOfLevel(int level) {
  switch (level) {
    case 1: return THREAD_PRIORITY_BELOW_NORMAL;
    case 2: return THREAD_PRIORITY_IDLE;
    default: return THREAD_PRIORITY_NORMAL;
  }
}

// Runs on the pool thread. The tag must already be in the record, which is why the starters fill
// it before they post the message.
void attachRecord(ThreadData* r) {
  ScopedEnter<SpinCriticalSection> g(r->trackLock);
  luallocSetMemoryDataForCurrentThread(static_cast<ThreadTrackingData*>(r), r->tag);
}

void detachRecord(ThreadData* r) {
  ScopedEnter<SpinCriticalSection> g(r->trackLock);
  luallocSetMemoryDataForCurrentThread(nullptr, nullptr);
}

// An empty name raises nothing, so the thread then keeps the name of its earlier work.
void nameFromRecord(ThreadData* r) {
  char name[64];
  r->copyName(name, sizeof name);
  if (name[0]) setThreadNameForDebugger(name);
}
}  // namespace

// Body of a pool thread. The record's state says who may write it: while claimed it belongs to the
// thread that took it from takePoolThread, while running to this worker, and once idle to whoever
// claims it next. The loop ends only on kEndThread.
unsigned workerProcedure(void* p) {
  auto* r = static_cast<ThreadData*>(p);  // the creator took this thread's reference
  WinThreadManager* m = r->manager;
  TlsSetValue(m->tlsIndex, r);
  // Claimed rather than idle, because the creator still holds this record for its own work and
  // takePoolThread hands out idle ones.
  r->state.store(kStateClaimed);
  {
    ScopedEnter<SpinCriticalSection> g(r->trackLock);
    luallocInitializeForCurrentThread();
  }
  for (;;) {
    int message = r->take();
    if (message == kRunSingle) {
      r->state.store(kStateRunning);
      nameFromRecord(r);
      setDenormalsToZero();
      attachRecord(r);
      r->singleProcedure->run(r->param);
      detachRecord(r);
      r->singleProcedure = nullptr;
      r->lastWorkMulti = false;
      // Must come after the fields above are reset: from this store on, another thread may claim
      // the record and fill them for its own work.
      r->state.store(kStateIdle);
    } else if (message == kRunMulti) {
      r->state.store(kStateRunning);
      // A run aborted before this thread got going skips its procedure but still counts down
      // below, or runThreads would wait forever.
      if (__atomic_load_n(r->abortFlag, __ATOMIC_ACQUIRE) == 0) {
        nameFromRecord(r);
        setDenormalsToZero();
        attachRecord(r);
        // Gives the procedure somewhere to write its progress when the run keeps no per-thread
        // counters.
        int localZero = 0;
        r->multiProcedure->run(r->abortFlag, r->progressCounter ? r->progressCounter : &localZero,
                               r->threadIndex, r->threadCount);
        detachRecord(r);
      }
      // Kept in a local because the record's own field is cleared here and may be refilled by
      // another run once the state is idle.
      Countdown* cd = r->countdown;
      r->progressCounter = nullptr;
      r->multiProcedure = nullptr;
      r->abortFlag = nullptr;
      r->countdown = nullptr;
      r->lastWorkMulti = true;
      // Idle before the count goes down, so that a run that has returned finds its threads
      // free; from here on the thread only touches the countdown it kept.
      r->state.store(kStateIdle);
      // fetch_sub returns the value before the subtraction. With three threads the calls return 3,
      // 2 and 1, and the one that gets 1 is the last and wakes runThreads.
      if (cd->count.fetch_sub(1) == 1) SetEvent(cd->event);
    } else if (message == kEndThread) {
      break;
    }
  }
  debugPrintf("[WinThreadManager] Terminating thread %i\n", r->threadIndex);
  {
    ScopedEnter<SpinCriticalSection> g(r->trackLock);
    luallocSetMemoryDataForCurrentThread(nullptr, nullptr);
    // Only a thread whose last work was a multi run adds its statistics to the main thread's here.
    // The record's lock is taken first, then the main one; code that needs both should keep that
    // order.
    if (r->lastWorkMulti) {
      MainTrackingData& main = m->getMainThreadData();
      ScopedEnter<SpinCriticalSection> mg(main.trackLock);
      r->tagStats.mergeInto(main.accumulated);
    }
    luallocTerminateForCurrentThread();
  }
  // Reads the index from the manager, so it has to precede the ended state, after which the
  // manager may be freed.
  TlsSetValue(m->tlsIndex, nullptr);
  r->state.store(kStateEnded);  // the last touch of manager memory
  // The record outlives the ended state through this thread's own reference, so
  // terminateAllThreads may drop the table's reference before or after this line.
  releaseThreadData(r);
  debugPrintf("[WinThreadManager] Thread is terminating\n");
  return 0;
}

// The base receives the addresses of threadRecords and lock before those members are constructed,
// so its constructor may store them but not use them. Registration with the tracker waits for the
// body, when they exist.
WinThreadManager::WinThreadManager(MemoryTracker* tracker)
    : MemoryTrackedDefaultImpl(tracker, &threadRecords, &lock) {
  if (memoryTracker) memoryTracker->registerTracked(this);
  topology.getNumaHighestNodeNumber = nullptr;
  topology.getNumaNodeProcessorMask = nullptr;
  topology.getLogicalProcessorInformationEx = nullptr;
  topology.setThreadGroupAffinity = nullptr;
  topology.nodes.step = 100;
  topology.nonEmptyNodes = 0;
  topology.totalProcessors = 0;
  // Minus one means not discovered yet and makes the first runThreads look. Zero means discovery
  // found no nodes, and it is not repeated.
  topology.nodeCount = -1;
  tlsIndex = TlsAlloc();
  debugPrintf("[WinThreadManager] Constructor.\n");
  priorityLevel = 0;
  stackSize = 0;
  ThreadEnvironment env = readThreadEnvironment();
  // Without affinity all four pointers stay null, so discovery finds no nodes and placeThread
  // leaves threads alone. Processor groups are considered only when affinity is on as well.
  if (env.useAffinity) {
    topology.getNumaHighestNodeNumber =
        bindKernel32<decltype(topology.getNumaHighestNodeNumber)>("GetNumaHighestNodeNumber");
    topology.getNumaNodeProcessorMask =
        bindKernel32<decltype(topology.getNumaNodeProcessorMask)>("GetNumaNodeProcessorMask");
    if (env.useCpuGroups) {
      topology.getLogicalProcessorInformationEx =
          bindKernel32<decltype(topology.getLogicalProcessorInformationEx)>(
              "GetLogicalProcessorInformationEx");
      topology.setThreadGroupAffinity =
          bindKernel32<decltype(topology.setThreadGroupAffinity)>("SetThreadGroupAffinity");
    }
  }
}

WinThreadManager::~WinThreadManager() {
  debugPrintf("[WinThreadManager] Destructor.\n");
  detachCurrentThread();
  // Threads that miss the time-out go to the lingering list, and joinLingering then waits for
  // them. The thread-local index, the countdown events and the records are freed only after that,
  // since a late worker still uses them.
  terminateAllThreads(false);
  joinLingering();
  TlsFree(tlsIndex);
  countdowns.forEach([](Countdown& c) {
    if (c.event) CloseHandle(c.event);
    c.event = nullptr;
  });
  countdowns.clear();
  threadRecords.clear();
  freeBuffer(topology.nodes);
  detachCurrentThread();
  if (memoryTracker) memoryTracker->unregisterTracked(this);
}

// Waits without limit, warning after every 2000 ms, so a procedure that never returns keeps the
// destructor here.
void WinThreadManager::joinLingering() {
  for (HANDLE h : lingering) {
    while (WaitForSingleObject(h, kLingerLogMs) == WAIT_TIMEOUT)
      logMessage("[WARNING] [WinThreadManager] A pool thread is still running; the thread "
                 "manager waits for it before it is freed.\n");
    CloseHandle(h);
  }
  lingering.clear();
}

// Claims an idle thread or starts a new one, and returns null when neither works. The caller then
// owns the record until it posts a message or sets it back to idle. A new thread may still be
// starting on return; it takes the message when it reaches its loop.
ThreadData* WinThreadManager::takePoolThread(ProgressCallback* progress) {
  ThreadData* r = nullptr;
  {
    ScopedEnter<CriticalSection> g(lock);
    threadRecords.forEach([&](ThreadData*& t) {
      // Set afresh for each record, because a failed compare_exchange_strong overwrites it with
      // the state it found, and the next record would be compared with that.
      int idle = kStateIdle;
      if (!r && t && t->state.compare_exchange_strong(idle, kStateClaimed)) r = t;
    });
    if (r) return r;
    r = newThreadData(this);
    if (!r) {
      logMessage("[ERROR] [WinThreadManager] Could not allocate a pool thread record\n");
      return nullptr;
    }
    try {
      *threadRecords.take(1) = r;
    } catch (const ExceptionMsg& e) {
      logMessage("[ERROR] %s\n", e.message());
      releaseThreadData(r);
      return nullptr;
    }
    r->state.store(kStateStarting);
    addThreadDataRef(r);  // the thread's own reference, taken before it can run
    uintptr_t h = _beginthreadex(nullptr, unsigned(stackSize.load()), workerProcedure, r, 0, nullptr);
    if (!h) {
      logMessage("[ERROR] [WinThreadManager] Could not start a pool thread\n");
      // Ended, so no later claim matches the record, countPoolThreads leaves it out and
      // terminateAllThreads does not wait for its state.
      r->state.store(kStateEnded);
      releaseThreadData(r);  // the thread's reference; the entry keeps the ended record
      return nullptr;
    }
    // A handle from _beginthreadex has to be closed by its owner; terminateAllThreads does so or
    // passes it to joinLingering.
    r->thread = reinterpret_cast<HANDLE>(h);
  }
  // Keeps the interface alive while the new thread starts. The lock is already released, so other
  // threads can claim records meanwhile.
  if (progress && progress->isInteractive()) {
    while (r->state.load() == kStateStarting) {
      progress->update();
      Sleep(1);
    }
  }
  return r;
}

void WinThreadManager::applyPriority(ThreadData* r) {
  const int level = priorityLevel.load();
  SetThreadPriority(r->thread, priorityOfLevel(level));
  // TRUE turns the system's dynamic boosting off, so at level 2 a thread stays at idle priority
  // even after a wait ends.
  SetThreadPriorityBoost(r->thread, level == 2 ? TRUE : FALSE);
}

int WinThreadManager::startIndexedProcedure(ThreadProcedure* procedure, int64_t param,
                                            int threadIndex) {
  if (!procedure) return -1;
  ThreadData* r = takePoolThread(nullptr);
  if (!r) return -1;
  // The record is claimed, so its fields are written without the manager's lock; the worker reads
  // them only after the message is posted.
  r->singleProcedure = procedure;
  r->param = param;
  r->multiProcedure = nullptr;
  r->abortFlag = nullptr;
  r->progressCounter = nullptr;
  r->countdown = nullptr;
  r->threadCount = 1;
  r->threadIndex = threadIndex;
  r->setName(procedure->getName());
  {
    ScopedEnter<SpinCriticalSection> g(r->trackLock);
    // Called on the starting thread; attachRecord later hands this tag to the allocator on the
    // pool thread.
    luallocGetTag(r->tag);
  }
  applyPriority(r);
  DWORD_PTR processMask = 0, systemMask = 0;
  // The thread may come from an earlier runThreads that pinned it to one node, so it gets the
  // whole process mask back.
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
    SetThreadAffinityMask(r->thread, processMask);
  if (!r->post(kRunSingle)) {
    r->singleProcedure = nullptr;
    // Nothing was queued, so the thread goes back to the pool for the next claim.
    r->state.store(kStateIdle);
    return -1;
  }
  return 0;
}

int WinThreadManager::startProcedure(ThreadProcedure* procedure, int64_t param) {
  return startIndexedProcedure(procedure, param, 0);
}

int WinThreadManager::countPoolThreads(bool idleOnly) {
  ScopedEnter<CriticalSection> g(lock);
  int n = 0;
  threadRecords.forEach([&](ThreadData*& r) {
    if (!r) return;
    int s = r->state.load();
    if (idleOnly ? s == kStateIdle : s != kStateEnded) ++n;
  });
  return n;
}

void WinThreadManager::setThreadPriority(int level) { priorityLevel = level; }
// Affects only threads started afterwards. Negative sizes become 0, which asks the system for the
// default stack size.
void WinThreadManager::setStackSize(int size) { stackSize = size < 0 ? 0 : size; }

// Threads that do not belong to this manager's pool have no record in the slot and get -1.
int WinThreadManager::getThreadIndex() {
  auto* r = static_cast<ThreadData*>(TlsGetValue(tlsIndex));
  return r ? r->threadIndex : -1;
}

// Lists the NUMA nodes, first through the group-aware call and, if that gives none, through the
// older per-node masks. The caller holds the lock, as the node list and the placement cursor are
// shared.
void WinThreadManager::discoverTopology() {
  ProcessorTopology& t = topology;
  freeBuffer(t.nodes);
  t.nonEmptyNodes = 0;
  t.totalProcessors = 0;
  t.nodeCount = 0;
  // Each node stores the running total of processors up to and including itself: masks 0x0F and
  // 0xF0 give 4 and 8. A node with an empty mask repeats the total before it, so placeThread
  // passes over it.
  auto addNode = [&](WORD group, uint64_t mask) {
    int n = t.nodes.count;
    if (!growableArrayResize(t.nodes, n + 1, false)) return false;
    int before = n ? t.nodes.items[n - 1].cumulative : 0;
    t.nodes.items[n].group = group;
    t.nodes.items[n].mask = mask;
    t.nodes.items[n].cumulative = before + __builtin_popcountll(mask);
    if (mask) ++t.nonEmptyNodes;
    return true;
  };
  if (t.getLogicalProcessorInformationEx && t.setThreadGroupAffinity) {
    DWORD length = 0;
    // With no buffer this call only reports the length needed.
    t.getLogicalProcessorInformationEx(RelationNumaNode, nullptr, &length);
    void* buffer = length ? std::malloc(length) : nullptr;
    if (buffer && t.getLogicalProcessorInformationEx(
                      RelationNumaNode, static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer),
                      &length)) {
      bool ok = true;
      walkNumaRecords(buffer, length, [&](WORD group, uint64_t mask) {
        if (ok) ok = addNode(group, mask);
      });
      if (!ok) {
        freeBuffer(t.nodes);
        t.nonEmptyNodes = 0;
      }
    }
    std::free(buffer);
  }
  ULONG highest = 0;
  DWORD_PTR processMask = 0, systemMask = 0;
  // A single node leaves nothing to spread over, hence highest must be above 0. Masks are cut to
  // the process mask, so no thread is placed on processors the process may not use.
  if (t.nodes.count == 0 && t.getNumaHighestNodeNumber && t.getNumaNodeProcessorMask &&
      t.getNumaHighestNodeNumber(&highest) && highest > 0 &&
      GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
    bool ok = true;
    // The node number is passed as a UCHAR, so the loop stops at 255 rather than wrap to node 0.
    for (ULONG node = 0; node <= highest && ok && node <= 255; ++node) {
      ULONGLONG mask = 0;
      ok = t.getNumaNodeProcessorMask(UCHAR(node), &mask) && addNode(0, mask & processMask);
    }
    if (!ok) {
      freeBuffer(t.nodes);
      t.nonEmptyNodes = 0;
    }
  }
  t.nodeCount = t.nodes.count;
  t.totalProcessors = t.nodeCount ? t.nodes.items[t.nodeCount - 1].cumulative : 0;
  placeNode = 0;
  placeSlot = 0;
}

// Fills one node's processors before going on to the next. With running totals 4 and 8, slots 0 to
// 3 go to the first node and 4 to 7 to the second; the next thread starts again at slot 0. The
// caller holds the lock because all runs share the cursor.
void WinThreadManager::placeThread(ThreadData* r) {
  ProcessorTopology& t = topology;
  if (t.nonEmptyNodes < 2 || t.totalProcessors <= 0) return;
  while (placeNode < t.nodeCount && placeSlot >= t.nodes.items[placeNode].cumulative) ++placeNode;
  if (placeNode >= t.nodeCount) placeNode = placeSlot = 0;  // not reached: slot < total
  const NumaNodeInfo& n = t.nodes.items[placeNode];
  if (t.setThreadGroupAffinity) {
    GROUP_AFFINITY g{};
    g.Mask = KAFFINITY(n.mask);
    g.Group = n.group;
    t.setThreadGroupAffinity(r->thread, &g, nullptr);
  } else {
    SetThreadAffinityMask(r->thread, DWORD_PTR(n.mask));
  }
  if (++placeSlot >= t.totalProcessors) placeSlot = placeNode = 0;
}

// Reuses a free countdown or adds one, and returns null when memory or an event cannot be had.
// inUse is set under the lock, so two runs cannot share one.
Countdown* WinThreadManager::takeCountdown(int count) {
  ScopedEnter<CriticalSection> g(lock);
  Countdown* c = nullptr;
  countdowns.forEach([&](Countdown& d) {
    if (!c && !d.inUse) c = &d;
  });
  if (!c) {
    try {
      c = countdowns.take(1);
    } catch (const ExceptionMsg& e) {
      logMessage("[ERROR] %s\n", e.message());
      return nullptr;
    }
  }
  if (!c->event) c->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!c->event) return nullptr;
  c->inUse = 1;
  c->count.store(count);
  // The event is manual-reset and stays signalled from its last run; without the reset, the new
  // run's wait would end at once.
  ResetEvent(c->event);
  return c;
}

// Runs the procedure on count threads, waits for them all and returns the abort value, 0 if nobody
// aborted. A count of zero or less means the default thread count.
int WinThreadManager::runThreads(int count, MultiThreadProcedure* procedure,
                                 ProgressCallback* progress, int perThreadProgress) {
  if (!procedure) return 0;
  if (count <= 0) count = getDefaultThreadCount();
  procedure->abortValue = 0;
  procedure->progressBase = 0;
  if (progress) {
    progress->print(30000, "Setting up %i thread(s)\n", count);
    progress->beginThreads();
  }
  {
    ScopedEnter<CriticalSection> g(lock);
    if (topology.nodeCount == -1) discoverTopology();
  }
  int* perThread = nullptr;
  if (perThreadProgress && progress)
    perThread = static_cast<int*>(lucalloc(size_t(count), sizeof(int)));
  Countdown* cd = takeCountdown(count);
  // With count 8 and only five threads started, 3 is taken off the countdown below. If those five
  // have already finished, fetch_sub returns 3 and this thread sets the event itself.
  int started = 0;
  if (cd) {
    for (int b = 0; b < count; ++b) {
      ThreadData* r = takePoolThread(progress);
      if (!r) break;
      r->multiProcedure = procedure;
      r->abortFlag = &procedure->abortValue;
      // Every thread has its own counter, indexed like threadIndex, so the threads never add to a
      // shared one.
      r->progressCounter = perThread ? perThread + b : nullptr;
      r->countdown = cd;
      r->threadCount = count;
      r->threadIndex = b;
      r->singleProcedure = nullptr;
      r->setName(procedure->getName());
      {
        ScopedEnter<SpinCriticalSection> tg(r->trackLock);
        luallocGetTag(r->tag);
      }
      applyPriority(r);
      {
        ScopedEnter<CriticalSection> g(lock);
        placeThread(r);
      }
      if (!r->post(kRunMulti)) {
        r->multiProcedure = nullptr;
        r->countdown = nullptr;
        r->state.store(kStateIdle);
        break;
      }
      ++started;
    }
    // Threads that could not be had count as done, so the wait ends with the started ones.
    if (started < count && cd->count.fetch_sub(count - started) == count - started)
      SetEvent(cd->event);
    // Wait for the event itself: the last thread sets it after its count, so no thread
    // touches the countdown once the wait is over.
    for (;;) {
      // The wait wakes at least every 200 ms to report progress and ask for an abort. In
      // interactive mode window messages end it early too, so that update can handle them.
      DWORD w;
      if (progress && progress->isInteractive())
        w = MsgWaitForMultipleObjectsEx(1, &cd->event, 200, QS_ALLINPUT | QS_ALLPOSTMESSAGE,
                                        MWMO_INPUTAVAILABLE);
      else
        w = WaitForSingleObject(cd->event, 200);
      if (w == WAIT_OBJECT_0) break;
      if (!progress) continue;
      if (progress->isInteractive()) progress->update();
      if (perThread) {
        int sum = 0;
        for (int i = 0; i < count; ++i) sum += __atomic_load_n(perThread + i, __ATOMIC_RELAXED);
        progress->setProgress(procedure->progressBase + sum);
      }
      int abort = progress->getAbort();
      // The workers' abortFlag points at this value. Storing it does not end the wait: threads
      // already running must notice it and return.
      if (abort) __atomic_store_n(&procedure->abortValue, abort, __ATOMIC_RELEASE);
    }
    ScopedEnter<CriticalSection> g(lock);
    // Released only after the wait; earlier, another run could take the countdown and reset its
    // count while threads of this run still use it.
    cd->inUse = 0;
  }
  lufree(perThread);
  if (progress) {
    progress->endThreads();
    progress->print(30000, "Threads completed\n");
    if (progress->isInteractive()) progress->update();
  }
  return __atomic_load_n(&procedure->abortValue, __ATOMIC_ACQUIRE);
}

// Copies the record list under the lock but waits without it, since a procedure still running may
// call the manager and need that lock. The result is true even if some threads outlived the
// time-out.
bool WinThreadManager::terminateAllThreads(bool force) {
  std::vector<ThreadData*> records;
  {
    ScopedEnter<CriticalSection> g(lock);
    threadRecords.forEach([&](ThreadData*& r) {
      if (r) records.push_back(r);
    });
  }
  debugPrintf("[WinThreadManager] Terminating %i threads\n", int(records.size()));
  if (memoryTracker) {
    foldCurrentIntoAccumulated();
    {
      ScopedEnter<CriticalSection> g(lock);
      foldRecordsIntoAccumulated();
    }
    ScopedEnter<SpinCriticalSection> mg(mainThreadData.trackLock);
    memoryTracker->takeStatistics(mainThreadData.accumulated);
  }
  for (ThreadData* r : records) {
    r->post(kEndThread);
    debugPrintf("[WinThreadManager] Waiting for LGL thread to finish...\n");
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 512 ms.
    while (r->state.load() != kStateEnded && GetTickCount() - start < kTerminateTimeoutMs) {
      Sleep(1);
      MSG msg;
      // Dispatching messages lets a pool thread that is sending to one of this thread's windows
      // finish, instead of both waiting until the time-out. A forced call does not do this.
      if (!force && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    if (r->state.load() != kStateEnded) {
      char name[64];
      r->copyName(name, sizeof name);
      if (name[0])
        debugPrintf("[WinThreadManager] Thread with name \"%s\" did not terminate for the timeout "
                    "interval.\n", name);
      else
        debugPrintf("[WinThreadManager] Thread did not terminate for the timeout interval.\n");
      if (force) {
        // Windows kills the thread here; this platform cannot, so the record is only marked
        // ended and the thread is still joined before the manager is freed.
        TerminateThread(r->thread, 0xFFFFFFFFu);
        r->state.store(kStateEnded);
      }
      // The list now owns the handle; clearing r->thread below keeps it from being closed twice.
      if (r->thread) lingering.push_back(r->thread);
    } else if (r->thread) {
      // The ended state comes slightly before the thread's real end, so this waits for its last
      // few instructions.
      WaitForSingleObject(r->thread, INFINITE);
      CloseHandle(r->thread);
    }
    r->thread = nullptr;
    releaseThreadData(r);
  }
  {
    ScopedEnter<CriticalSection> g(lock);
    // Records made while this ran stay; the ones handled above leave the table.
    std::vector<ThreadData*> keep;
    threadRecords.forEach([&](ThreadData*& r) {
      if (!r) return;
      bool handled = false;
      for (ThreadData* h : records) handled = handled || h == r;
      if (!handled) keep.push_back(r);
    });
    threadRecords.clear();
    try {
      for (ThreadData* r : keep) *threadRecords.take(1) = r;
    } catch (const ExceptionMsg& e) {
      logMessage("[ERROR] %s\n", e.message());
    }
    // Countdowns stay while a thread that outlived its time-out may still count one down.
    if (lingering.empty()) {
      countdowns.forEach([](Countdown& c) {
        if (c.event) CloseHandle(c.event);
        c.event = nullptr;
      });
      countdowns.clear();
    }
  }
  debugPrintf("[WinThreadManager] All threads terminated\n");
  return true;
}

// Being noexcept, a null result skips the constructor, so createWinThreadManager returns null when
// memory runs out.
void* WinThreadManager::operator new(size_t size, const std::nothrow_t&) noexcept {
  return lumalloc(size);
}

void WinThreadManager::operator delete(void* p) noexcept { lufree(p); }

ThreadManager* createWinThreadManager() {
  return new (std::nothrow) WinThreadManager(getGlobalMemoryTracker());
}

// Returns only when every pool thread has finished, so it must not be called from one of them:
// that thread would wait for itself.
void destroyWinThreadManager(ThreadManager* manager) { delete manager; }

}  // namespace LumoUtils

void setThreadNameForDebugger(const char* name) {
  // The layout debuggers expect: a type word, the name, then the thread id, where all ones means
  // the calling thread. In a 64-bit build the upper half of the last word is the flags field, zero
  // here.
  ULONG_PTR args[3] = {0x1000, reinterpret_cast<ULONG_PTR>(name), ULONG_PTR(0xFFFFFFFFu)};
  RaiseException(MS_VC_THREAD_NAME_EXCEPTION, 0, 3, args);
}
