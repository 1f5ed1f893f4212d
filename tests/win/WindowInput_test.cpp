// The window stand-in's user side: key and button state, the input helpers, capture, timers on
// the fake clock, the message loop with its idle hook, and IsDialogMessageW.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

namespace {

// Plays the user against windows whose procedure writes each message to a shared log, then
// compares the log with what Windows would deliver. The fixture resets the input state and clears
// the log before a test, and afterwards drains the queue and checks that no window is left over.
// Outside the idle hook the input helpers deliver at once, whereas timer messages wait in the
// queue until they are dispatched. Tests that switch to the fake clock switch back at their end.
struct Msg {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// Shared by the windows of both classes, so a test clears it after creating its windows to drop
// the creation messages.
std::vector<Msg> g_log;

LRESULT CALLBACK logProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_log.push_back({h, m, w, l});
  // Answering here keeps the message from DefWindowProcW, which would pass it on to a parent
  // window first.
  if (m == WM_SETCURSOR) return TRUE;  // the window keeps its cursor
  return DefWindowProcW(h, m, w, l);
}

bool registerClasses() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = logProc;
  // With this style the second press of a double click arrives as WM_LBUTTONDBLCLK; the second
  // class goes without it for comparison.
  wc.style = CS_DBLCLKS;
  wc.lpszClassName = u"InputLogWnd";
  RegisterClassW(&wc);
  wc.style = 0;
  wc.lpszClassName = u"InputLogNoDbl";
  RegisterClassW(&wc);
  return true;
}

class WindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The local static runs the registration once per process, because a class name can't be
    // registered twice.
    static bool registered = registerClasses();
    (void)registered;
    winstub::resetInput();
    g_log.clear();
    windows = winstub::liveWindowCount();
  }
  void TearDown() override {
    winstub::setIdleHook(nullptr);
    // Whatever a test left in the queue is delivered now, so it can't turn up in the next test's
    // counts.
    winstub::dispatchQueuedMessages();
    winstub::resetInput();
    EXPECT_EQ(winstub::liveWindowCount(), windows);
  }
  HWND make(int x, int y, LPCWSTR cls = u"InputLogWnd", HWND parent = nullptr, int id = 0) {
    // WS_POPUP has no frame, so the client origin equals the window position and the expected
    // screen points are plain sums.
    DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE;
    return CreateWindowExW(0, cls, nullptr, style, x, y, 100, 80, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  // The messages of a window, from the first of a kind on.
  std::vector<UINT> messagesOf(HWND h, UINT skip = WM_SETCURSOR) const {
    // The result leaves out one kind of message and keeps the rest in order of arrival. By default
    // that is WM_SETCURSOR; tests that want to see it pass 0.
    std::vector<UINT> out;
    for (auto& m : g_log)
      if (m.hwnd == h && m.msg != skip) out.push_back(m.msg);
    return out;
  }
  // Searches backwards for the newest match. The pointer goes into g_log, so it is valid only
  // until the next message is logged or the log is cleared; null means there was no match.
  const Msg* last(HWND h, UINT msg) const {
    for (auto it = g_log.rbegin(); it != g_log.rend(); ++it)
      if (it->hwnd == h && it->msg == msg) return &*it;
    return nullptr;
  }
  size_t windows = 0;
};

TEST_F(WindowInput, HelpersSetTheStateAndDeliverClientPoints) {
  HWND w = make(200, 100);
  g_log.clear();
  winstub::setKeyState(VK_CONTROL, true);
  // The high bit of the SHORT means the key is down, which makes the value negative.
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
  EXPECT_LT(GetAsyncKeyState(VK_CONTROL), 0);
  EXPECT_GE(GetKeyState(VK_MENU), 0);

  winstub::mouseDown(w, winstub::MouseButton::Left, POINT{5, 6});
  EXPECT_EQ(messagesOf(w, 0), (std::vector<UINT>{WM_SETCURSOR, WM_LBUTTONDOWN}));
  const Msg* down = last(w, WM_LBUTTONDOWN);
  EXPECT_EQ(down->wParam, WPARAM(MK_LBUTTON | MK_CONTROL));
  EXPECT_EQ(down->lParam, MAKELPARAM(5, 6));
  // The high word of WM_SETCURSOR's lParam names the mouse message that caused it.
  EXPECT_EQ(HIWORD(last(w, WM_SETCURSOR)->lParam), WM_LBUTTONDOWN);
  EXPECT_LT(GetKeyState(VK_LBUTTON), 0);
  POINT cursor{};
  GetCursorPos(&cursor);
  // The window stands at (200, 100), so the client point (5, 6) is (205, 106) on the screen.
  EXPECT_EQ(cursor.x, 205);
  EXPECT_EQ(cursor.y, 106);

  winstub::setKeyState(VK_CONTROL, false);
  winstub::mouseMove(w, POINT{-3, 90});  // outside the client: still this window's point
  EXPECT_EQ(last(w, WM_MOUSEMOVE)->wParam, WPARAM(MK_LBUTTON));
  EXPECT_EQ(last(w, WM_MOUSEMOVE)->lParam, MAKELPARAM(-3, 90));
  winstub::mouseUp(w, winstub::MouseButton::Left, POINT{1, 2});
  // The button is already up when its release is reported, so no MK_ flag remains.
  EXPECT_EQ(last(w, WM_LBUTTONUP)->wParam, 0u);
  EXPECT_GE(GetKeyState(VK_LBUTTON), 0);

  winstub::setKeyState(VK_SHIFT, true);
  winstub::mouseWheel(w, POINT{10, 20}, -WHEEL_DELTA);
  const Msg* wheel = last(w, WM_MOUSEWHEEL);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel->wParam), -WHEEL_DELTA);
  EXPECT_EQ(GET_KEYSTATE_WPARAM(wheel->wParam), MK_SHIFT);
  // The wheel message is the exception to client points: (10, 20) becomes (200 + 10, 100 + 20).
  EXPECT_EQ(wheel->lParam, MAKELPARAM(210, 120));  // screen coordinates
  DestroyWindow(w);
}

