// Parallel passes on real pool threads: range splitting and coverage, job reuse, the stale-jobs
// case, the barrier under cancels, ordered turns, progress pumping, and destruction under load.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>
#include "DefaultThreadCount.h"
#include "GlobalThreadManager.h"
#include "RecordingProgress.h"
#include "SolParallel.h"
#include "Watchdog.h"
#include "WinThreadManager.h"

using SOLUtils::Job;
using SOLUtils::SolParallel;

namespace {
// A manager has to go back through its own destroy function, not through a plain delete.
struct ManagerDeleter {
  void operator()(LumoUtils::ThreadManager* m) const { LumoUtils::destroyWinThreadManager(m); }
};
using ManagerPtr = std::unique_ptr<LumoUtils::ThreadManager, ManagerDeleter>;
// Passes borrow the raw pointer, so each test declares the manager first and it outlives them.
ManagerPtr makeManager() { return ManagerPtr(LumoUtils::createWinThreadManager()); }

// Counts how often each index was processed and where the bodies ran.
struct Cover : SolParallel {
  explicit Cover(LumoUtils::ThreadManager* m) : SolParallel(m) {}
  std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>>(0);
  std::mutex lock;
  std::set<DWORD> threads;
  std::set<int> priorities;
  // Atomics can't be moved, which rules out a resize. A whole new vector replaces the old one,
  // with every count at zero.
  void reset(size_t n) { hits = std::vector<std::atomic<int>>(n); }
  void doParallelJob(Job* j) override {
    // The atomic add makes an index covered by two overlapping jobs show up as 2 instead of a lost
    // update.
    for (int64_t i = j->start; i < j->end; ++i) hits[size_t(i)].fetch_add(1);
    std::lock_guard<std::mutex> lk(lock);
    threads.insert(GetCurrentThreadId());
    priorities.insert(GetThreadPriority(GetCurrentThread()));
  }
  const char* getName() override { return "Cover"; }
};

std::vector<std::pair<int64_t, int64_t>> ranges(SolParallel& p) {
  std::vector<std::pair<int64_t, int64_t>> out;
  // The list order is the index order, so the ranges come out from first to last.
  for (Job* j = p.jobs; j; j = j->next) {
    EXPECT_EQ(j->count, j->end - j->start);
    out.push_back({j->start, j->end});
  }
  return out;
}
}  // namespace

TEST(SolParallel, SplitRangeTables) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    typedef std::vector<std::pair<int64_t, int64_t>> R;
    Cover p(m.get());
    p.initThreads(3);
    p.splitRange(10);
    // The bounds fit i * total / jobs rounded down: 10 over 3 jobs cuts at 3 and 6, and 2 over 4
    // jobs at 0, 1 and 1. Empty ranges are legal, and neighbours still share their ends.
    EXPECT_EQ(ranges(p), (R{{0, 3}, {3, 6}, {6, 10}}));
    p.initThreads(4);
    p.splitRange(2);
    EXPECT_EQ(ranges(p), (R{{0, 0}, {0, 1}, {1, 1}, {1, 2}}));
  });
}

TEST(SolParallel, EveryIndexIsProcessedOnceForOneToSixteenThreads) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    for (int n = 1; n <= 16; ++n) {
      Cover p(m.get());
      p.initThreads(n);
      // Many counts leave a remainder, such as 1016 = 63 * 16 + 8, so uneven ranges are covered
      // too.
      const int64_t total = 1000 + n;
      p.reset(size_t(total));
      p.splitRange(total);
      p.runJobs(0, nullptr);
      int64_t sum = 0;
      for (auto& h : p.hits) {
        EXPECT_EQ(h.load(), 1);
        sum += h.load();
      }
      EXPECT_EQ(sum, total) << n << " threads";
      // With a manager the calling thread only waits, even when there is a single job.
      EXPECT_EQ(p.threads.count(GetCurrentThreadId()), 0u);
      EXPECT_EQ(p.priorities, std::set<int>{THREAD_PRIORITY_BELOW_NORMAL});
    }
  });
}

TEST(SolParallel, SplitRangeWithoutJobsMakesTheDefaultCount) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    Cover p(m.get());
    p.splitRange(100);
    EXPECT_EQ(p.threadCount, getDefaultThreadCount());
  });
}

