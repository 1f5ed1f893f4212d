// The previous SDK's thread manager with real pool threads: batches and single runs, reuse,
// priorities and stack size, placement on fake machines, an injected record failure, and
// termination with a stuck thread under the fake clock.
#include <gtest/gtest.h>
#include <pthread.h>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "DefaultThreadCount.h"
#include "FakeTopology.h"
#include "HeapFaults.h"
#include "RecordingProgress.h"
#include "SolParallel.h"
#include "Watchdog.h"
#include "WinThreadManager.h"

using LumoUtils::ThreadManager;
using LumoUtils::WinThreadManager;
using soltest::PrintCall;

namespace {
// Pairs createWinThreadManager with its own destroy function instead of delete. unique_ptr skips
// the deleter for a null pointer, so the last message test calls destroyWinThreadManager(nullptr)
// directly.
struct ManagerDeleter {
  void operator()(ThreadManager* m) const { LumoUtils::destroyWinThreadManager(m); }
};
using ManagerPtr = std::unique_ptr<ThreadManager, ManagerDeleter>;
ManagerPtr makeManager() { return ManagerPtr(LumoUtils::createWinThreadManager()); }
// The unchecked downcast holds because a ManagerPtr here is filled only by makeManager. It gives
// the tests countPoolThreads and getTopology.
WinThreadManager* win(const ManagerPtr& m) { return static_cast<WinThreadManager*>(m.get()); }

// Records where and how it ran, then signals.
struct Probe : LumoUtils::ThreadProcedure {
  // Must be set before the probe is started, since run asks it for the thread index.
  ThreadManager* manager = nullptr;
  // Manual reset and unsignalled at first: once run has set it, it stays set, so a probe serves
  // one run.
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The start values from here on are ones no test expects, so a field that run did not fill shows
  // up as a failure. -2 also differs from the -1 that getThreadIndex answers outside the pool.
  int index = -2;
  DWORD thread = 0;
  int64_t param = 0;
  int priority = 99;
  BOOL boostDisabled = -1;
  BOOL disableBoost = FALSE;  // set the thread's boost off before recording it
  unsigned stack = 1;
  // Linux limits a thread name to 16 bytes with its terminator, so a longer procedure name could
  // not be compared whole.
  char name[16] = {};
  ~Probe() override { CloseHandle(done); }
  void run(int64_t p) override {
    index = manager->getThreadIndex();
    thread = GetCurrentThreadId();
    param = p;
    // Comes before the boost is read back, so the run that turns it off already records TRUE.
    if (disableBoost) SetThreadPriorityBoost(GetCurrentThread(), TRUE);
    priority = GetThreadPriority(GetCurrentThread());
    GetThreadPriorityBoost(GetCurrentThread(), &boostDisabled);
    stack = winstub::requestedStackSize(GetCurrentThread());
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Has to stay last: the waiting test may read the fields and destroy the probe as soon as this
    // is set.
    SetEvent(done);
  }
  const char* getName() override { return "ProbeProc"; }
  // A failed ASSERT leaves only this function, so after a time-out of 20 seconds the failure is
  // recorded and the calling test goes on.
  void wait() { ASSERT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0); }
};

