// Threads that abort at the same moment: one message and one abort request.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include "CountingProgressHelper.h"
#include "Watchdog.h"
#include "max/RenderAbort.h"

namespace {

// Several threads race on one shared flag, and only the one that changes it from 0 to 1 may report
// the error and request the abort. The helper's counters add up over the rounds.
TEST(RenderAbortMT, ThreadsAbortingTogetherShowOneMessage) {
  soltest::withWatchdog([] {
    soltest::CountingProgressHelper helper;
    soltest::HelperScope scope(&helper);
    constexpr int kRounds = 100, kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
      int64_t flag = 0;
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
          // Each thread counts itself in and waits for the rest, so the calls overlap as closely
          // as possible.
          ++ready;
          while (ready.load() < kThreads) std::this_thread::yield();
          abortRenderOnce(&flag, "failed");
        });
      for (std::thread& t : threads) t.join();
      ASSERT_EQ(flag, 1);
      // Round 0 expects 1, round 99 expects 100.
      ASSERT_EQ(helper.errors.load(), round + 1) << "round " << round;
      ASSERT_EQ(helper.abortCalls.load(), round + 1) << "round " << round;
    }
    EXPECT_EQ(helper.lastAbort.load(), 1);
  });
}

}  // namespace
