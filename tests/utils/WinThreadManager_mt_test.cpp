// The thread manager with real pool threads: single and multi runs, reuse, placement on fake
// machines, memory tracking and its allocator calls, and termination with a stuck thread.
#include <gtest/gtest.h>
#include <lumo/luallocThread.h>
#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include "FakeTopology.h"
#include "RecordingProgress.h"
#include "Watchdog.h"
#include "DefaultThreadCount.h"
#include "WinThreadManager.h"

using LumoUtils::ThreadManager;
using LumoUtils::WinThreadManager;

namespace {
struct ManagerDeleter {
  // Destroys through the function that pairs with createWinThreadManager, so a test that returns
  // early on a failed assertion still shuts its pool down.
  void operator()(ThreadManager* m) const { LumoUtils::destroyWinThreadManager(m); }
};
using ManagerPtr = std::unique_ptr<ThreadManager, ManagerDeleter>;
ManagerPtr makeManager() { return ManagerPtr(LumoUtils::createWinThreadManager()); }
// The cast holds because the managers in these tests all come from createWinThreadManager.
WinThreadManager* win(const ManagerPtr& m) { return static_cast<WinThreadManager*>(m.get()); }

// Records where and how it ran, then signals.
struct Probe : LumoUtils::ThreadProcedure {
  // Must be set before the start, since run() calls through it.
  ThreadManager* manager = nullptr;
  // Manual reset: once set, the event stays signalled, so a wait that begins after the run has
  // ended still returns.
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Neither -1, the answer off the pool, nor a real index, so a run that never happened shows up.
  int index = -2;
  DWORD thread = 0;
  int64_t param = 0;
  unsigned csr = 0;
  bool tracked = false;
  char name[16] = {};
  ~Probe() override { CloseHandle(done); }
  void run(int64_t p) override {
    index = manager->getThreadIndex();
    thread = GetCurrentThreadId();
    param = p;
#if defined(__x86_64__)
    csr = _mm_getcsr();
#endif
    tracked = luallocGetMemoryDataForCurrentThread() != nullptr;
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Signals last, after the fields are written, because the test reads them as soon as wait()
    // returns.
    SetEvent(done);
  }
  const char* getName() override { return "ProbeProc"; }
  // A failed assertion here leaves only wait(); the calling test goes on.
  void wait() { ASSERT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0); }
};

// A runThreads body: records its index and count and what it saw, and keeps running until the
// run is aborted when asked to.
struct MultiProbe : LumoUtils::MultiThreadProcedure {
  bool untilAbort = false;
  uint64_t statsKeyBase = 0;  // non-zero: put a record under key base + index in the thread's map
  // The bodies run at the same time and insert into the same two maps.
  std::mutex lock;
  std::map<int, int> counts;       // index -> count
  std::map<int, uint64_t> masks;   // index -> group affinity mask at run time
  void run(int* abortFlag, int* progress, int index, int count) override {
    // Zeroed first, so the mask reads 0 unless the call fills it in.
    GROUP_AFFINITY g{};
    GetThreadGroupAffinity(GetCurrentThread(), &g);
    if (statsKeyBase) {
      // Needs a thread with tracking data attached; the result is used without a null check.
      auto* data = static_cast<LumoUtils::ThreadTrackingData*>(luallocGetMemoryDataForCurrentThread());
      LumoUtils::CountedRecord* r = lumostub::newCountedRecord(8);
      data->trackLock.enter();
      data->tagStats.put(statsKeyBase + uint64_t(index), r);
      data->trackLock.leave();
      // The map took its own reference in put, so after this release it is the only holder and the
      // record lives as long as its entry.
      LumoUtils::releaseRecordRef(r);
    }
    {
      std::lock_guard<std::mutex> lk(lock);
      counts[index] = count;
      masks[index] = g.Mask;
    }
    // Reported after the maps are filled. With untilAbort set the body then loops until abortFlag
    // is non-zero, so the run ends only if its progress object asks for an abort.
    __atomic_store_n(progress, 10, __ATOMIC_RELAXED);
    while (untilAbort && __atomic_load_n(abortFlag, __ATOMIC_ACQUIRE) == 0) Sleep(1);
  }
  const char* getName() override { return "MultiProbe"; }
};
}  // namespace