// A runThreads body: records index, count and group affinity; sets its progress, and keeps
// running until the run is aborted when asked to.
struct MultiProbe : LumoUtils::MultiThreadProcedure {
  bool untilAbort = false;
  int gate = 0;  // every body waits until this many have started
  std::atomic<int> arrived{0};
  int doneCount = 0;  // added to the procedure's done count by index 0
  std::mutex lock;
  std::map<int, int> counts;  // index -> count
  std::map<int, int> runs;    // index -> times run
  std::map<int, uint64_t> masks;
  void run(int* abortFlag, int* progress, int index, int count) override {
    GROUP_AFFINITY g{};
    GetThreadGroupAffinity(GetCurrentThread(), &g);
    {
      // operator[] inserts into the maps, so bodies running at once must take turns. The tests
      // read the maps without the lock, but only after runThreads has returned.
      std::lock_guard<std::mutex> lk(lock);
      counts[index] = count;
      ++runs[index];
      // g starts as zeros, and the placement tests take a mask of 0 to mean that the thread was
      // not bound.
      masks[index] = g.Mask;
    }
    // Counted before the wait, so a body also counts itself. A gate above the number of bodies
    // that really start would keep them all spinning; the default of 0 lets them pass at once.
    ++arrived;
    while (arrived.load() < gate) Sleep(0);
    // Only index 0 adds the done count, so it enters the total once however many threads run.
    if (index == 0 && doneCount) __atomic_fetch_add(&progressBase, doneCount, __ATOMIC_RELAXED);
    // An atomic store, because the value may be read for the progress report while this body is
    // still running.
    __atomic_store_n(progress, 10, __ATOMIC_RELAXED);
    while (untilAbort && __atomic_load_n(abortFlag, __ATOMIC_ACQUIRE) == 0) Sleep(1);
  }
  const char* getName() override { return "MultiProbe"; }
};

// Keeps its pool thread busy until go is set.
struct Hold : LumoUtils::ThreadProcedure {
  // The test must set this before the manager is destroyed, since destruction waits for a body
  // that is still running.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Hold() override { CloseHandle(go); }
  void run(int64_t) override { WaitForSingleObject(go, INFINITE); }
};

// A body that has finished does not yet mean an idle thread, so tests that rely on reuse wait here
// first. The count must match exactly and the loop has no limit of its own: a wrong number ends
// only with the watchdog its callers run under.
void waitUntilIdle(const ManagerPtr& m, int threads) {
  while (win(m)->countPoolThreads(true) != threads) Sleep(1);
}
}  // namespace

TEST(PrevThreadManager, RunThreadsRunsEveryIndexOnceAndPrintsAroundTheBatch) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    soltest::RecordingProgress progress;
    MultiProbe p;
    EXPECT_EQ(m->runThreads(5, &p, &progress, 0), 0);
    ASSERT_EQ(p.runs.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(p.runs[i], 1) << i;
      EXPECT_EQ(p.counts[i], 5) << i;
    }
    // The events list shows the order across kinds of call, which prints alone cannot: the set-up
    // message comes before beginThreads and the completion message after endThreads.
    EXPECT_EQ(progress.events,
              (std::vector<std::string>{"print", "beginThreads", "endThreads", "print"}));
    ASSERT_EQ(progress.prints.size(), 2u);
    EXPECT_EQ(progress.prints[0],
              (PrintCall{0, 30000, "Setting up %i thread(s)\n", "Setting up 5 thread(s)\n"}));
    EXPECT_EQ(progress.prints[1], (PrintCall{0, 30000, "Threads completed\n", "Threads completed\n"}));

    MultiProbe d;
    // A thread count of 0 asks for the default count, and the bodies are told that resolved
    // number, not 0.
    m->runThreads(0, &d, nullptr, 0);
    EXPECT_EQ(int(d.runs.size()), getDefaultThreadCount());
    EXPECT_EQ(d.counts[0], getDefaultThreadCount());
  });
}

TEST(PrevThreadManager, RunThreadsReportsProgressAndAnswersTheAbortWord) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    soltest::RecordingProgress progress;
    // Worked through: index 0 adds 100 and the three bodies store 10 each, which makes 130. The
    // bodies run until aborted and the callback answers 7 only from 130 on, so the run can end
    // only if the whole sum was reported.
    progress.abortAtProgress = 100 + 3 * 10;  // the done count plus every thread's progress
    progress.abortValue = 7;
    MultiProbe p;
    p.untilAbort = true;
    p.doneCount = 100;
    EXPECT_EQ(m->runThreads(3, &p, &progress, 1), 7);
    EXPECT_EQ(progress.lastProgress.load(), 130);
    EXPECT_EQ(p.runs.size(), 3u);
  });
}

