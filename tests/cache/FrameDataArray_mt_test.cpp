// The frame registry under many threads: shared and private frames acquired and released at
// once keep exact counts, and every frame is deleted exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FrameRegistryCheck.h"
#include "Watchdog.h"

namespace {
const bool kChecked = frametest::FrameRegistryCheck::install();
}

TEST(FrameRegistryMT, ConcurrentAcquireAndReleaseKeepExactCounts) {
  ASSERT_TRUE(kChecked);
  soltest::withWatchdog([] {
    const int kThreads = 8, kRounds = 400;
    auto* shared = new SolvaneFrameData;
    acquireFrame(shared, false);  // the test's own reference keeps it alive throughout
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
          acquireFrame(shared, false);
          auto* own = new SolvaneFrameData;
          acquireFrame(own, true);
          acquireFrame(own, false);
          releaseFrame(shared);
          releaseFrame(own);
          releaseFrame(own);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_EQ(getFrameRegistry()->count, 1);
    releaseFrame(shared);
    EXPECT_EQ(getFrameRegistry()->count, 0);
  });
}