TEST(WinThreadManager, ThreadIndexOffAndOnThePoolWithDenormalsFlushedAndTheThreadNamed) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getThreadIndex(), -1);
    Probe p;
    p.manager = m.get();
    // The second argument reaches run() as its parameter and the third becomes the thread index;
    // the two values differ so that a swap would show.
    EXPECT_EQ(m->startIndexedProcedure(&p, 99, 7), 0);
    p.wait();
    EXPECT_EQ(p.index, 7);
    EXPECT_EQ(p.param, 99);
    EXPECT_NE(p.thread, GetCurrentThreadId());
    // The test attached nothing itself: the pool thread has its memory data in place before the
    // procedure runs.
    EXPECT_TRUE(p.tracked);
    EXPECT_STREQ(p.name, "ProbeProc");
#if defined(__x86_64__)
    // 0x8000 is flush-to-zero and 0x0040 is denormals-are-zero in the SSE control register; both
    // have to be set.
    EXPECT_EQ(p.csr & 0x8040u, 0x8040u);
#endif
    Probe q;
    q.manager = m.get();
    // A start without an index runs as index 0, even if it lands on the thread that just ran as 7.
    EXPECT_EQ(m->startProcedure(&q, 1), 0);
    q.wait();
    EXPECT_EQ(q.index, 0);
    EXPECT_EQ(m->getThreadIndex(), -1);
  });
}

TEST(WinThreadManager, AFinishedThreadIsReusedByTheNextStart) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    Probe a, b;
    a.manager = b.manager = m.get();
    m->startIndexedProcedure(&a, 0, 1);
    // The event is set inside run(), before the thread is idle again. The loop below therefore
    // waits until the pool counts one free thread; a start before that could create a second one.
    a.wait();
    while (win(m)->countPoolThreads(true) != 1) Sleep(1);
    m->startIndexedProcedure(&b, 0, 2);
    b.wait();
    // The same thread id proves the reuse, while the new index shows that nothing of the first run
    // stuck to the thread.
    EXPECT_EQ(a.thread, b.thread);
    EXPECT_EQ(b.index, 2);
    EXPECT_EQ(win(m)->countPoolThreads(false), 1);
  });
}

TEST(WinThreadManager, ConcurrentStartsFromSeveralThreads) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    constexpr int kCallers = 4, kEach = 25;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < kCallers * kEach; ++i) {
      probes.emplace_back(new Probe);
      probes.back()->manager = m.get();
    }
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
      callers.emplace_back([&, c] {
        for (int i = 0; i < kEach; ++i) {
          // Gives each start its own number: caller 2 at i = 3 gets 53. It serves as both
          // parameter and index, so two concurrent starts that mixed up their data would be
          // noticed.
          int k = c * kEach + i;
          EXPECT_EQ(m->startIndexedProcedure(probes[k].get(), k, k), 0);
        }
      });
    for (auto& t : callers) t.join();
    for (int k = 0; k < kCallers * kEach; ++k) {
      probes[k]->wait();
      EXPECT_EQ(probes[k]->index, k);
      EXPECT_EQ(probes[k]->param, k);
    }
    // Only an upper bound, because how many threads get reused depends on timing.
    EXPECT_LE(win(m)->countPoolThreads(false), kCallers * kEach);
  });
}

