// SolBitMap under 8 threads that set and clear bits sharing the same words.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>
#include "SolBitMap.h"

using SOLUtils::SolBitMap;

namespace {
// Runs f, aborting the process when it does not finish within the limit.
template <class F>
void withWatchdog(F f, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "watchdog: the threads did not finish\n");
    std::abort();
  }
  done.get();
}
constexpr int64_t n = 50000;
constexpr int threads = 8;
}  // namespace

TEST(SolBitMapMT, EightThreadsSetAndClearInterleavedBits) {
  // Thread t owns the bits i with i % 8 == t, so every word is shared by all threads. Each
  // thread sets all its bits, then clears those with i % 3 == 0 again.
  SolBitMap m;
  ASSERT_TRUE(m.init(n));
  withWatchdog([&] {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&m, t] {
        for (int64_t i = t; i < n; i += threads) m.setBit(i);
        for (int64_t i = t; i < n; i += threads)
          if (i % 3 == 0) m.clearBit(i);
      });
    for (auto& th : pool) th.join();
  });
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(m.testBit(i), i % 3 != 0) << i;
  EXPECT_TRUE(m.any());

  withWatchdog([&] {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&m, t] {
        for (int64_t i = t; i < n; i += threads) m.clearBit(i);
      });
    for (auto& th : pool) th.join();
  });
  EXPECT_FALSE(m.any());
}
