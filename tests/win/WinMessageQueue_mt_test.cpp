// Thread message queues: posting across threads, peeking with filters, dispatch to the hook,
// and MsgWaitForMultipleObjectsEx waking on input.
#include <gtest/gtest.h>
#include <windows.h>
#include <thread>
#include <vector>
#include "Watchdog.h"

namespace {
// Posts messages to the calling thread's own queue or from a second thread, then checks what
// peeking, dispatching and waiting make of them. Tests that count or wait on messages first make
// sure the queue exists and drain it, since leftovers from earlier tests on the same thread would
// change the results. This list records what the dispatch hook receives.
std::vector<UINT> g_dispatched;
// Adds 1000 for the wide call, so the one list shows both the message and which variant sent it.
// The 42 shows that the hook's result reaches the caller.
LRESULT recordDispatch(const MSG* m, bool wide) {
  g_dispatched.push_back(m->message + (wide ? 1000u : 0u));
  return 42;
}
// Only a value to match against; no window is created for it.
HWND fakeWindow() { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x1234)); }
}  // namespace

TEST(WinMessageQueue, PostToAThreadWithoutAQueueFails) {
  // An id that no running thread is expected to have.
  EXPECT_FALSE(PostThreadMessageA(0xFFFFFFF0u, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(WinMessageQueue, PeekFiltersByWindowAndRangeAndKeepsWithoutRemove) {
  winstub::ensureMessageQueue();
  MSG m{};
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  MSG w{};
  w.hwnd = fakeWindow();
  w.message = WM_USER + 5;
  ASSERT_TRUE(winstub::postQueueMessage(GetCurrentThreadId(), w));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 7, 8));

  // The queue holds WM_USER + 5 and WM_USER + 1, both just outside the range +2 to +4.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER + 2, WM_USER + 4, PM_REMOVE));
  // A window handle of -1 selects only messages posted to the thread itself, so the older window
  // message is passed over. PM_NOREMOVE leaves the count at 2.
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(winstub::queuedMessageCount(), 2u);
  ASSERT_TRUE(PeekMessageW(&m, fakeWindow(), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 5);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(WinMessageQueue, DispatchGoesToTheHookForWindowMessagesOnly) {
  g_dispatched.clear();
  auto old = winstub::setMessageDispatcher(recordDispatch);
  MSG m{};
  m.hwnd = fakeWindow();
  m.message = WM_USER;
  EXPECT_EQ(DispatchMessageA(&m), 42);
  EXPECT_EQ(DispatchMessageW(&m), 42);
  m.hwnd = nullptr;
  // A message without a window has nowhere to go: the result is 0 and the hook isn't called, so
  // the list keeps two entries.
  EXPECT_EQ(DispatchMessageA(&m), 0);
  // The hook is shared state, so the previous one is put back for later tests.
  winstub::setMessageDispatcher(old);
  EXPECT_EQ(g_dispatched, (std::vector<UINT>{WM_USER, WM_USER + 1000}));
}

TEST(WinMessageQueue, MsgWaitWakesOnInputFromAnotherThreadAndPrefersHandles) {
  soltest::withWatchdog([] {
    winstub::ensureMessageQueue();
    MSG m{};
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD me = GetCurrentThreadId();
    // Neither the handle nor the queue has anything, so this shows that the drained queue really
    // doesn't wake the wait.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
    std::thread t([&] { PostThreadMessageA(me, WM_USER, 0, 0); });
    // With one handle, input is reported as index 1, just past the handles.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, INFINITE, QS_ALLINPUT | QS_ALLPOSTMESSAGE,
                                          MWMO_INPUTAVAILABLE),
              WAIT_OBJECT_0 + 1);
    t.join();
    // Input still queued: with MWMO_INPUTAVAILABLE it keeps waking; a set handle wins over it.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
    SetEvent(e);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
    ResetEvent(e);
    // Without the flag only new input counts: the message already seen does not wake.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 10, QS_ALLINPUT, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    CloseHandle(e);
  });
}