TEST(WinThreadManager, RunThreadsWithCountZeroRunsTheDefaultAndReturnsTheAbortValue) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    MultiProbe proc;
    proc.untilAbort = true;
    const int n = getDefaultThreadCount();
    soltest::RecordingProgress progress;
    // Each body stores 10, so the sum reaches 10 * n only when all n have reported, and the abort
    // cannot come before that.
    progress.abortAtProgress = 10 * n;  // once every thread has reported
    progress.abortValue = 5;
    EXPECT_EQ(m->runThreads(0, &proc, &progress, 1), 5);
    ASSERT_EQ(int(proc.counts.size()), n);
    // The indexes are 0 to n - 1 without gaps, and each body is told the resolved count n, not the
    // 0 that was passed in.
    for (int i = 0; i < n; ++i) EXPECT_EQ(proc.counts[i], n);
    EXPECT_EQ(proc.abortValue, 5);
    EXPECT_EQ(progress.beginThreadsCalls.load(), 1);
    EXPECT_EQ(progress.endThreadsCalls.load(), 1);
    // How often progress is polled depends on timing, so only one call is certain.
    EXPECT_GE(progress.progressCalls.load(), 1);
    EXPECT_EQ(progress.lastProgress.load(), 10 * n);  // every thread stored 10 before waiting
    ASSERT_EQ(progress.lines.size(), 2u);
    EXPECT_EQ(progress.lines[0], "30000:Setting up " + std::to_string(n) + " thread(s)\n");
    EXPECT_EQ(progress.lines[1], "30000:Threads completed\n");
  });
}

TEST(WinThreadManager, RunThreadsReturnsAtOnceWhenNothingAbortsAndReusesThreads) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    for (int run = 0; run < 20; ++run) {
      MultiProbe proc;
      // A null progress object is accepted; without an abort the result is 0.
      EXPECT_EQ(m->runThreads(3, &proc, nullptr, 0), 0);
      EXPECT_EQ(proc.counts.size(), 3u);
    }
    EXPECT_LE(win(m)->countPoolThreads(false), 3);  // no growth over the runs
  });
}

namespace {
// Runs count threads and answers the group mask each index ran with.
std::vector<uint64_t> placedMasks(ThreadManager* m, int count) {
  MultiProbe proc;
  // runThreads returns after the bodies have finished, so masks can be read below without its
  // lock.
  m->runThreads(count, &proc, nullptr, 0);
  std::vector<uint64_t> out;
  // Collected by index, because the threads may have run in any order.
  for (int i = 0; i < count; ++i) out.push_back(proc.masks[i]);
  return out;
}
}  // namespace

TEST(WinThreadManager, PlacementAdvancesOverTheNodesAndWraps) {
  soltest::withWatchdog([] {
    soltest::EnvScope a("LUMO_USE_THREAD_AFFINITY", nullptr), g("LUMO_USE_CPU_GROUPS", nullptr);
    soltest::FakeMachine fm;
    // Two processors, an empty node, then two more. The running totals are what a thread's place
    // in the sequence is compared with.
    fm.nodes = {{0x3, 0, 0}, {0x0, 0, 80}, {0xC, 0, 0}};  // cumulative 2, 2, 4
    soltest::FakeTopologyScope scope(fm);
    // Made while the fake machine is in place, and destroyed before it because locals go in
    // reverse order.
    ManagerPtr m = makeManager();
    // Places 0 and 1 lie below 2 and get the first node. Places 2 and 3 pass both totals of 2,
    // skipping the empty node, and get 0xC. Place 4 reaches the total and wraps to the first node.
    // Six threads leave the cursor at 2, so the next two get 0xC.
    EXPECT_EQ(placedMasks(m.get(), 6), (std::vector<uint64_t>{0x3, 0x3, 0xC, 0xC, 0x3, 0x3}));
    const LumoUtils::ProcessorTopology& t = win(m)->getTopology();
    // The empty node counts here but not in nonEmptyNodes, and it adds nothing to the total of 2 +
    // 0 + 2.
    EXPECT_EQ(t.nodeCount, 3);
    EXPECT_EQ(t.nonEmptyNodes, 2);
    EXPECT_EQ(t.totalProcessors, 4);
    // The cursor goes on from where the last run left it.
    EXPECT_EQ(placedMasks(m.get(), 2), (std::vector<uint64_t>{0xC, 0xC}));
  });
}

