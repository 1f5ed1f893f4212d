// Thread handles: signalled at the end, joinable, duplicated from the pseudo handle, and the
// recorded priority and affinity.
#include <gtest/gtest.h>
#include <windows.h>
#include <pthread.h>
#include <atomic>
#include <cstring>
#include "Watchdog.h"

namespace {
// Starts threads with _beginthreadex and checks what their handles report during and after the
// run. The routines up here are the thread side: each gets a pointer to a local of its test, so
// the test must wait for the thread before it reads a result or leaves the scope. An event holds
// the first thread back so that its unfinished state can be observed, while the affinity test
// works on the calling thread itself.
unsigned setFlagAndWait(void* p) {
  auto* go = static_cast<HANDLE*>(p);
  WaitForSingleObject(go[0], INFINITE);
  return 7;
}

// The pseudo handle means whichever thread uses it, so the duplication has to run inside the new
// thread; only the duplicate still names that thread when the test uses it.
unsigned dupSelf(void* p) {
  auto* out = static_cast<HANDLE*>(p);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), out, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  return 0;
}

unsigned nameSelf(void* p) {
  ULONG_PTR args[3] = {0x1000, reinterpret_cast<ULONG_PTR>("pool worker 12345"),
                       ULONG_PTR(0xFFFFFFFFu)};
  RaiseException(MS_VC_THREAD_NAME_EXCEPTION, 0, 3, args);
  // A buffer of 16 holds 15 characters and the terminator, so the 17 characters of "pool worker
  // 12345" come back as "pool worker 123".
  pthread_getname_np(pthread_self(), static_cast<char*>(p), 16);
  return 0;
}
}  // namespace

TEST(WinThread, HandleIsSignalledWhenTheRoutineReturns) {
  soltest::withWatchdog([] {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned id = 0;
    auto t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, setFlagAndWait, &go, 0, &id));
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(t), id);
    // The event is still unset, so the thread can't have ended and this wait must time out.
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(t));
    CloseHandle(go);
  });
}

TEST(WinThread, DuplicatedPseudoHandleNamesTheSameThread) {
  soltest::withWatchdog([] {
    HANDLE dup = nullptr;
    auto t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 1 << 20, dupSelf, &dup, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(GetThreadId(dup), GetThreadId(t));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_OBJECT_0);
    CloseHandle(t);
    CloseHandle(dup);
  });
}

TEST(WinThread, AffinityIsRecordedPerThread) {
  HANDLE self = GetCurrentThread();
  GROUP_AFFINITY g{};
  g.Mask = 1;
  g.Group = 0;
  ASSERT_TRUE(SetThreadGroupAffinity(self, &g, nullptr));
  GROUP_AFFINITY back{};
  ASSERT_TRUE(GetThreadGroupAffinity(self, &back));
  EXPECT_EQ(back.Mask, 1u);
  // The call returns the previous mask, which is the 1 set through the group call above, so both
  // calls work on one record.
  EXPECT_EQ(SetThreadAffinityMask(self, 1), 1u);
  EXPECT_FALSE(TerminateThread(self, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(WinThread, ThreadNameExceptionNamesTheCallingThread) {
  char name[16] = {};
  auto t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, nameSelf, name, 0, nullptr));
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_STREQ(name, "pool worker 123");
}

TEST(WinThread, ManyShortThreadsEndAndJoin) {
  soltest::withWatchdog([] {
    // Static storage lets the lambda below use the counter without a capture; with a capture it
    // wouldn't convert to a thread routine.
    static std::atomic<int> ran{0};
    HANDLE hs[32];
    for (auto& h : hs)
      h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, [](void*) -> unsigned {
        ++ran;
        return 0;
      }, nullptr, 0, nullptr));
    for (auto h : hs) {
      EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
      CloseHandle(h);
    }
    EXPECT_EQ(ran.load(), 32);
  });
}
