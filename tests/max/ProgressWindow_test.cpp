// The shader's progress window: none off a UI thread or on a network render server, made once
// on a UI thread with the main window as its owner.
#include <gtest/gtest.h>
#include "max/SolLumoExports.h"
#include <windows.h>
#include <UIThreadIds.h>
#include <max/maxapi.h>
#include <thread>
#include "SolvaneProgressWnd.h"
#include "max/DeleteOwned.h"
#include "max/ProgressWindow.h"

namespace {

// The window is made lazily into a slot owned by the caller, and later calls on a UI thread return
// that same window. The thread and server checks come before the slot is used, so even a filled
// slot gives null to another thread. The test goes through the refusals first, then creation,
// reuse and deletion.
TEST(ProgressWindow, MadeOnceOnAUIThreadOnly) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"ProgressWindowOwner";
  // The class has to be registered before a window can be created from it.
  RegisterClassW(&wc);
  HWND main = CreateWindowExW(0, u"ProgressWindowOwner", nullptr, WS_POPUP, 0, 0, 640, 480, nullptr, nullptr,
                              nullptr, nullptr);
  maxstub::setMainWindow(main);
  SOLUtils::SolvaneProgressWnd* slot = nullptr;
  EXPECT_EQ(getProgressWindow(&slot), nullptr) << "no UI thread record";

  UIThreadIds ids{};
  ids.mainThreadId = GetCurrentThreadId();
  solLumoPassGlobals(nullptr, nullptr, nullptr, &ids);
  maxstub::setNetServer(true);
  EXPECT_EQ(getProgressWindow(&slot), nullptr) << "a network render server shows no window";
  EXPECT_EQ(slot, nullptr);
  maxstub::setNetServer(false);

  SOLUtils::SolvaneProgressWnd* made = getProgressWindow(&slot);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(slot, made);
  EXPECT_EQ(made->owner, main);
  EXPECT_EQ(getProgressWindow(&slot), made) << "made once";

  // Starting from the made window, seen becomes null only if the other thread's call really
  // returned null.
  SOLUtils::SolvaneProgressWnd* seen = made;
  std::thread other([&] { seen = getProgressWindow(&slot); });
  other.join();
  EXPECT_EQ(seen, nullptr) << "another thread gets none";
  EXPECT_EQ(getProgressWindow(nullptr), nullptr);

  // The progress window goes before its owner, because destroying an owner window also destroys
  // the windows it owns.
  deleteOwned(&slot);
  EXPECT_EQ(slot, nullptr);
  deleteOwned(&slot);  // null: nothing
  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
  maxstub::setMainWindow(nullptr);
  DestroyWindow(main);
}

}  // namespace