TEST(WinThreadManager, WithoutProcessorGroupsTheNodeMasksPlaceThroughTheAffinityMask) {
  soltest::withWatchdog([] {
    soltest::EnvScope a("LUMO_USE_THREAD_AFFINITY", nullptr), g("LUMO_USE_CPU_GROUPS", "0x0");
    soltest::FakeMachine fm;
    fm.nodes = {{0x0F, 0, 0}, {0xF0, 0, 0}};
    fm.processMask = 0x3C;  // the node masks are cut to the process mask
    soltest::FakeTopologyScope scope(fm);
    ManagerPtr m = makeManager();
    // 0x0F & 0x3C is 0x0C and 0xF0 & 0x3C is 0x30, so each node keeps two processors: two threads
    // go to each, and the fifth wraps to the first node.
    EXPECT_EQ(placedMasks(m.get(), 5), (std::vector<uint64_t>{0x0C, 0x0C, 0x30, 0x30, 0x0C}));
  });
}

TEST(WinThreadManager, NoPlacementWithOneNonEmptyNodeOrAFailedQuery) {
  soltest::withWatchdog([] {
    soltest::EnvScope a("LUMO_USE_THREAD_AFFINITY", nullptr), g("LUMO_USE_CPU_GROUPS", nullptr);
    // The first machine has two nodes but only one with processors, which leaves nothing to
    // choose. The second could be split, but its queries fail.
    struct Case {
      std::vector<soltest::FakeNode> nodes;
      bool fail;
    } cases[] = {{{{0xF, 0, 0}, {0x0, 0, 0}}, false}, {{{0x3, 0, 0}, {0xC, 0, 0}}, true}};
    for (const Case& c : cases) {
      soltest::FakeMachine fm;
      fm.nodes = c.nodes;
      // Both queries fail together, so neither can supply the node masks in place of the other.
      fm.failLogicalInfo = fm.failNodeMask = c.fail;
      soltest::FakeTopologyScope scope(fm);
      ManagerPtr m = makeManager();
      // Mask 0 for each index means that no thread was bound to a node.
      EXPECT_EQ(placedMasks(m.get(), 3), (std::vector<uint64_t>{0, 0, 0}));
      if (c.fail) {
        EXPECT_EQ(win(m)->getTopology().nodeCount, 0);
      }
    }
  });
}

TEST(WinThreadManager, AffinitySwitchedOffBindsNoProcessorFunction) {
  soltest::EnvScope a("LUMO_USE_THREAD_AFFINITY", "off");
  ManagerPtr m = makeManager();
  const LumoUtils::ProcessorTopology& t = win(m)->getTopology();
  // With affinity off the function pointers stay null, so code that uses the topology must test
  // them before a call.
  EXPECT_EQ(t.getNumaHighestNodeNumber, nullptr);
  EXPECT_EQ(t.getLogicalProcessorInformationEx, nullptr);
  EXPECT_EQ(t.setThreadGroupAffinity, nullptr);
  // Nested inside the first setting, which is still in scope; m2 is made under the new values, "1"
  // and "groups", and binds both the node and the group functions.
  soltest::EnvScope a2("LUMO_USE_THREAD_AFFINITY", "1");
  soltest::EnvScope g("LUMO_USE_CPU_GROUPS", "groups");
  ManagerPtr m2 = makeManager();
  EXPECT_NE(win(m2)->getTopology().getNumaNodeProcessorMask, nullptr);
  EXPECT_NE(win(m2)->getTopology().setThreadGroupAffinity, nullptr);
}

namespace {
// A tracker that keeps the keys of every statistics map it is handed.
class KeyTracker : public LumoUtils::MemoryTracker {
 public:
  std::mutex lock;
  // A set, so a map handed over more than once does not change the result.
  std::set<uint64_t> keys;
  int registered = 0, unregistered = 0;
  const char* getName() override { return "keys"; }
  void registerTracked(LumoUtils::MemoryTracked*) override {
    std::lock_guard<std::mutex> lk(lock);
    ++registered;
  }
  void unregisterTracked(LumoUtils::MemoryTracked*) override {
    std::lock_guard<std::mutex> lk(lock);
    ++unregistered;
  }
  void takeStatistics(const LumoUtils::TrackingMap& map) override {
    std::lock_guard<std::mutex> lk(lock);
    // Copies the keys out during the call and keeps no reference to the map or its records.
    map.forEach([&](uint64_t k, LumoUtils::CountedRecord*) { keys.insert(k); });
  }
};
}  // namespace

