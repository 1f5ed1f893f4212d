// The window stand-in under threads: windows of several threads at once, and messages posted
// from a worker that reach the owning thread's queue and procedure.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include <windows.h>
#include "Watchdog.h"

namespace {

// Four threads create and destroy windows while a worker posts to a window it doesn't own. The
// procedure adds up the posted values and stores the thread it runs on, both in atomics. The posts
// wait in the owner's queue until the owner pumps them after the joins, so the sum must be 100 and
// the thread must be the owner.
std::atomic<int> g_received{0};
std::atomic<DWORD> g_receivingThread{0};

LRESULT CALLBACK countingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 7) {
    g_received.fetch_add(int(w));
    g_receivingThread.store(GetCurrentThreadId());
  }
  return DefWindowProcW(h, m, w, l);
}

void registerOnce() {
  // The initializer of a local static runs once, so a repeated call doesn't try to register the
  // class again.
  static bool done = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = countingProc;
    wc.lpszClassName = u"CountingWnd";
    return RegisterClassW(&wc) != 0;
  }();
  ASSERT_TRUE(done);
}

TEST(WindowSystemThreads, WindowsOfManyThreadsAndPostsFromAWorker) {
  soltest::withWatchdog([] {
    registerOnce();
    size_t before = winstub::liveWindowCount();
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t)
      makers.emplace_back([] {
        for (int i = 0; i < 50; ++i) {
          HWND top = CreateWindowExW(0, u"CountingWnd", u"t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
          HWND kid = CreateWindowExW(0, u"STATIC", u"k", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
          SetWindowTextW(kid, u"changed");
          HDC dc = GetDC(kid);
          SetPixel(dc, 1, 1, RGB(1, 2, 3));
          ReleaseDC(kid, dc);
          // Destroying the top window takes its child along, which the final count relies on.
          DestroyWindow(top);
        }
      });

    HWND mine = CreateWindowExW(0, u"CountingWnd", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mine, nullptr);
    std::thread poster([mine] {
      for (int i = 0; i < 100; ++i) PostMessageW(mine, WM_USER + 7, 1, 0);
      EXPECT_FALSE(DestroyWindow(mine));  // only the owning thread destroys a window
    });
    poster.join();
    for (auto& m : makers) m.join();
    // By now the poster has been joined and its messages are all queued, so pumping until the
    // queue is empty can't miss one.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(g_received.load(), 100);
    EXPECT_EQ(g_receivingThread.load(), GetCurrentThreadId());
    DestroyWindow(mine);
    EXPECT_EQ(winstub::liveWindowCount(), before);
  });
}

}  // namespace