TEST(PrevThreadManager, IdleThreadsAreReusedBatchAfterBatch) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    for (int b = 0; b < 100; ++b) {
      MultiProbe p;
      p.gate = 4;  // four threads at once: no record is free again within the batch
      m->runThreads(4, &p, nullptr, 0);
      ASSERT_EQ(p.runs.size(), 4u);
      // The total is read once and then waited for as the idle count, so the next batch finds all
      // the threads free and the pool stays at exactly 4.
      waitUntilIdle(m, win(m)->countPoolThreads(false));  // idle comes after the count goes down
    }
    EXPECT_EQ(win(m)->countPoolThreads(false), 4);
    ManagerPtr n = makeManager();
    for (int b = 0; b < 100; ++b) {
      MultiProbe p;
      p.gate = 4;
      n->runThreads(4, &p, nullptr, 0);
    }
    // This loop does not wait for idle threads. A batch may start while a thread of the last one
    // is still finishing and so add another, hence at least 4 rather than exactly 4.
    EXPECT_GE(win(n)->countPoolThreads(false), 4);
  });
}

TEST(PrevThreadManager, AFailedRecordIsAThreadNotHad) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    Probe s;
    s.manager = m.get();
    // Armed only after the manager and the probe exist, so that their own allocations cannot use
    // up the failure. The call with 0 below disarms it again.
    SOLUtils::failNthHeapAllocation(1);  // the first record
    EXPECT_EQ(m->startIndexedProcedure(&s, 0, 0), -1);
    SOLUtils::failNthHeapAllocation(0);
    MultiProbe warm;
    // The gate forces three threads to exist at once, so the batch of four below needs exactly one
    // new record.
    warm.gate = 3;
    m->runThreads(3, &warm, nullptr, 0);
    waitUntilIdle(m, 3);
    SOLUtils::failNthHeapAllocation(1);  // the fourth record: the lists have room already
    // The bodies run until the wait has begun (the callback's first abort query), so that no
    // thread of this batch is free again before every index was handed out.
    soltest::RecordingProgress progress;
    progress.abortAfterQueries = 1;
    progress.abortValue = 1;
    MultiProbe p;
    p.untilAbort = true;
    EXPECT_EQ(m->runThreads(4, &p, &progress, 0), 1);
    SOLUtils::failNthHeapAllocation(0);
    // Index 3 fell to the thread that could not be had and is not handed to another one. The
    // bodies are still told a count of 4, the number asked for.
    EXPECT_EQ(p.runs, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(p.counts[2], 4);
  });
}

TEST(PrevThreadManager, SingleProceduresRunWithTheirParameterIndexAndName) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    // The test's own thread is not a pool thread and gets -1, both here and after the runs.
    EXPECT_EQ(m->getThreadIndex(), -1);
    Probe p;
    p.manager = m.get();
    // The parameter comes before the index: 99 arrives in run and 7 is what getThreadIndex
    // answers.
    EXPECT_EQ(m->startIndexedProcedure(&p, 99, 7), 0);
    p.wait();
    EXPECT_EQ(p.index, 7);
    EXPECT_EQ(p.param, 99);
    EXPECT_NE(p.thread, GetCurrentThreadId());
    EXPECT_STREQ(p.name, "ProbeProc");
    Probe q;
    q.manager = m.get();
    // Without an index the procedure runs as index 0. The negative parameter checks that the sign
    // survives the way to the thread.
    EXPECT_EQ(m->startProcedure(&q, -5), 0);
    q.wait();
    EXPECT_EQ(q.index, 0);
    EXPECT_EQ(q.param, -5);
    EXPECT_EQ(m->getThreadIndex(), -1);
  });
}