TEST(WinThreadManager, PoolThreadStatisticsReachTheTrackerAndAllocatorCallsPairUp) {
  soltest::withWatchdog([] {
    KeyTracker tracker;
    // Installed before the manager is made, because the manager registers on creation.
    lumostub::setGlobalMemoryTracker(&tracker);
    lumostub::clearAllocThreadEvents();
    int64_t blocks = lumostub::liveBlocks();
    {
      ManagerPtr m = makeManager();
      EXPECT_EQ(tracker.registered, 1);
      // Attaching answers 1 when it changes something and 0 when the thread is already attached;
      // detaching below follows the same rule.
      EXPECT_EQ(m->getMemoryTracked()->attachCurrentThread(), 1);
      EXPECT_EQ(m->getMemoryTracked()->attachCurrentThread(), 0);
      EXPECT_TRUE(m->getMemoryTracked()->isCurrentThreadAttached());
      // Starts as true, so the check fails unless the other thread really answers false.
      // Attachment belongs to one thread, and a new one has none.
      bool other = true;
      std::thread([&] { other = m->getMemoryTracked()->isCurrentThreadAttached(); }).join();
      EXPECT_FALSE(other);
      MultiProbe proc;
      // Indexes 0 to 3 write keys 1000 to 1003, one record each, whichever pool threads they run
      // on.
      proc.statsKeyBase = 1000;
      m->runThreads(4, &proc, nullptr, 0);
      Probe p;
      p.manager = m.get();
      m->startIndexedProcedure(&p, 0, 0);
      p.wait();
      LumoUtils::TrackingMap collected;
      // The records outlive the run that made them: collecting merges what the threads' maps hold
      // into one map, here four distinct keys.
      m->getMemoryTracked()->collectThreadData(collected);
      EXPECT_EQ(collected.count(), 4);
      // This thread must detach too, or its list of allocator calls would not end with Terminate
      // below.
      EXPECT_EQ(m->getMemoryTracked()->detachCurrentThread(), 1);
      EXPECT_EQ(m->getMemoryTracked()->detachCurrentThread(), 0);
      m->terminateAllThreads(false);
      // Read while the manager still exists, so it is the termination that handed over the
      // statistics, not the destructor.
      EXPECT_EQ(tracker.keys, (std::set<uint64_t>{1000, 1001, 1002, 1003}));
    }
    EXPECT_EQ(tracker.unregistered, 1);
    // Takes the local tracker out of global use before it goes out of scope.
    lumostub::restoreGlobalMemoryTracker();
    EXPECT_EQ(lumostub::liveBlocks(), blocks);  // records, maps, thread records all returned
    EXPECT_EQ(lumostub::allocThreadMisuses(), 0);
    // Per thread: initialize, then set/clear pairs, then terminate.
    std::map<uint64_t, std::vector<lumostub::AllocThreadCall>> calls;
    // Splits the common list by thread and keeps the order within each, since calls of different
    // threads may interleave freely.
    for (const auto& e : lumostub::allocThreadEvents()) calls[e.thread].push_back(e.call);
    EXPECT_GE(calls.size(), 2u);  // this thread and the pool threads (a quick one may run two parts)
    for (const auto& kv : calls) {
      const auto& v = kv.second;
      ASSERT_GE(v.size(), 2u);
      EXPECT_EQ(v.front(), lumostub::AllocThreadCall::Initialize);
      EXPECT_EQ(v.back(), lumostub::AllocThreadCall::Terminate);
      int attached = 0;
      // Skips the first and last call, checked above; the size check keeps the bounds valid.
      for (size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == lumostub::AllocThreadCall::SetData) ++attached;
        // Resets to 0 instead of counting down, so a clear with nothing set is accepted, while two
        // sets without a clear between them fail.
        if (v[i] == lumostub::AllocThreadCall::ClearData) attached = 0;
        EXPECT_LE(attached, 1);
      }
      EXPECT_EQ(attached, 0);
    }
  });
}