TEST(SolParallel, JobsAreKeptForTheSameCountAndRemadeForAnotherCountOrManager) {
  soltest::withWatchdog([] {
    ManagerPtr m1 = makeManager(), m2 = makeManager();
    Cover p(m1.get());
    p.initThreads(3);
    // Comparing this pointer later shows whether the jobs were kept or made anew.
    Job* first = p.jobs;
    p.reset(30);
    p.splitRange(30);
    p.runJobs(0, nullptr);
    std::set<DWORD> threads = p.threads;
    p.initThreads(3);
    EXPECT_EQ(p.jobs, first);
    p.threads.clear();
    p.reset(30);
    // There is no new splitRange here, because kept jobs also keep their ranges.
    p.runJobs(0, nullptr);
    EXPECT_EQ(p.threads, threads);  // the same pool threads
    p.initThreads(2);
    EXPECT_EQ(p.threadCount, 2);
    p.threadManager = m2.get();  // what a release and a new registration amount to
    // The count is still 2 and only the manager differs. A check of the count alone would keep
    // jobs tied to m1's threads.
    p.initThreads(2);
    p.threads.clear();
    p.reset(10);
    p.splitRange(10);
    p.runJobs(0, nullptr);
    EXPECT_EQ(p.hits[9].load(), 1);
    EXPECT_EQ(static_cast<LumoUtils::WinThreadManager*>(m2.get())->countPoolThreads(false), 2);
    for (DWORD t : p.threads) EXPECT_EQ(threads.count(t), 0u);  // m2's threads, not m1's
  });
}

TEST(SolParallel, JobsMadeBeforeAManagerWasRegisteredAreRemadeOnIt) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    Cover p(nullptr);
    p.initThreads(1);  // single-threaded: no manager yet
    p.reset(5);
    p.splitRange(5);
    p.runJobs(0, nullptr);
    // Without a manager the body runs directly on the caller.
    EXPECT_EQ(p.threads, std::set<DWORD>{GetCurrentThreadId()});
    SOLUtils::setGlobalThreadManager(m.get());
    p.initThreads(1);  // the same count, as LUMO_NUM_THREADS=1 gives
    p.threads.clear();
    p.reset(5);
    p.splitRange(5);
    p.runJobs(0, nullptr);  // hung when the old job was kept
    EXPECT_EQ(p.threads.size(), 1u);
    EXPECT_EQ(p.threads.count(GetCurrentThreadId()), 0u);
    // The release also detaches the pass, clearing its jobs and manager pointer while the manager
    // still exists.
    EXPECT_TRUE(SOLUtils::releaseGlobalThreadManager());
    EXPECT_EQ(p.jobs, nullptr);
    EXPECT_EQ(p.threadManager, nullptr);
  });
}

namespace {
// Each job meets the others at a barrier until the barrier answers an abort.
struct BarrierLoop : SolParallel {
  explicit BarrierLoop(LumoUtils::ThreadManager* m) : SolParallel(m) {}
  // Each job writes only the slot of its own index, so no lock is needed. A -1 left behind means
  // the job never finished.
  std::vector<int> stoppedAt = std::vector<int>(64, -1);
  int rounds = 2000;
  void doParallelJob(Job* j) override {
    for (int r = 0; r < rounds; ++r) {
      // All jobs must get the same answer in the same round. If one left while another stayed, the
      // one that stayed would wait for a partner that never comes.
      if (jobBarrier()) {
        stoppedAt[size_t(j->index)] = r;
        return;
      }
    }
    stoppedAt[size_t(j->index)] = rounds;
  }
};
}  // namespace

TEST(SolParallel, ABarrierUnderCancelsAtRandomMomentsNeverHangsAndAnswersAlike) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    std::mt19937 rng(11);
    int early = 0;
    for (int trial = 0; trial < 30; ++trial) {
      // Between 2 and 8 jobs, as a barrier needs at least two to mean anything.
      const int n = 2 + int(rng() % 7);
      BarrierLoop p(m.get());
      p.initThreads(n);
      soltest::RecordingProgress progress;
      progress.abortValue = 1;
      // Even trials set the pass's own flag. Odd ones cancel through the progress object, which
      // takes effect only because the waiting caller queries it.
      const bool viaFlag = trial % 2 == 0;
      const int delayUs = int(rng() % 3000);
      std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        if (viaFlag)
          p.abortFlag.store(1);
        else
          progress.abortAfterQueries = 0;
      });
      p.runJobs(0, &progress);
      // The canceller holds references to p and progress, so it must finish before either goes out
      // of scope.
      canceller.join();
      for (int i = 1; i < n; ++i) EXPECT_EQ(p.stoppedAt[size_t(i)], p.stoppedAt[0]) << "trial " << trial;
      early += p.stoppedAt[0] < p.rounds;
    }
    EXPECT_GT(early, 0);  // the cancels did land inside the loops
  });
}