TEST(PrevThreadManager, TwoPriorityLevelsTheBoostUntouchedAndTheStackSizeForNewThreads) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    // Levels 1 and 2 share one priority. The return to level 0 checks that a reused thread is
    // raised again and does not keep the priority of its last run.
    struct {
      int level;
      int priority;
    } rows[] = {{0, THREAD_PRIORITY_NORMAL}, {1, THREAD_PRIORITY_BELOW_NORMAL},
                {2, THREAD_PRIORITY_BELOW_NORMAL}, {0, THREAD_PRIORITY_NORMAL}};
    DWORD thread = 0;
    for (auto& r : rows) {
      m->setThreadPriority(r.level);
      Probe p;
      p.manager = m.get();
      p.disableBoost = thread == 0;  // the first run turns the boost off; nothing turns it on
      m->startProcedure(&p, 0);
      p.wait();
      // Without this wait the next start could find the thread still busy and make a second one,
      // and the check for the same thread id would fail.
      waitUntilIdle(m, 1);
      if (!thread) thread = p.thread;
      EXPECT_EQ(p.thread, thread);
      EXPECT_EQ(p.priority, r.priority) << r.level;
      EXPECT_EQ(p.boostDisabled, TRUE) << r.level;
      EXPECT_EQ(p.stack, 0u);
    }
    // Applies to threads made from now on. The existing one was made with a requested size of 0
    // and keeps it, so it has to be kept busy to see the new size.
    m->setStackSize(256 * 1024);
    Probe a;
    a.manager = m.get();
    Hold hold;
    m->startProcedure(&hold, 0);  // the old thread is busy: the next start makes a new one
    m->startProcedure(&a, 0);
    a.wait();
    EXPECT_EQ(a.stack, 256u * 1024u);
    SetEvent(hold.go);
    // Done by hand because hold and a are declared after m and would be destroyed before it,
    // closing the event while the pool thread might still be using it.
    m.reset();
  });
}

namespace {
// Returns the masks by index, not by pool thread: no gate is set, so one thread may serve several
// indices. An index that did not run would read as 0, the same as an unbound one.
std::vector<uint64_t> placedMasks(ThreadManager* m, int count) {
  MultiProbe proc;
  m->runThreads(count, &proc, nullptr, 0);
  std::vector<uint64_t> out;
  for (int i = 0; i < count; ++i) out.push_back(proc.masks[i]);
  return out;
}
}  // namespace

TEST(PrevThreadManager, AffinityOffBindsNothingAndCpuGroupsChangeNothing) {
  soltest::withWatchdog([] {
    soltest::FakeMachine fm;
    // Two nodes of two processors each: bits 0 and 1, then bits 2 and 3.
    fm.nodes = {{0x3, 0, 0}, {0xC, 0, 0}};
    soltest::FakeTopologyScope scope(fm);
    {
      soltest::EnvScope a("LUMO_USE_THREAD_AFFINITY", "0");
      ManagerPtr m = makeManager();
      const LumoUtils::ProcessorTopology& t = win(m)->getTopology();
      EXPECT_EQ(t.getNumaHighestNodeNumber, nullptr);
      EXPECT_EQ(t.getNumaNodeProcessorMask, nullptr);
      EXPECT_EQ(t.getLogicalProcessorInformationEx, nullptr);
      EXPECT_EQ(t.setThreadGroupAffinity, nullptr);
      EXPECT_EQ(placedMasks(m.get(), 3), (std::vector<uint64_t>{0, 0, 0}));
    }
    // All three settings, null among them, must give the same placement.
    for (const char* groups : {"0", "1", static_cast<const char*>(nullptr)}) {
      soltest::EnvScope a("LUMO_USE_THREAD_AFFINITY", "1");
      soltest::EnvScope g("LUMO_USE_CPU_GROUPS", groups);
      ManagerPtr m = makeManager();
      const LumoUtils::ProcessorTopology& t = win(m)->getTopology();
      EXPECT_NE(t.getLogicalProcessorInformationEx, nullptr);
      EXPECT_NE(t.setThreadGroupAffinity, nullptr);
      // A thread is bound to the whole mask of its node. Indices 0 and 1 use up the two processors
      // of the first node, so index 2 goes to the second.
      EXPECT_EQ(placedMasks(m.get(), 3), (std::vector<uint64_t>{0x3, 0x3, 0xC}));
    }
  });
}