TEST_F(WindowInput, DoubleClicksNeedTheClassStyle) {
  HWND with = make(0, 0), without = make(0, 0, u"InputLogNoDbl");
  g_log.clear();
  winstub::doubleClick(with, winstub::MouseButton::Left, POINT{1, 1});
  winstub::doubleClick(without, winstub::MouseButton::Right, POINT{1, 1});
  EXPECT_EQ(messagesOf(with), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
  EXPECT_EQ(messagesOf(without), (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));
  EXPECT_GE(GetKeyState(VK_RBUTTON), 0);
  DestroyWindow(with);
  DestroyWindow(without);
}

TEST_F(WindowInput, KeysGoToTheFocusAndAltMakesSystemKeys) {
  HWND top = make(0, 0);
  HWND child = make(0, 0, u"InputLogWnd", top, 3);
  SetFocus(child);
  g_log.clear();
  // The low bit is a toggle that flips with each press. Its starting value isn't known here, so
  // the test compares before and after.
  SHORT toggleBefore = GetKeyState('A') & 1;
  winstub::keyDown('A');
  winstub::keyUp('A');
  EXPECT_NE(GetKeyState('A') & 1, toggleBefore);
  winstub::keyDown(VK_MENU);
  winstub::keyDown('A');
  winstub::keyUp('A');
  winstub::keyUp(VK_MENU);
  winstub::typeText(u"hi");
  // While Alt is down the keys arrive as system keys, including Alt's own press and release. The
  // typed text adds only WM_CHAR, with no key messages around it.
  std::vector<UINT> want{WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSKEYUP, WM_CHAR, WM_CHAR};
  EXPECT_EQ(messagesOf(child), want);
  EXPECT_TRUE(messagesOf(top).empty());
  EXPECT_EQ(last(child, WM_CHAR)->wParam, WPARAM(u'i'));
  winstub::keyDown(VK_ESCAPE, top);  // an explicit target
  EXPECT_EQ(last(top, WM_KEYDOWN)->wParam, WPARAM(VK_ESCAPE));
  DestroyWindow(top);
  SetFocus(nullptr);
}

TEST_F(WindowInput, CaptureTakesTheMouseAndItsLossIsAnnounced) {
  HWND a = make(100, 100), b = make(300, 50);
  EXPECT_EQ(SetCapture(a), nullptr);
  EXPECT_EQ(GetCapture(), a);
  g_log.clear();
  winstub::mouseMove(b, POINT{4, 5});  // over b, but a holds the mouse
  EXPECT_TRUE(messagesOf(b, 0).empty());
  EXPECT_EQ(messagesOf(a, 0), std::vector<UINT>{WM_MOUSEMOVE});  // no WM_SETCURSOR while captured
  // Point (4, 5) of b is (304, 55) on the screen; minus a's origin (100, 100) that gives (204,
  // -45).
  EXPECT_EQ(last(a, WM_MOUSEMOVE)->lParam, MAKELPARAM(204, -45));

  EXPECT_EQ(SetCapture(b), a);
  ASSERT_NE(last(a, WM_CAPTURECHANGED), nullptr);
  // The loser is told who takes over; on a plain release, as below, the value is 0.
  EXPECT_EQ(last(a, WM_CAPTURECHANGED)->lParam, reinterpret_cast<LPARAM>(b));
  g_log.clear();
  EXPECT_EQ(SetCapture(b), b);  // taking it again announces nothing
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(ReleaseCapture());
  ASSERT_NE(last(b, WM_CAPTURECHANGED), nullptr);
  EXPECT_EQ(last(b, WM_CAPTURECHANGED)->lParam, 0);
  EXPECT_EQ(GetCapture(), nullptr);

  // A destroyed window gives the capture up before it learns of its destruction.
  HWND child = make(0, 0, u"InputLogWnd", a, 1);
  SetCapture(child);
  g_log.clear();
  DestroyWindow(a);
  std::vector<UINT> seen = messagesOf(child);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], WM_CAPTURECHANGED);
  EXPECT_EQ(GetCapture(), nullptr);

  RECT clip{10, 20, 30, 40}, got{};
  ClipCursor(&clip);
  GetClipCursor(&got);
  EXPECT_EQ(got.left, 10);
  EXPECT_EQ(got.bottom, 40);
  ClipCursor(nullptr);
  GetClipCursor(&got);
  RECT desk{};
  GetClientRect(GetDesktopWindow(), &desk);
  // With the clip removed, the clip rectangle reads as the whole desktop.
  EXPECT_EQ(got.right, desk.right);
  DestroyWindow(b);
}