TEST(SolParallel, WithTheAbortFlagSetEveryJobsBarrierAnswersOne) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    struct Flagged : BarrierLoop {
      using BarrierLoop::BarrierLoop;
      void doParallelJob(Job* j) override {
        // Each job sets the flag before it reaches the barrier, so the very first round must
        // already answer the abort.
        abortFlag.store(1);
        BarrierLoop::doParallelJob(j);
      }
    } p(m.get());
    p.initThreads(4);
    p.runJobs(0, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.stoppedAt[size_t(i)], 0);
  });
}

namespace {
struct Turns : SolParallel {
  explicit Turns(LumoUtils::ThreadManager* m) : SolParallel(m) {}
  std::vector<int> order;  // written only by the job whose turn it is
  void doParallelJob(Job* j) override {
    for (int r = 0; r < 5; ++r) {
      // A nonzero answer means the pass was aborted and the turn will not come.
      if (j->waitTurn()) return;
      order.push_back(j->index);
      // Passing the turn comes last, since the next job may append to order as soon as it has it.
      j->passTurn();
    }
  }
};
}  // namespace

TEST(SolParallel, OrderedTurnsPassInIndexOrderAndWrap) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    Turns p(m.get());
    p.initThreads(4);
    p.runJobs(0, nullptr);
    std::vector<int> expect;
    for (int r = 0; r < 5; ++r)
      for (int i = 0; i < 4; ++i) expect.push_back(i);
    EXPECT_EQ(p.order, expect);
    // Five rounds of four jobs pass the turn 20 times, which wraps it back to job 0.
    EXPECT_EQ(p.turn.load(), 0);
  });
}

namespace {
struct Slow : SolParallel {
  explicit Slow(LumoUtils::ThreadManager* m) : SolParallel(m) {}
  // Two jobs add 5 each for a total of 10, and the sleeps stretch the pass to about 50 ms so the
  // waiting caller has time to report progress.
  static void body(Slow* self, Job*) {
    for (int i = 0; i < 5; ++i) {
      Sleep(10);
      self->progressCounter.fetch_add(1);
    }
  }
};
}  // namespace

TEST(SolParallel, RunJobProcPumpsTheProgressWhileItWaits) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    Slow p(m.get());
    p.initThreads(2);
    soltest::RecordingProgress progress;
    p.setJobProc(new SOLUtils::TMTJobProcHolder<Slow>(&p, Slow::body));
    p.runJobProc(&progress);
    EXPECT_EQ(p.progressCounter.load(), 10);
    EXPECT_GE(progress.updates.load(), 1);
    EXPECT_GE(progress.progressCalls.load(), 1);
    // Progress is sampled while the jobs run, so the last value may lag behind 10 but can't exceed
    // it.
    EXPECT_LE(progress.lastProgress.load(), 10);
    p.runJobs(0, nullptr);  // runJobs drops the holder and runs doParallelJob (nothing)
    EXPECT_EQ(p.procHolder, nullptr);
    // Starting a new pass resets the counter, and doParallelJob here adds nothing to it.
    EXPECT_EQ(p.progressCounter.load(), 0);
  });
}

TEST(SolParallel, PassesMadeRunAndDestroyedOnManyThreadsAtOnce) {
  soltest::withWatchdog([] {
    ManagerPtr m = makeManager();
    std::vector<std::thread> drivers;
    std::atomic<int> bad{0};
    for (int d = 0; d < 4; ++d)
      drivers.emplace_back([&, d] {
        for (int k = 0; k < 15; ++k) {
          Cover p(m.get());
          // Job counts cycle from 1 to 5 and are offset by driver, so passes of different sizes
          // compete for the same manager.
          p.initThreads(1 + (d + k) % 5);
          p.reset(64);
          p.splitRange(64);
          p.runJobs(0, nullptr);
          // The count is shared by all drivers, hence atomic, and is checked once after they have
          // joined.
          for (auto& h : p.hits) bad += h.load() != 1;
        }  // destroyed right after its pass: every job's procedure must have left first
      });
    for (auto& t : drivers) t.join();
    EXPECT_EQ(bad.load(), 0);
  });
}
