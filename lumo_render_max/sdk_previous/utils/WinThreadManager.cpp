// The previous SDK's pool: taking and starting pool threads, the pool thread's message loop,
// batch and single runs, topology reading and placement, termination and destruction.
// Nothing shared (record, countdown, event, manager) is freed before every pool thread has
// ended: a thread that outlives the termination time-out is waited for at destruction.
#include "WinThreadManager.h"
#include <lumo/ProgressCallback.h>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>
#include "DefaultThreadCount.h"
#include "FormatString.h"
#include "HeapFaults.h"
#include "Log.h"
#include "SolAlloc.h"

namespace LumoUtils {

namespace {
// terminateAllThreads applies this limit to one thread after another, not to the pool as a whole,
// so three stuck threads can hold it for about six seconds.
constexpr DWORD kQuitWaitMs = 1999;   // the wait gives up once the clock advanced by more
constexpr DWORD kLingerLogMs = 2000;
constexpr DWORD kAllInput = 7679;

// The function is looked up at run time, so a system without it yields null instead of a failed
// load; readTopology and runThreads test the pointers before calling them. The cast goes through a
// plain function pointer type because FARPROC and F have unrelated signatures.
template <class F>
F bindKernel32(const char* name) {
  HMODULE k = GetModuleHandleA("kernel32.dll");
  FARPROC p = k ? GetProcAddress(k, name) : nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

void nameThread(const char* name) {
  if (name) setThreadNameForDebugger(name);
}

// Each atomic pointer is loaded once into a local, because the pool thread may clear it between a
// test and a use. A single procedure's name wins over the batch's; null means no name is known.
const char* nameOf(PoolThreadRecord* r) {
  ThreadProcedure* single = r->singleProcedure.load();
  const char* name = single ? single->getName() : nullptr;
  MultiThreadProcedure* batch = r->batchProcedure.load();
  if (!name && batch) name = batch->getName();
  return name;
}
}  // namespace

// Nodes are recycled through freeNodes, so a new one is taken from the blocks only when more
// messages are waiting than ever before. The event is set after the lock is dropped; a wake-up
// that finds the queue already emptied just sends take round its loop again.
void PoolThreadRecord::post(int32_t message) {
  {
    ScopedEnter<SpinCriticalSection> g(queueLock);
    MessageNode* n = freeNodes;
    if (n)
      freeNodes = n->next;
    else
      n = nodeBlocks.take();
    n->message = message;
    // The same link chains the free list, so a recycled node still points at the next free node
    // until this is cleared.
    n->next = nullptr;
    (queueTail ? queueTail->next : queueHead) = n;
    queueTail = n;
    ++queued;
  }
  SetEvent(event);
}

int32_t PoolThreadRecord::take() {
  for (;;) {
    {
      ScopedEnter<SpinCriticalSection> g(queueLock);
      if (MessageNode* n = queueHead) {
        queueHead = n->next;
        // Without this, the next post would append to a node that has moved to the free list, and
        // the message would be lost.
        if (!queueHead) queueTail = nullptr;
        --queued;
        n->next = freeNodes;
        freeNodes = n;
        // The message is read while the lock is still held; once the lock is dropped, post may
        // reuse the node and overwrite it.
        return n->message;
      }
      // The reset happens under the lock with the queue known to be empty. A post that comes later
      // sets the event again, so the wait below returns at once; resetting outside the lock could
      // wipe out that signal and leave the thread asleep with a message queued.
      ResetEvent(event);
    }
    WaitForSingleObject(event, INFINITE);
  }
}

// fetch_sub answers the count before the drop. With the manager's and the thread's references the
// count is 2: the first release sees 2 and returns, the second sees 1 and frees. The record was
// built by placement new in aligned memory, hence the explicit destructor call and alignedFree.
void PoolThreadRecord::release() {
  if (refCount.fetch_sub(1) != 1) return;
  batchProcedure = nullptr;
  singleProcedure = nullptr;
  if (event) CloseHandle(event);
  this->~PoolThreadRecord();  // the spin lock and the queue's node blocks go with it
  SOLUtils::alignedFree(this);
}

// The thread adds its own reference here instead of receiving one from its creator. That works
// because the manager keeps its reference until the state is kTerminated, which this thread stores
// much later.
void poolThreadProcedure(void* p) {
  auto* r = static_cast<PoolThreadRecord*>(p);
  r->refCount.fetch_add(1);
  TlsSetValue(r->owner->tlsIndex, r);
  // This ends the kStarting wait in takePoolThread. It is kTaken and not kIdle because the thread
  // was started for a caller that is about to fill in the record; kIdle would let a second caller
  // claim it.
  r->state.store(kTaken);
  for (;;) {
    const int32_t message = r->take();
    if (message == kRunBatch) {
      r->state.store(kRunning);
      MultiThreadProcedure* batch = r->batchProcedure.load();
      // An abort raised before this thread got its message skips the work, but the countdown below
      // is still lowered, as runThreads waits for it.
      if (__atomic_load_n(r->abortWord, __ATOMIC_ACQUIRE) == 0) {
        nameThread(batch->getName());
        batch->run(r->abortWord, &r->progress, r->index, r->batchSize);
      }
      // The pointer is cleared before the count drops: at zero runThreads may return, and its
      // caller may then destroy the procedure.
      r->batchProcedure = nullptr;
      CountdownEvent* cd = r->countdown;
      // The thread that takes the count from 1 to 0 sets the event, so a batch of eight threads
      // signals once.
      if (cd->pending.fetch_sub(1) == 1) SetEvent(cd->event);
      // Idle comes last, since from here takePoolThread may claim the record and the new holder
      // overwrites its work fields.
      r->state.store(kIdle);
    } else if (message == kRunSingle) {
      r->state.store(kRunning);
      ThreadProcedure* single = r->singleProcedure.load();
      nameThread(single->getName());
      single->run(r->param);
      r->singleProcedure = nullptr;
      r->state.store(kIdle);
    } else if (message == kQuit) {
      debugPrintf("[WinThreadManager] Terminating thread %i\n", r->index);
      r->state.store(kTerminated);  // the last touch of anything but the record
      // This drops the thread's own reference. Whichever of the thread and the manager releases
      // last frees the record, so neither has to wait for the other.
      r->release();
      debugPrintf("[WinThreadManager] Thread is terminating\n");
      return;
    }
  }
}

WinThreadManager::WinThreadManager() {
  topology.getNumaHighestNodeNumber = nullptr;
  topology.getNumaNodeProcessorMask = nullptr;
  topology.getLogicalProcessorInformationEx = nullptr;
  topology.setThreadGroupAffinity = nullptr;
  topology.nodes.step = 100;
  topology.nonEmptyNodes = 0;
  topology.totalProcessors = 0;
  // A node count of -1 means the topology has not been read; runThreads reads it on its first
  // call.
  topology.nodeCount = -1;
  tlsIndex = TlsAlloc();
  debugPrintf("[WinThreadManager] Constructor.\n");
  const char* affinity = std::getenv("LUMO_USE_THREAD_AFFINITY");
  // An unset variable or a non-zero number binds the functions. With "0", or text that does not
  // begin with a number, the pointers stay null, readTopology finds no nodes, and batches run
  // without placement.
  if (!affinity || std::atol(affinity) != 0) {
    topology.getNumaHighestNodeNumber =
        bindKernel32<decltype(topology.getNumaHighestNodeNumber)>("GetNumaHighestNodeNumber");
    topology.getNumaNodeProcessorMask =
        bindKernel32<decltype(topology.getNumaNodeProcessorMask)>("GetNumaNodeProcessorMask");
    topology.getLogicalProcessorInformationEx =
        bindKernel32<decltype(topology.getLogicalProcessorInformationEx)>(
            "GetLogicalProcessorInformationEx");
    topology.setThreadGroupAffinity =
        bindKernel32<decltype(topology.setThreadGroupAffinity)>("SetThreadGroupAffinity");
  }
}

WinThreadManager::~WinThreadManager() {
  debugPrintf("[WinThreadManager] Destructor.\n");
  terminateAllThreads(false);
  // Threads that outlived the time-out still hold the records, countdowns and this manager.
  std::vector<PoolThreadRecord*> left;
  {
    ScopedEnter<CriticalSection> g(lock);
    // The records are copied out so that the wait below runs without the manager's lock.
    threads.forEach([&](PoolThreadRecord*& r) { left.push_back(r); });
  }
  for (PoolThreadRecord* r : left) {
    DWORD since = GetTickCount();
    while (r->state.load() != kTerminated) {
      Sleep(1);
      // The unsigned difference stays right when the tick count wraps around. The message is
      // repeated after each further interval, and the wait itself has no limit.
      if (GetTickCount() - since >= kLingerLogMs) {
        debugPrintf("[WinThreadManager] A pool thread is still running; the thread manager waits "
                    "for it before it is freed.\n");
        since = GetTickCount();
      }
    }
    r->release();
  }
  // A starting pool thread writes this slot, so it is freed only after the listed threads have
  // ended.
  TlsFree(tlsIndex);
  freeLists();
  freeBuffer(topology.nodes);
}

// Freeing the thread list drops its pointers, not the records, which must have been released
// before. CountdownEvent has no destructor that closes its event, so the handles are closed here
// before their blocks go.
void WinThreadManager::freeLists() {
  ScopedEnter<CriticalSection> g(lock);
  threads.free();
  threadCount = 0;
  countdowns.forEach([](CountdownEvent& c) {
    if (c.event) CloseHandle(c.event);
    c.event = nullptr;
  });
  countdowns.free();
}

// The new record carries one reference, the manager's. Null means that memory or the event could
// not be had, and nothing is left behind in either case.
PoolThreadRecord* WinThreadManager::newRecord() {
  void* mem = SOLUtils::heapAllocationFails() ? nullptr : SOLUtils::alignedAlloc(sizeof(PoolThreadRecord));
  if (!mem) return nullptr;
  auto* r = new (mem) PoolThreadRecord;
  r->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  r->owner = this;
  if (!r->event) {
    // release skips a null event, so it can also dispose of this half-made record.
    r->release();
    return nullptr;
  }
  return r;
}

// Claims the first idle thread or starts a new one, and returns its record in a state that no
// other caller can claim. Null means no thread could be had; an exception passes through when the
// list cannot grow.
PoolThreadRecord* WinThreadManager::takePoolThread(ProgressCallback* progress) {
  PoolThreadRecord* r = nullptr;
  {
    ScopedEnter<CriticalSection> g(lock);
    threads.forEach([&](PoolThreadRecord*& t) {
      // The expected value is set anew for each record because a failed exchange overwrites it
      // with the state it found.
      int32_t idle = kIdle;
      // Testing r first stops the search from claiming a second thread. A record with quitPosted
      // is passed over even when idle, because its thread ends at the queued quit message and
      // would leave later work undone.
      if (!r && !t->quitPosted && t->state.compare_exchange_strong(idle, kTaken)) r = t;
    });
    if (r) return r;
    r = newRecord();
    if (!r) {
      logMessage("[ERROR] [WinThreadManager] Could not allocate a pool thread record\n");
      return nullptr;
    }
    try {
      *threads.take() = r;
    } catch (...) {
      // No thread exists yet, so this drops the sole reference and frees the record.
      r->release();
      throw;
    }
    ++threadCount;
    // The state is set before the thread starts; set afterwards, it could overwrite the thread's
    // own kTaken and leave the loop below waiting for good.
    r->state.store(kStarting);
  }
  const uintptr_t h = _beginthread(poolThreadProcedure, unsigned(stackSize.load()), r);
  if (h == ~uintptr_t(0)) {
    logMessage("[ERROR] [WinThreadManager] Could not start a pool thread\n");
    r->state.store(kTerminated);  // never handed work; the list keeps it until termination
    return nullptr;
  }
  // The C runtime closes a _beginthread handle itself when the thread ends, which is why release
  // does not close it.
  r->thread = reinterpret_cast<HANDLE>(h);
  if (progress && progress->isInteractive()) {
    // An interactive callback is updated while the thread comes up. Other callers return at once,
    // as messages posted before the thread runs wait in its queue.
    while (r->state.load() == kStarting) {
      progress->update();
      Sleep(1);
    }
  }
  return r;
}

// Zero gives normal priority and any other level below normal. It is applied at each hand-over, so
// a new level reaches a reused thread with its next work.
void WinThreadManager::applyPriority(PoolThreadRecord* r) {
  SetThreadPriority(r->thread, priorityLevel.load() ? THREAD_PRIORITY_BELOW_NORMAL : THREAD_PRIORITY_NORMAL);
}

int WinThreadManager::startIndexedProcedure(ThreadProcedure* procedure, int64_t param, int index) {
  if (!procedure) return -1;
  PoolThreadRecord* r = takePoolThread(nullptr);
  if (!r) return -1;
  r->singleProcedure = procedure;
  r->param = param;
  r->index = index;
  r->batchProcedure = nullptr;
  r->abortWord = nullptr;
  r->countdown = nullptr;
  r->progress = 0;
  r->batchSize = 1;
  applyPriority(r);
  DWORD_PTR processMask = 0, systemMask = 0;
  // A reused thread may still be bound to one node by an earlier batch; this gives it back the
  // process's processors.
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
    SetThreadAffinityMask(r->thread, processMask);
  // The work fields must be complete before this, because the message is what makes the thread
  // read them.
  r->post(kRunSingle);
  return 0;
}

int WinThreadManager::startProcedure(ThreadProcedure* procedure, int64_t param) {
  return startIndexedProcedure(procedure, param, 0);
}

void WinThreadManager::setThreadPriority(int level) { priorityLevel = level; }
// The size is used when a thread is created, so threads already in the pool keep their stacks.
void WinThreadManager::setStackSize(int size) { stackSize = size; }

// The slot holds a record only on pool threads, so any other caller gets -1.
int WinThreadManager::getThreadIndex() {
  auto* r = static_cast<PoolThreadRecord*>(TlsGetValue(tlsIndex));
  return r ? r->index : -1;
}

int WinThreadManager::countPoolThreads(bool idleOnly) {
  ScopedEnter<CriticalSection> g(lock);
  int n = 0;
  threads.forEach([&](PoolThreadRecord*& r) {
    const int32_t s = r->state.load();
    if (idleOnly ? s == kIdle : s != kTerminated) ++n;
  });
  return n;
}

// Fills the node list by the processor-group query, or failing that by the older per-node masks.
// An empty list is a valid outcome and means that batches are not placed.
void WinThreadManager::readTopology() {
  ProcessorTopology& t = topology;
  freeBuffer(t.nodes);
  t.nonEmptyNodes = 0;
  t.totalProcessors = 0;
  auto addEntry = [&](WORD group, uint64_t mask) {
    const int n = t.nodes.count;
    if (!growableArrayResize(t.nodes, n + 1, false)) return false;
    t.nodes.items[n].group = group;
    t.nodes.items[n].mask = mask;
    // The cumulative count lets runThreads find a node from a processor number: two nodes of eight
    // processors store 8 and 16. A node with an empty mask repeats the count before it, so the
    // search steps over it.
    t.nodes.items[n].cumulative = (n ? t.nodes.items[n - 1].cumulative : 0) + __builtin_popcountll(mask);
    if (mask) ++t.nonEmptyNodes;
    return true;
  };
  auto empty = [&] {
    freeBuffer(t.nodes);
    t.nonEmptyNodes = 0;
  };
  if (t.getLogicalProcessorInformationEx && t.setThreadGroupAffinity) {
    DWORD length = 0;
    // The first call has no buffer and merely reports the size needed.
    t.getLogicalProcessorInformationEx(RelationNumaNode, nullptr, &length);
    void* buffer = length ? std::malloc(length) : nullptr;
    if (buffer && t.getLogicalProcessorInformationEx(
                      RelationNumaNode, static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer), &length)) {
      // Records differ in size: each is read by its own.
      bool ok = true;
      // After one failed entry, ok stays false and no more are added; the partial list is then
      // dropped, since its totals would be too small.
      walkNumaRecords(buffer, length, [&](WORD group, uint64_t mask) { ok = ok && addEntry(group, mask); });
      if (!ok) empty();
    }
    std::free(buffer);
    t.totalProcessors = t.nodes.count ? t.nodes.items[t.nodes.count - 1].cumulative : 0;
  }
  ULONG highest = 0;
  DWORD_PTR processMask = 0, systemMask = 0;
  // The older query is tried when the first gave no nodes, and only if the highest node number is
  // above zero, as a single node leaves nothing to choose.
  if (t.nodes.count == 0 && t.getNumaHighestNodeNumber && t.getNumaNodeProcessorMask &&
      t.getNumaHighestNodeNumber(&highest) && highest > 0 &&
      GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
    t.totalProcessors = __builtin_popcountll(uint64_t(processMask));
    // The bound of 255 keeps the node number within the UCHAR that the query takes.
    for (ULONG node = 0; node <= highest && node <= 255; ++node) {
      ULONGLONG mask = 0;
      if (!t.getNumaNodeProcessorMask(UCHAR(node), &mask) || !addEntry(0, mask & processMask)) {
        empty();
        t.totalProcessors = 0;
        break;
      }
    }
  }
  // Even an empty result replaces the -1, so the topology is not read again for each batch.
  t.nodeCount = t.nodes.count;
}

// Reuses a countdown that no batch holds, or adds one. The claim is made under the lock, so two
// concurrent batches cannot share a count. The manual-reset event is created on first use and kept
// for later batches.
CountdownEvent* WinThreadManager::takeCountdown(int count) {
  ScopedEnter<CriticalSection> g(lock);
  CountdownEvent* c = nullptr;
  countdowns.forEach([&](CountdownEvent& d) {
    if (!c && !d.inUse) c = &d;
  });
  if (!c) c = countdowns.take();
  c->inUse = 1;
  if (c->pending.load() < 1) {
    if (!c->event) c->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    c->pending.store(count);
    ResetEvent(c->event);
  }
  return c;
}

// Blocks until every thread that received the batch is done, then returns the abort value, 0 when
// nothing aborted. The pool threads work through pointers into the procedure and the countdown, so
// no path may leave before the count reaches zero.
int WinThreadManager::runThreads(int count, MultiThreadProcedure* procedure, ProgressCallback* progress,
                                 int report) {
  if (!procedure) return 0;
  if (count <= 0) count = getDefaultThreadCount();
  __atomic_store_n(&procedure->abortValue, 0, __ATOMIC_RELEASE);
  procedure->progressBase = 0;
  if (progress) {
    progress->print(0, 30000, "Setting up %i thread(s)\n", count);
    progress->beginThreads();
  }
  {
    ScopedEnter<CriticalSection> g(lock);
    if (topology.nodeCount == -1) readTopology();
  }
  CountdownEvent* cd = takeCountdown(count);
  std::vector<PoolThreadRecord*> batch;
  std::exception_ptr failure;
  int processor = 0;
  try {
    for (int i = 0; i < count; ++i) {
      PoolThreadRecord* r = takePoolThread(progress);
      if (!r) continue;  // counted as done below
      r->singleProcedure = nullptr;
      r->batchProcedure = procedure;
      r->abortWord = &procedure->abortValue;
      r->progress = 0;
      r->countdown = cd;
      r->batchSize = count;
      r->index = i;
      applyPriority(r);
      const ProcessorTopology& t = topology;
      if (t.nonEmptyNodes > 1 && t.totalProcessors > 0) {
        // Finds the first node whose cumulative count exceeds the processor number. With counts 8
        // and 16, threads 0 to 7 go to the first node, 8 to 15 to the second, and thread 16 starts
        // over at the first.
        int e = 0;
        while (e < t.nodeCount - 1 && t.nodes.items[e].cumulative <= processor) ++e;
        const NumaNodeInfo& n = t.nodes.items[e];
        if (t.setThreadGroupAffinity) {
          GROUP_AFFINITY g{};
          g.Mask = KAFFINITY(n.mask);
          g.Group = n.group;
          t.setThreadGroupAffinity(r->thread, &g, nullptr);
        } else {
          SetThreadAffinityMask(r->thread, DWORD_PTR(n.mask));
        }
        if (++processor >= t.totalProcessors) processor = 0;
      }
      r->post(kRunBatch);
      batch.push_back(r);
    }
  } catch (...) {
    // The exception is held back because threads already started still use the procedure; it is
    // rethrown after the wait.
    failure = std::current_exception();
  }
  // Threads that could not be had count as done, so the wait ends with those that started.
  const int missing = count - int(batch.size());
  // With eight wanted and six posted, two are subtracted here. If the old count equals the missing
  // number, the others have already finished and no thread is left to set the event, so it is set
  // here.
  if (missing > 0 && cd->pending.fetch_sub(missing) == missing) SetEvent(cd->event);
  while (cd->pending.load() > 0) {
    const bool pump = progress && progress->isInteractive();
    // The 200 ms limit keeps progress reports and the abort check going during long work. The
    // interactive wait also ends on window messages, so that update can run promptly.
    const DWORD w = pump ? MsgWaitForMultipleObjects(1, &cd->event, FALSE, 200, kAllInput)
                         : WaitForSingleObject(cd->event, 200);
    // A set left over from the countdown's last batch: clear it, or every wait returns at once.
    if (w == WAIT_OBJECT_0 && cd->pending.load() > 0) ResetEvent(cd->event);
    if (!progress) continue;
    if (pump) progress->update();
    if (report) {
      int done = __atomic_load_n(&procedure->progressBase, __ATOMIC_RELAXED);  // procedures add to it
      for (PoolThreadRecord* r : batch) done += __atomic_load_n(&r->progress, __ATOMIC_RELAXED);
      progress->setProgress(done);
    }
    // Only a non-zero answer is stored, so a later 0 from the callback does not take back an
    // abort. The pool threads see the value through abortWord.
    if (int abort = progress->getAbort()) __atomic_store_n(&procedure->abortValue, abort, __ATOMIC_RELEASE);
  }
  {
    ScopedEnter<CriticalSection> g(lock);
    cd->inUse = 0;
  }
  if (progress) {
    progress->endThreads();
    progress->print(0, 30000, "Threads completed\n");
    if (progress->isInteractive()) progress->update();
  }
  if (failure) std::rethrow_exception(failure);
  return __atomic_load_n(&procedure->abortValue, __ATOMIC_ACQUIRE);
}

// Asks each listed thread to quit and waits for it in turn. Threads that do not end in time keep
// their records listed, and the result is true in that case too.
bool WinThreadManager::terminateAllThreads(bool force) {
  std::vector<PoolThreadRecord*> records;
  int listed = 0;
  {
    ScopedEnter<CriticalSection> g(lock);
    threads.forEach([&](PoolThreadRecord*& r) { records.push_back(r); });
    listed = threadCount;
  }
  debugPrintf("[WinThreadManager] Terminating %i threads\n", listed);
  std::vector<PoolThreadRecord*> lingering;
  for (PoolThreadRecord* r : records) {
    bool post;
    {
      ScopedEnter<CriticalSection> g(lock);
      post = !r->quitPosted && r->state.load() != kTerminated;
      // takePoolThread checks this flag under the same lock, so a thread gets no work after it is
      // set. It also keeps a second call, such as the destructor's, from posting another quit.
      r->quitPosted = true;
    }
    if (post) r->post(kQuit);
    debugPrintf("[WinThreadManager] Waiting for LGL thread to finish...\n");
    const DWORD start = GetTickCount();
    while (r->state.load() != kTerminated && GetTickCount() - start <= kQuitWaitMs) {
      MSG msg;
      // Without force, the calling thread keeps dispatching its window messages, so a pool thread
      // that waits for one of its windows can finish.
      if (!force && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      Sleep(1);
    }
    if (r->state.load() != kTerminated) {
      if (const char* name = nameOf(r))
        debugPrintf("[WinThreadManager] Thread with name \"%s\" did not terminate for the timeout interval.\n",
                    name);
      else
        debugPrintf("[WinThreadManager] Thread did not terminate for the timeout interval.\n");
      // Killing a thread is not possible on this platform; the call is made and fails, and
      // the thread is still waited for before anything it uses is freed.
      if (force) TerminateThread(r->thread, DWORD(-1));
      lingering.push_back(r);
    } else {
      // This drops the manager's reference; a lingering record keeps it until a later call or the
      // destructor.
      r->release();
    }
  }
  {
    ScopedEnter<CriticalSection> g(lock);
    // Records made while this ran, and those still running, stay listed.
    std::vector<PoolThreadRecord*> keep = lingering;
    // The list may have grown since the copy was made, so it is rebuilt from the lingering records
    // and those not in the copy.
    threads.forEach([&](PoolThreadRecord*& r) {
      bool handled = false;
      for (PoolThreadRecord* h : records) handled = handled || h == r;
      if (!handled) keep.push_back(r);
    });
    threads.free();
    threadCount = 0;
    for (PoolThreadRecord* r : keep) {
      *threads.take() = r;
      ++threadCount;
    }
    // A lingering thread may still lower its countdown and set the event, so the countdowns stay
    // until no such thread is left.
    if (lingering.empty()) {
      countdowns.forEach([](CountdownEvent& c) {
        if (c.event) CloseHandle(c.event);
        c.event = nullptr;
      });
      countdowns.free();
    }
  }
  debugPrintf("[WinThreadManager] All threads terminated\n");
  return true;
}

ThreadManager* createWinThreadManager() {
  void* mem = SOLUtils::heapAllocationFails() ? nullptr : std::malloc(sizeof(WinThreadManager));
  return mem ? new (mem) WinThreadManager : nullptr;
}

// The manager was built by placement new in malloc memory, so it is destroyed explicitly and freed
// with free; delete would not match.
void destroyWinThreadManager(ThreadManager* manager) {
  if (!manager) return;
  auto* m = static_cast<WinThreadManager*>(manager);
  m->~WinThreadManager();
  std::free(m);
}

}  // namespace LumoUtils

void setThreadNameForDebugger(const char* name) {
  // The array carries the name's address and not its text, so the string must stay valid until the
  // call returns.
  ULONG_PTR args[3] = {0x1000, reinterpret_cast<ULONG_PTR>(name), ULONG_PTR(0xFFFFFFFFu)};
  RaiseException(MS_VC_THREAD_NAME_EXCEPTION, 0, 3, args);
}