TEST_F(WindowInput, TimersPostOncePerPeriodOfTheFakeClockAndNeverAfterKillTimer) {
  winstub::useFakeClock(true, 5000);
  HWND w = make(0, 0);
  EXPECT_EQ(SetTimer(w, 64052, 20, nullptr), UINT_PTR(64052));
  EXPECT_EQ(SetTimer(w, 9, 50, nullptr), UINT_PTR(9));
  auto timerCount = [&](UINT_PTR id) {
    int n = 0;
    for (auto& m : g_log)
      if (m.hwnd == w && m.msg == WM_TIMER && m.wParam == id) ++n;
    return n;
  };
  winstub::advanceFakeClock(19);
  EXPECT_EQ(winstub::dispatchQueuedMessages(), 0u);
  winstub::advanceFakeClock(1);
  winstub::advanceFakeClock(100);  // 5 more periods of 20, 2 of 50
  // One tick at 20 ms, then five more up to 120 ms (40, 60, 80, 100, 120) and two of the slower
  // timer (50, 100) make eight.
  EXPECT_EQ(winstub::queuedMessageCount(), 8u);
  winstub::dispatchQueuedMessages();
  EXPECT_EQ(timerCount(64052), 6);
  EXPECT_EQ(timerCount(9), 2);

  // Killing takes back what is queued, and nothing follows.
  winstub::advanceFakeClock(40);
  EXPECT_TRUE(KillTimer(w, 64052));
  EXPECT_FALSE(KillTimer(w, 64052));
  winstub::advanceFakeClock(1000);
  winstub::dispatchQueuedMessages();
  EXPECT_EQ(timerCount(64052), 6);
  // The clock went from 120 to 1160 ms in two steps, so the 50 ms timer fired at 150, 200 and so
  // on up to 1150, which is 21 times.
  EXPECT_EQ(timerCount(9), 2 + 21);

  // Setting a running timer again restarts its period; destroying the window kills it.
  g_log.clear();
  SetTimer(w, 9, 50, nullptr);
  // Without the restart the next tick would come at 1200 ms and be seen here, since the clock
  // moves from 1160 to 1209; the new period ends at 1210.
  winstub::advanceFakeClock(49);
  EXPECT_EQ(winstub::queuedMessageCount(), 0u);
  size_t before = winstub::activeTimerCount();
  DestroyWindow(w);
  EXPECT_EQ(winstub::activeTimerCount(), before - 1);
  winstub::advanceFakeClock(100);
  EXPECT_EQ(winstub::queuedMessageCount(), 0u);
  winstub::useFakeClock(false);
}