namespace {
// Ignores any request to stop: run() returns only once release is set, so a test has to set it
// before the manager can join the thread.
struct Stuck : LumoUtils::ThreadProcedure {
  HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Stuck() override {
    CloseHandle(entered);
    CloseHandle(release);
  }
  void run(int64_t) override {
    SetEvent(entered);
    WaitForSingleObject(release, INFINITE);
  }
  const char* getName() override { return "Stuck"; }
};

bool captured(const std::string& text) {
  // Compares whole captured strings, so the expected text must include the prefix and the newline.
  for (const std::string& s : winstub::debugOutputCapture())
    if (s == text) return true;
  return false;
}
}  // namespace

TEST(WinThreadManager, AStuckThreadOutlivesTheTimeOutButNotTheManager) {
  soltest::withWatchdog([] {
    // A stuck thread must lead to the same result with and without force.
    for (bool force : {false, true}) {
      ManagerPtr m = makeManager();
      // Declared after m and so destroyed before it. The thread still uses the events in s, which
      // is why the manager is reset by hand at the end of the loop body.
      Stuck s;
      m->startIndexedProcedure(&s, 0, 0);
      // Makes sure the thread is inside run() before termination starts; otherwise it might not be
      // stuck yet.
      ASSERT_EQ(WaitForSingleObject(s.entered, 20000), WAIT_OBJECT_0);
      // Drops the output of the previous round, whose messages would satisfy the checks below.
      winstub::clearDebugOutputCapture();
      // Switched on only after the real wait above and off again right after the termination, so
      // just the time-out runs on fake time.
      winstub::useFakeClock(true, 1000);
      EXPECT_TRUE(m->terminateAllThreads(force));  // 2000 fake milliseconds pass at once
      winstub::useFakeClock(false);
      EXPECT_TRUE(captured("[WinThreadManager] Thread with name \"Stuck\" did not terminate for "
                           "the timeout interval.\n"));
      // The time-out is reported, but the thread has not been finished off: this message may
      // appear only after the reset below.
      EXPECT_FALSE(captured("[WinThreadManager] Terminating thread 0\n"));
      // The pool no longer counts the stuck thread, although it is still running.
      EXPECT_EQ(win(m)->countPoolThreads(false), 0);
      SetEvent(s.release);  // the stuck thread now ends, while the manager still lives
      m.reset();            // joins it before anything is freed
      EXPECT_TRUE(captured("[WinThreadManager] Terminating thread 0\n"));
    }
  });
}

TEST(WinThreadManager, CreationRegistersWithTheGlobalTrackerAndDestructionLeaves) {
  // The counters are global and other tests make managers too, so they start from zero here.
  lumostub::resetTrackerCounts();
  winstub::clearDebugOutputCapture();
  {
    ManagerPtr m = makeManager();
    EXPECT_EQ(lumostub::trackerCounts().registered, 1);
    EXPECT_EQ(lumostub::trackerCounts().live, 1);
  }
  // Read after the block has closed, when the destructor has done its part.
  lumostub::TrackerCounts c = lumostub::trackerCounts();
  EXPECT_EQ(c.unregistered, 1);
  EXPECT_EQ(c.live, 0);
  // At least one hand-over of statistics is required; the exact number is left open.
  EXPECT_GE(c.statistics, 1);
  EXPECT_TRUE(captured("[WinThreadManager] Constructor.\n"));
  EXPECT_TRUE(captured("[WinThreadManager] Destructor.\n"));
  EXPECT_TRUE(captured("[WinThreadManager] All threads terminated\n"));
  // Destroying null must be accepted; returning from the call is the whole check.
  LumoUtils::destroyWinThreadManager(nullptr);
}