TEST(PrevThreadManager, RecordsOfMixedSizesPlaceRoundRobinWithTheWrap) {
  soltest::withWatchdog([] {
    soltest::EnvScope a("LUMO_USE_THREAD_AFFINITY", nullptr);
    soltest::FakeMachine fm;
    fm.nodes = {{0x3, 0, 0}, {0x0, 0, 96}, {0xC, 1, 80}, {0x30, 0, 0}};  // cumulative 2, 2, 4, 6
    soltest::FakeTopologyScope scope(fm);
    ManagerPtr m = makeManager();
    // An index takes the first node whose cumulative count is above it. Index 2 is not below 2, so
    // it passes the first node and the empty one and lands on 0xC; index 6 wraps to 0 and is back
    // on 0x3.
    EXPECT_EQ(placedMasks(m.get(), 8), (std::vector<uint64_t>{0x3, 0x3, 0xC, 0xC, 0x30, 0x30, 0x3, 0x3}));
    const LumoUtils::ProcessorTopology& t = win(m)->getTopology();
    // An ASSERT, because the items are indexed up to 3 below. The empty node keeps its place in
    // the list and is left out only of nonEmptyNodes.
    ASSERT_EQ(t.nodeCount, 4);
    EXPECT_EQ(t.nonEmptyNodes, 3);
    EXPECT_EQ(t.totalProcessors, 6);
    EXPECT_EQ(t.nodes.items[2].group, 1);
    EXPECT_EQ(t.nodes.items[3].cumulative, 6);
    // Each run starts at the first processor again.
    EXPECT_EQ(placedMasks(m.get(), 2), (std::vector<uint64_t>{0x3, 0x3}));
  });
}

TEST(PrevThreadManager, NumaFallbackAndAFailingNodeMaskQuery) {
  soltest::withWatchdog([] {
    soltest::EnvScope a("LUMO_USE_THREAD_AFFINITY", nullptr);
    soltest::FakeMachine fm;
    fm.nodes = {{0x0F, 0, 0}, {0xF0, 0, 0}};
    fm.failLogicalInfo = true;  // no extended records: the node masks, cut to the process mask
    // 0x0F cut to 0x3C leaves 0x0C and 0xF0 leaves 0x30, two processors each. The total is
    // therefore 4, and the fifth thread wraps to the first node.
    fm.processMask = 0x3C;
    {
      soltest::FakeTopologyScope scope(fm);
      ManagerPtr m = makeManager();
      EXPECT_EQ(placedMasks(m.get(), 5), (std::vector<uint64_t>{0x0C, 0x0C, 0x30, 0x30, 0x0C}));
      EXPECT_EQ(win(m)->getTopology().totalProcessors, 4);
      EXPECT_EQ(win(m)->getTopology().nodeCount, 2);
    }
    // With both sources failing there are no nodes, and the threads run unbound instead of the run
    // failing.
    fm.failNodeMask = true;
    {
      soltest::FakeTopologyScope scope(fm);
      ManagerPtr m = makeManager();
      EXPECT_EQ(placedMasks(m.get(), 3), (std::vector<uint64_t>{0, 0, 0}));
      EXPECT_EQ(win(m)->getTopology().nodeCount, 0);
    }
    fm.failNodeMask = false;
    fm.nodes = {{0xFF, 0, 0}};  // highest node 0: no fallback
    {
      soltest::FakeTopologyScope scope(fm);
      ManagerPtr m = makeManager();
      EXPECT_EQ(placedMasks(m.get(), 2), (std::vector<uint64_t>{0, 0}));
      EXPECT_EQ(win(m)->getTopology().nodeCount, 0);
    }
  });
}