int g_procTicks = 0;
void CALLBACK countTick(HWND, UINT msg, UINT_PTR, DWORD) { g_procTicks += msg == WM_TIMER; }

TEST_F(WindowInput, ThreadTimersCallTheirProcedure) {
  winstub::useFakeClock(true, 0);
  // Without a window the id passed in is ignored and a new one is returned.
  UINT_PTR id = SetTimer(nullptr, 0, 30, countTick);
  ASSERT_NE(id, 0u);
  EXPECT_NE(SetTimer(nullptr, 0, 30, countTick), id);  // every thread timer gets its own id
  // Removes the second timer, whose id is taken to follow the first. If it stayed, its ticks would
  // be counted too and the result would be 6.
  KillTimer(nullptr, id + 1);
  winstub::advanceFakeClock(95);
  // The procedure runs during the dispatch and not while the clock advances, so the counter is
  // reset between the two. 95 ms hold three periods of 30.
  g_procTicks = 0;
  winstub::dispatchQueuedMessages();
  EXPECT_EQ(g_procTicks, 3);
  KillTimer(nullptr, id);
  winstub::useFakeClock(false);
}

TEST_F(WindowInput, GetMessageAnswersQuitWhenNobodyPlaysTheUser) {
  MSG m;
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, WM_QUIT);
  // Affects a single call. A caller has to tell -1 from a real message, as both are nonzero.
  winstub::failNextGetMessage();
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), -1);
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);

  // The hook plays the user; what the helpers do inside it is queued for the loop.
  HWND w = make(0, 0);
  SetFocus(w);
  int calls = 0;
  bool inside = false;
  // The loop calls the hook when the queue is empty. If the hook queues something, GetMessageW
  // returns it; if not, the answer is WM_QUIT, which ends the loop.
  winstub::setIdleHook([&] {
    ++calls;
    inside = winstub::inIdleHook();
    if (calls == 1) winstub::keyDown('Q');
  });
  g_log.clear();
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(winstub::inIdleHook());
  EXPECT_TRUE(g_log.empty());  // queued, not yet sent
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(m.message, WM_KEYDOWN);
  EXPECT_EQ(m.wParam, WPARAM('Q'));
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);  // the second round queued nothing
  EXPECT_EQ(calls, 2);
  DestroyWindow(w);
  SetFocus(nullptr);
}

TEST_F(WindowInput, IsDialogMessageHandsEscapeAndEnterToTheWindow) {
  HWND dlg = make(0, 0);
  HWND edit = CreateWindowExW(0, WC_EDITW, u"ab", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, dlg,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(0xFE)), nullptr, nullptr);
  HWND other = make(0, 0);
  auto run = [&](HWND to, UINT message, WPARAM wParam) {
    MSG m{};
    m.hwnd = to;
    m.message = message;
    m.wParam = wParam;
    return IsDialogMessageW(dlg, &m);
  };
  g_log.clear();
  // The key is aimed at the edit field, yet the dialog window receives it.
  EXPECT_TRUE(run(edit, WM_KEYDOWN, VK_ESCAPE));
  ASSERT_NE(last(dlg, WM_KEYDOWN), nullptr);
  EXPECT_EQ(last(dlg, WM_KEYDOWN)->wParam, WPARAM(VK_ESCAPE));
  EXPECT_TRUE(run(edit, WM_KEYDOWN, VK_RETURN));
  ASSERT_NE(last(dlg, WM_COMMAND), nullptr);
  EXPECT_EQ(LOWORD(last(dlg, WM_COMMAND)->wParam), IDOK);
  // Anything else is dispatched: the edit field takes characters and backspace.
  EXPECT_TRUE(run(edit, WM_CHAR, u'c'));
  EXPECT_TRUE(run(edit, WM_CHAR, 0x08));
  EXPECT_TRUE(run(edit, WM_CHAR, u'd'));
  WCHAR text[8];
  GetWindowTextW(edit, text, 8);
  // "ab" grows to "abc", the backspace takes the c away, and d makes "abd".
  EXPECT_EQ(std::u16string(text), u"abd");
  g_log.clear();
  // The window is neither the dialog nor a child of it, so the message is refused and the caller
  // has to dispatch it.
  EXPECT_FALSE(run(other, WM_KEYDOWN, VK_ESCAPE));
  EXPECT_TRUE(g_log.empty());
  DestroyWindow(dlg);
  DestroyWindow(other);
}

}  // namespace
