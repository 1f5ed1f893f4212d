// Events: reset modes, the lowest index winning a wait-any, waking across threads.
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <thread>
#include "Watchdog.h"

// Creates events and checks what a wait returns and what it does to the event's state. Most waits
// use a zero or short timeout, so a wrong state shows as WAIT_TIMEOUT rather than a hang. The
// tests with a second thread run under the watchdog, because a lost wake-up would otherwise block
// them for good.
TEST(WinEvent, AutoResetIsTakenByOneWaitManualStaysSet) {
  HANDLE a = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE m = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ResetEvent(m);
  EXPECT_EQ(WaitForSingleObject(m, 5), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(m);
}

TEST(WinEvent, WaitAnyGivesTheLowestSignalledIndexAndResetsOnlyIt) {
  HANDLE h[2] = {CreateEventA(nullptr, FALSE, TRUE, nullptr),
                 CreateEventA(nullptr, FALSE, TRUE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_OBJECT_0);
  // The first wait consumed only event 0, so event 1 is still set and answers now.
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_TIMEOUT);
  // Waiting for all handles is refused outright, which is not the same as the timeout two unset
  // events would give.
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_FAILED);
  CloseHandle(h[0]);
  CloseHandle(h[1]);
}

TEST(WinEvent, SetFromAnotherThreadWakesAnInfiniteWait) {
  soltest::withWatchdog([] {
    HANDLE h[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                   CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    // May run before or after the wait begins; the event stays set until a wait takes it, so both
    // orders give index 1.
    std::thread t([&] { SetEvent(h[1]); });
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    t.join();
    CloseHandle(h[0]);
    CloseHandle(h[1]);
  });
}

TEST(WinEvent, OneSetOfAnAutoResetEventReleasesExactlyOneWaiter) {
  soltest::withWatchdog([] {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woke{0};
    auto waiter = [&] {
      // The time limit lets the waiter that gets nothing return, so both joins finish.
      if (WaitForSingleObject(e, 300) == WAIT_OBJECT_0) ++woke;
    };
    std::thread a(waiter), b(waiter);
    SetEvent(e);  // stays set until exactly one wait takes it, whenever the waits begin
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 1);
    CloseHandle(e);
  });
}
