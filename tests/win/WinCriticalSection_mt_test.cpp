// Critical sections: recursive for the owner, exclusive between threads.
#include <gtest/gtest.h>
#include <windows.h>
#include <thread>
#include <vector>

// Checks a critical section's ownership with TryEnterCriticalSection, which reports a refusal
// instead of blocking, and its exclusion with four threads adding to one plain counter. Enters and
// leaves must balance before another thread can get in.
TEST(WinCriticalSection, RecursiveForTheOwnerExclusiveForOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 2000);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  bool other = true;
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  // Entered twice, so it takes two leaves before the second thread can succeed.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

TEST(WinCriticalSection, GuardsAPlainCounter) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      // Without the lock, increments could be lost and the total fall short of 4 × 10000.
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}