namespace {
// entered tells the test that the body is really running, and release lets it go. A null name is
// allowed and selects the message without a name.
struct StuckSingle : LumoUtils::ThreadProcedure {
  const char* name = nullptr;
  HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~StuckSingle() override {
    CloseHandle(entered);
    CloseHandle(release);
  }
  void run(int64_t) override {
    SetEvent(entered);
    WaitForSingleObject(release, INFINITE);
  }
  const char* getName() override { return name; }
};

struct StuckBatch : LumoUtils::MultiThreadProcedure {
  HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~StuckBatch() override {
    CloseHandle(entered);
    CloseHandle(release);
  }
  void run(int*, int*, int, int) override {
    SetEvent(entered);
    WaitForSingleObject(release, INFINITE);
  }
  const char* getName() override { return "StuckBatch"; }
};

// Compares whole strings, so the expected text needs its closing line break.
bool captured(const std::string& text) {
  for (const std::string& s : winstub::debugOutputCapture())
    if (s == text) return true;
  return false;
}

std::atomic<int> g_dispatched{0};
// Counts one private message, which shows whether terminateAllThreads dispatches window messages
// while it waits.
LRESULT CALLBACK countingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 5) ++g_dispatched;
  return DefWindowProcW(h, m, w, l);
}
}  // namespace

TEST(PrevThreadManager, AStuckThreadIsNamedAndOutlivesTheTimeOutButNotTheManager) {
  soltest::withWatchdog([] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = countingProc;
    wc.lpszClassName = u"PrevTerminateProbe";
    RegisterClassW(&wc);
    // A posted message goes to the queue of the thread that created the window, so the window is
    // made on the same thread that later calls terminateAllThreads.
    HWND window = CreateWindowExW(0, u"PrevTerminateProbe", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    const char* expected[] = {
        "[WinThreadManager] Thread with name \"Stuck\" did not terminate for the timeout interval.\n",
        "[WinThreadManager] Thread with name \"StuckBatch\" did not terminate for the timeout interval.\n",
        "[WinThreadManager] Thread did not terminate for the timeout interval.\n"};
    for (int kind = 0; kind < 3; ++kind) {
      for (bool force : {false, true}) {
        ManagerPtr m = makeManager();
        StuckSingle single;
        single.name = kind == 0 ? "Stuck" : nullptr;
        StuckBatch batch;
        std::thread runner;
        if (kind == 1) {
          // runThreads blocks until its batch is done, so the stuck batch needs a caller of its
          // own.
          runner = std::thread([&] { m->runThreads(1, &batch, nullptr, 0); });
          ASSERT_EQ(WaitForSingleObject(batch.entered, 20000), WAIT_OBJECT_0);
        } else {
          m->startIndexedProcedure(&single, 0, 0);
          ASSERT_EQ(WaitForSingleObject(single.entered, 20000), WAIT_OBJECT_0);
        }
        winstub::clearDebugOutputCapture();
        g_dispatched = 0;
        // This counter is not reset between rounds, so the check below uses the difference.
        const int terminations = winstub::terminateThreadCalls();
        PostMessageW(window, WM_USER + 5, 0, 0);
        // Switched on only after the body has entered, so the waits above run on real time.
        winstub::useFakeClock(true, 1000);
        EXPECT_TRUE(m->terminateAllThreads(force));  // 2000 fake milliseconds pass at once
        EXPECT_TRUE(captured(expected[kind])) << kind << force;
        // Without force the wait dispatches the posted message and terminates nothing. With force
        // one thread is terminated and the message stays in the queue.
        EXPECT_EQ(g_dispatched.load(), force ? 0 : 1) << kind << force;
        EXPECT_EQ(winstub::terminateThreadCalls() - terminations, force ? 1 : 0);
        // The time-out alone does not give up the record; this text appears only once the manager
        // is destroyed, as checked further down.
        EXPECT_FALSE(captured("[WinThreadManager] Terminating thread 0\n"));
        if (kind == 1) {
          // The batch's caller is still inside runThreads: it returns before the manager goes.
          SetEvent(batch.release);
          runner.join();
          m.reset();
        } else {
          // Destruction waits for the stuck thread, which still holds its record.
          std::atomic<bool> destroyed{false};
          std::thread destroyer([&] {
            m.reset();
            destroyed = true;
          });
          // Gives the destroyer a chance to run. Too few yields can only miss an early
          // destruction, not cause a false failure.
          for (int i = 0; i < 20; ++i) std::this_thread::yield();
          EXPECT_FALSE(destroyed.load());
          SetEvent(single.release);
          destroyer.join();
        }
        winstub::useFakeClock(false);
        EXPECT_TRUE(captured("[WinThreadManager] Terminating thread 0\n"));
        MSG msg;
        // Removes without dispatching the message that a forced round leaves behind. Otherwise the
        // next unforced round would count two.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
      }
    }
    DestroyWindow(window);
  });
}

