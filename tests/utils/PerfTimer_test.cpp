// PerfTimer units on the stand-in's fake performance counter, including long runs at 10 MHz
// whose nanosecond count would overflow a plain ticks x 10^9 product.
#include <gtest/gtest.h>
#include <windows.h>
#include "PerfTimer.h"

namespace {
struct FakeCounter {
  FakeCounter(LONGLONG frequency, LONGLONG count) {
    winstub::useFakePerformanceCounter(true, frequency, count);
  }
  ~FakeCounter() { winstub::useFakePerformanceCounter(false); }
};
}  // namespace

TEST(PerfTimer, Units) {
  FakeCounter fake(10000000, 123456789);
  PerfTimer t;
  winstub::advanceFakePerformanceCounter(12345678);  // 1.2345678 s
  EXPECT_EQ(t.elapsed(1), 1234);
  EXPECT_EQ(t.elapsed(2), 1234567);
  EXPECT_EQ(t.elapsed(3), 1234567800);
  EXPECT_EQ(t.elapsed(0), 0);
  EXPECT_EQ(t.elapsed(4), 0);
}

TEST(PerfTimer, LongRunsDoNotOverflow) {
  FakeCounter fake(10000000, 0);
  PerfTimer t;
  const int64_t ticks = int64_t(10000000) * 3600 * 5 + 7;  // five hours and 700 ns
  winstub::advanceFakePerformanceCounter(ticks);
  EXPECT_EQ(t.elapsed(3), int64_t(3600) * 5 * 1000000000 + 700);
  EXPECT_EQ(t.elapsed(2), int64_t(3600) * 5 * 1000000);
  EXPECT_EQ(t.elapsed(1), int64_t(3600) * 5 * 1000);
}

TEST(PerfTimer, OddFrequencyAndNoCounter) {
  {
    FakeCounter fake(3, 0);
    PerfTimer t;
    winstub::advanceFakePerformanceCounter(7);  // 7/3 s
    EXPECT_EQ(t.elapsed(1), 2333);
    EXPECT_EQ(t.elapsed(3), 2333333333);
  }
  {
    FakeCounter fake(0, 0);  // both queries fail
    PerfTimer t;
    winstub::advanceFakePerformanceCounter(100);
    EXPECT_EQ(t.elapsed(1), 0);
    EXPECT_EQ(t.elapsed(3), 0);
  }
}

TEST(PerfTimer, RealCounterAdvances) {
  PerfTimer t;
  Sleep(2);
  EXPECT_GE(t.elapsed(2), 1000);
}