TEST(PrevThreadManager, ConstructionAndDestructionMessages) {
  winstub::clearDebugOutputCapture();
  {
    ManagerPtr m = makeManager();
    MultiProbe p;
    p.gate = 2;  // both bodies at once: two pool threads, never one reused
    m->runThreads(2, &p, nullptr, 0);
  }
  for (const char* text : {"[WinThreadManager] Constructor.\n", "[WinThreadManager] Destructor.\n",
                           "[WinThreadManager] Terminating 2 threads\n",
                           "[WinThreadManager] Waiting for LGL thread to finish...\n",
                           "[WinThreadManager] All threads terminated\n"})
    EXPECT_TRUE(captured(text)) << text;
  LumoUtils::destroyWinThreadManager(nullptr);
  // Creation itself may fail for lack of memory and then answers null.
  SOLUtils::failNthHeapAllocation(1);
  EXPECT_EQ(LumoUtils::createWinThreadManager(), nullptr);
  SOLUtils::failNthHeapAllocation(0);
}

namespace {
// Counts how often each index was processed and where the bodies ran.
struct Cover : SOLUtils::SolParallel {
  explicit Cover(ThreadManager* m) : SolParallel(m) {}
  // Atomics can be neither copied nor moved, so the vector cannot be resized; a test replaces it
  // whole, before the jobs run.
  std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>>(0);
  std::mutex lock;
  std::vector<DWORD> threads;
  std::vector<int> priorities;
  void doParallelJob(SOLUtils::Job* j) override {
    // The end is exclusive. The counters are atomic and need no lock, unlike the two vectors
    // below.
    for (int64_t i = j->start; i < j->end; ++i) hits[size_t(i)].fetch_add(1);
    std::lock_guard<std::mutex> lk(lock);
    threads.push_back(GetCurrentThreadId());
    priorities.push_back(GetThreadPriority(GetCurrentThread()));
  }
  const char* getName() override { return "Cover"; }
};
}  // namespace

TEST(PrevThreadManager, ParallelPassesRunOnThePoolThreads) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    for (int n = 1; n <= 8; ++n) {
      Cover p(m.get());
      p.initThreads(n);
      // Gives both even and uneven splits: 504 over 4 threads leaves nothing over, 503 over 3
      // leaves 2. The hit counts show that no index is lost or done twice at the seams.
      const int64_t total = 500 + n;
      p.hits = std::vector<std::atomic<int>>(size_t(total));
      p.splitRange(total);
      p.runJobs(0, nullptr);
      for (auto& h : p.hits) EXPECT_EQ(h.load(), 1) << n;
      // A job adds one entry, so this counts jobs. Even with n = 1 the job runs on a pool thread
      // and not on the caller.
      EXPECT_EQ(int(p.threads.size()), n);
      for (DWORD t : p.threads) EXPECT_NE(t, GetCurrentThreadId());
      for (int pr : p.priorities) EXPECT_EQ(pr, THREAD_PRIORITY_BELOW_NORMAL);
    }
  });
}
