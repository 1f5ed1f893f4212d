// SolvaneProgressWnd: time texts, estimate, bar position and throttle (rules and window),
// begin/end and the owner, Cancel and setAbort, the message pump, and the callback slots.
#include <gtest/gtest.h>
#include <commctrl.h>
#include <max/iColorMan.h>
#include <string>
#include <vector>
#include "ProgressWndRules.h"
#include "SolvaneProgressWnd.h"

using SOLUtils::SolvaneProgressWnd;
namespace P = SOLUtils::ProgressWndRules;

namespace {

std::string duration(uint32_t ms) {
  char buf[512];
  P::formatDuration(buf, sizeof buf, ms);
  return buf;
}

// 3725000 ms is 3600000 + 120000 + 5000, hence 01:02:05.0. Tenths are cut off, not rounded, and
// hours run past 99 without wrapping into days.
TEST(ProgressWndRules, DurationTexts) {
  struct {
    uint32_t ms;
    const char* text;
  } rows[] = {{0, "00:00:00.0"}, {3725000, "01:02:05.0"}, {61200, "00:01:01.2"}, {59000, "00:00:59.0"},
              {3600000u * 100u + 1500, "100:00:01.5"}};
  for (auto& r : rows) EXPECT_EQ(duration(r.ms), r.text) << r.ms;
}

// The estimate is elapsed * total / progress, and 0 without positive progress. The product
// 4000000000 * 2000000000 needs 64 bits, and the result is held at UINT32_MAX instead of wrapping.
TEST(ProgressWndRules, EstimateBarAndThrottle) {
  EXPECT_EQ(P::estimateMs(5000, 0, 10), 0u);
  EXPECT_EQ(P::estimateMs(5000, -3, 10), 0u);
  EXPECT_EQ(P::estimateMs(1000, 1, 4), 4000u);
  EXPECT_EQ(P::estimateMs(1000, 3, 10), 3333u);  // 3333.33 rounded down
  EXPECT_EQ(P::estimateMs(4000000000u, 1, 2000000000), UINT32_MAX);

  // The bar is progress * 65535 / total rounded down: 1 of 4 is 16383.75 and gives 16383. A total
  // of 0 gives 0 instead of a division by zero.
  struct {
    int progress, total, pos;
  } bars[] = {{0, 10, 0}, {1, 2, 32767}, {1, 4, 16383}, {3, 4, 49151}, {7, 7, 65535}, {5, 0, 0}};
  for (auto& b : bars) EXPECT_EQ(P::barPosition(b.progress, b.total), b.pos) << b.progress << "/" << b.total;

  EXPECT_FALSE(P::refreshDue(100, 0, 5));  // exactly 100 ms is not enough
  EXPECT_TRUE(P::refreshDue(101, 0, 5));
  EXPECT_FALSE(P::refreshDue(5000, 0, 0));  // no total, no refresh
  // Unsigned subtraction carries over the wrap: 0x60 - 0xFFFFFFF0 is 0x70, or 112 ms, which is
  // more than 100.
  EXPECT_TRUE(P::refreshDue(0x60, 0xFFFFFFF0u, 5));  // across the tick wrap
}

// RunState touches no window: each call returns a set of flags that say what to do, so the rules
// can be checked without one.
TEST(ProgressWndRules, CancelStates) {
  P::RunState s;
  // A cancel left over from an earlier run must not stop the new one, so begin clears it.
  s.cancel = 1;
  EXPECT_EQ(s.begin(), unsigned(P::kShowWindow | P::kDisableOwner));
  EXPECT_EQ(s.cancel, 0);
  EXPECT_EQ(s.afterMessage(), unsigned(P::kNone));
  s.cancel = 1;
  EXPECT_EQ(s.cancelledAtUpdate(), unsigned(P::kEnableOwner | P::kHideWindow));
  EXPECT_EQ(s.cancelledAtUpdate(), unsigned(P::kNone));  // the owner is back already
  EXPECT_EQ(s.destroyed(), unsigned(P::kNone));
  s.begin();
  s.cancel = 1;
  // Found while messages are being handled, a cancel also has to stop the pump; cancelledAtUpdate
  // has no such flag to return.
  EXPECT_EQ(s.afterMessage(), unsigned(P::kStopPump | P::kHideWindow | P::kEnableOwner));
  s.begin();
  EXPECT_EQ(s.destroyed(), unsigned(P::kEnableOwner));  // begin without end
}

std::vector<UINT> g_ownerMessages;
// Records just the messages from WM_USER up, so the ones the system sends for showing, enabling or
// painting do not disturb the expected lists.
LRESULT CALLBACK ownerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m >= WM_USER) g_ownerMessages.push_back(m);
  return DefWindowProcW(h, m, w, l);
}

class Listener : public LumoUtils::ProgressListener {
 public:
  std::vector<int> values;
  void abortNotify(int value) override { values.push_back(value); }
};

// Gives each test a visible 800 x 600 owner, a fake clock and an empty queue, and checks
// afterwards that no window or window DC is left over.
class ProgressWnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window class stays registered for the whole process, and registering the same name again
    // would fail, so this is done once for all the tests.
    static bool registered = false;
    if (!registered) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = ownerProc;
      wc.lpszClassName = u"ProgressOwner";
      registered = RegisterClassW(&wc) != 0;
    }
    // Counted before the owner exists and compared after it is destroyed, so the owner itself does
    // not show up as a leak.
    windows = winstub::liveWindowCount();
    dcs = winstub::openWindowDCs();
    owner = CreateWindowExW(0, u"ProgressOwner", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                            nullptr, nullptr);
    g_ownerMessages.clear();
    winstub::useFakeClock(true, 10000);
    drain();
  }
  void TearDown() override {
    winstub::useFakeClock(false);
    DestroyWindow(owner);
    // The colour manager is global to the stub; left on, it would change the colours in later
    // tests.
    maxstub::setColorManager(false);
    drain();
    EXPECT_EQ(winstub::liveWindowCount(), windows);
    EXPECT_EQ(winstub::openWindowDCs(), dcs);
  }
  // Takes messages off the queue without dispatching them, so leftovers disappear without reaching
  // a window procedure.
  static void drain() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  static std::u16string text(HWND h) {
    WCHAR buf[256];
    GetWindowTextW(h, buf, 256);
    return buf;
  }
  // 2 is IDCANCEL, the control id of the Cancel button.
  static HWND cancelButton(SolvaneProgressWnd& p) { return GetDlgItem(p.hwnd, 2); }
  size_t windows = 0;
  int dcs = 0;
  HWND owner = nullptr;
};

TEST_F(ProgressWnd, LayoutOfTheWindowAndItsChildren) {
  // Taken before the window is made and compared after the inner block has destroyed it.
  int gdi = winstub::liveGdiObjects();
  {
    SolvaneProgressWnd p(owner);
    ASSERT_NE(p.hwnd, nullptr);
    EXPECT_FALSE(IsWindowVisible(p.hwnd));
    EXPECT_EQ(text(p.hwnd), u"Solvane FX Operation");
    RECT wr, ownerClient, rc;
    GetWindowRect(p.hwnd, &wr);
    EXPECT_EQ(wr.right - wr.left, 400);  // style 0: the outer size is not adjusted
    EXPECT_EQ(wr.bottom - wr.top, 130);
    GetClientRect(owner, &ownerClient);
    // Centred over the owner's client area: left is 400 - 200 = 200 and top is 300 - 65 = 235.
    EXPECT_EQ(wr.left, 800 / 2 - 400 / 2);
    EXPECT_EQ(wr.top, 600 / 2 - 130 / 2);
    DWORD ex = DWORD(GetWindowLongW(p.hwnd, GWL_EXSTYLE));
    EXPECT_EQ(ex, WS_EX_COMPOSITED | WS_EX_TOOLWINDOW);
    GetClientRect(p.hwnd, &rc);
    // The children are laid out from the client size, which depends on the frame, so their
    // expected places are worked out from it instead of being fixed numbers.
    int W = rc.right, H = rc.bottom;

    struct {
      HWND h;
      const char16_t* cls;
      LONG x, y, w, hgt;
    } kids[] = {{p.firstLine, u"STATIC", 2, 7, W - 4, 20},
                {p.secondLine, u"STATIC", 2, 27, W - 4, 20},
                {p.progressBar, u"msctls_progress32", 2, 47, W - 4, 15},
                {cancelButton(p), u"BUTTON", W / 2 - 50, H - 25, 100, 20}};
    for (auto& k : kids) {
      ASSERT_NE(k.h, nullptr);
      WCHAR cls[64];
      GetClassNameW(k.h, cls, 64);
      EXPECT_EQ(std::u16string(cls), k.cls);
      RECT r;
      GetWindowRect(k.h, &r);
      // Turns the screen rectangle into client coordinates of the progress window by treating the
      // RECT as two points.
      MapWindowPoints(nullptr, p.hwnd, reinterpret_cast<POINT*>(&r), 2);
      EXPECT_EQ(r.left, k.x);
      EXPECT_EQ(r.top, k.y);
      EXPECT_EQ(r.right - r.left, k.w);
      EXPECT_EQ(r.bottom - r.top, k.hgt);
    }
    EXPECT_EQ(text(cancelButton(p)), u"Cancel");
    EXPECT_EQ(text(p.progressBar), u"Progress");
    // With TRUE the message returns the low limit and with FALSE the high one. The high limit must
    // match the 65535 that barPosition scales to.
    EXPECT_EQ(SendMessageW(p.progressBar, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(p.progressBar, PBM_GETRANGE, FALSE, 0), 65535);
    EXPECT_EQ(SendMessageW(p.progressBar, PBM_GETPOS, 0, 0), 0);
    for (HWND line : {p.firstLine, p.secondLine}) {
      auto f = winstub::fontInfo(reinterpret_cast<HFONT>(SendMessageW(line, WM_GETFONT, 0, 0)));
      EXPECT_EQ(f.face, u"Arial");
      // A negative height asks for the character height rather than the cell height. The mask
      // below keeps the family and drops the pitch bits.
      EXPECT_EQ(f.height, -11);
      EXPECT_EQ(f.quality, DWORD(ANTIALIASED_QUALITY));
      EXPECT_EQ(f.pitchAndFamily & 0xF0u, DWORD(FF_SWISS));
    }
  }
  EXPECT_EQ(winstub::liveGdiObjects(), gdi);  // the font goes with the window
}

TEST_F(ProgressWnd, BeginShowsAndDisablesTheOwnerAndEndUndoesIt) {
  SolvaneProgressWnd p(owner);
  // Leftovers from before the run: begin has to reset both the progress and the abort value.
  p.setProgress(5);
  p.setAbort(1);
  p.begin();
  EXPECT_EQ(p.getProgress(), 0);
  EXPECT_EQ(p.getAbort(), 0);
  EXPECT_TRUE(IsWindowVisible(p.hwnd));
  EXPECT_FALSE(IsWindowEnabled(owner));
  p.end();
  EXPECT_FALSE(IsWindowVisible(p.hwnd));
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(ProgressWnd, TextsAndBarRefreshAtMostEvery100Ms) {
  SolvaneProgressWnd p(owner);
  p.begin();  // start tick 10000
  EXPECT_EQ(text(p.secondLine), u"");  // no total yet
  p.setTotal(4);
  p.setProgress(1);
  winstub::advanceFakeClock(1000);
  p.update();
  // 1000 ms for 1 of 4 steps gives an estimate of 1000 * 4 / 1 = 4000 ms.
  EXPECT_EQ(text(p.secondLine), u"[00:00:01.0] [00:00:04.0 est]");
  EXPECT_EQ(SendMessageW(p.progressBar, PBM_GETPOS, 0, 0), 16383);

  p.setProgress(2);
  winstub::advanceFakeClock(100);
  p.update();  // 100 ms after the last refresh: nothing changes
  EXPECT_EQ(text(p.secondLine), u"[00:00:01.0] [00:00:04.0 est]");
  EXPECT_EQ(SendMessageW(p.progressBar, PBM_GETPOS, 0, 0), 16383);
  winstub::advanceFakeClock(1);
  p.update();
  // 1101 ms have passed; the tenths are cut to .1, and the estimate is 1101 * 4 / 2 = 2202 ms,
  // shown as 2.2.
  EXPECT_EQ(text(p.secondLine), u"[00:00:01.1] [00:00:02.2 est]");
  EXPECT_EQ(SendMessageW(p.progressBar, PBM_GETPOS, 0, 0), 32767);

  p.setProgress(0);
  // Subtracts the 1101 ms already gone, so the elapsed time is exactly 3725000 ms. With progress 0
  // the estimate falls back to zero.
  winstub::advanceFakeClock(3725000 - 1101);
  p.update();
  EXPECT_EQ(text(p.secondLine), u"[01:02:05.0] [00:00:00.0 est]");
  p.end();
}

TEST_F(ProgressWnd, UpdatePumpsWithoutATotalAndDropsCloseAndSysKeys) {
  SolvaneProgressWnd p(owner);
  // The two user messages enclose the ones to be dropped: both arriving in order shows that the
  // pump went on past WM_CLOSE and WM_SYSKEYDOWN.
  PostMessageW(owner, WM_USER + 1, 0, 0);
  PostMessageW(p.hwnd, WM_CLOSE, 0, 0);
  PostMessageW(owner, WM_SYSKEYDOWN, 0, 0);
  PostMessageW(owner, WM_USER + 2, 0, 0);
  p.update();
  EXPECT_EQ(g_ownerMessages, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_TRUE(IsWindow(p.hwnd));  // WM_CLOSE was dropped
  // The dropped messages were taken off the queue, not left there for a later pump to find.
  EXPECT_EQ(winstub::queuedMessageCount(), 0u);
  EXPECT_EQ(text(p.secondLine), u"");
}

TEST_F(ProgressWnd, CancelDuringThePumpStopsItAndGivesTheOwnerBack) {
  SolvaneProgressWnd p(owner);
  p.begin();
  // Posted, not sent, so the click is handled inside the pump of update, ahead of the owner's
  // message.
  PostMessageW(cancelButton(p), BM_CLICK, 0, 0);
  PostMessageW(owner, WM_USER + 3, 0, 0);
  p.update();
  EXPECT_EQ(p.getAbort(), 1);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindowVisible(p.hwnd));
  EXPECT_TRUE(g_ownerMessages.empty());  // the pump stopped after the click
  EXPECT_EQ(winstub::queuedMessageCount(), 1u);
  p.begin();  // a new operation clears the flag
  EXPECT_EQ(p.getAbort(), 0);
  EXPECT_FALSE(IsWindowEnabled(owner));
  // The message held back by the cancel reaches the owner during begin, which therefore pumps
  // messages itself.
  EXPECT_EQ(g_ownerMessages, std::vector<UINT>{WM_USER + 3});
  p.end();
}

TEST_F(ProgressWnd, CancelOrSetAbortOutsideThePumpIsHonouredByTheNextUpdate) {
  SolvaneProgressWnd p(owner);
  Listener l;
  p.addListener(&l);
  // The first round clicks Cancel with a sent message, which bypasses the queue; the second calls
  // setAbort. Both just set the flag, and the owner stays disabled until update acts on it.
  for (int viaAbort = 0; viaAbort < 2; ++viaAbort) {
    p.begin();
    if (viaAbort)
      p.setAbort(1);
    else
      SendMessageW(cancelButton(p), BM_CLICK, 0, 0);
    EXPECT_EQ(p.getAbort(), 1);
    EXPECT_FALSE(IsWindowEnabled(owner));
    p.update();
    EXPECT_TRUE(IsWindowEnabled(owner)) << viaAbort;
    EXPECT_FALSE(IsWindowVisible(p.hwnd)) << viaAbort;
  }
  // One value after two rounds: the click does not notify the listeners, and neither does begin
  // when it clears the flag.
  EXPECT_EQ(l.values, std::vector<int>{1});  // setAbort informs the listeners first
  p.removeListener(&l);
}

TEST_F(ProgressWnd, DeletingAfterBeginGivesTheOwnerBack) {
  auto* p = new SolvaneProgressWnd(owner);
  p->begin();
  EXPECT_FALSE(IsWindowEnabled(owner));
  LumoUtils::ProgressCallback* cb = p;
  // Deleting through the interface pointer must still run the window's own destructor, which
  // enables the owner again.
  delete cb;
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(ProgressWnd, CallbackSlots) {
  SolvaneProgressWnd p(owner);
  EXPECT_EQ(p.setTotal(7), 0);
  // Despite its name this call leaves the window's total at 7, as the next line checks.
  EXPECT_EQ(p.clearTotal(), 0);
  EXPECT_EQ(p.getTotal(), 7);
  p.addTotal(5);  // the interface's own total, not the window's
  EXPECT_EQ(p.getTotal(), 7);
  EXPECT_EQ(p.LumoUtils::ProgressCallback::getTotal(), 5);
  EXPECT_EQ(p.isInteractive(), 1);
  EXPECT_EQ(p.reservedCallbackQuery(), 0);
  EXPECT_EQ(p.reservedUpdateQuery(), 0);
  p.setAbort(3);
  EXPECT_EQ(p.reservedAbortQuery(), 3);
  p.print(0, "%s", "dropped");
  // The title is read as UTF-8: the bytes C3 84 become the single character U+00C4. A null title
  // empties the line.
  p.setTitle("Optimizing Volumetrics \xC3\x84");
  EXPECT_EQ(text(p.firstLine), u"Optimizing Volumetrics \u00C4");
  p.setTitle(nullptr);
  EXPECT_EQ(text(p.firstLine), u"");
}

TEST_F(ProgressWnd, TextLinesTakeTheColourManagersColours) {
  for (bool manager : {true, false}) {
    maxstub::setColorManager(manager, RGB(40, 50, 60), RGB(200, 210, 220));
    // Counted after the colour manager is switched, so what that switch itself creates is not part
    // of the difference.
    int gdi = winstub::liveGdiObjects();
    {
      SolvaneProgressWnd p(owner);
      ShowWindow(p.hwnd, SW_SHOW);
      p.setTitle("x");
      UpdateWindow(p.firstLine);
      HDC dc = GetDC(p.firstLine);
      COLORREF back = manager ? RGB(40, 50, 60) : GetSysColor(COLOR_3DFACE);
      COLORREF fore = manager ? RGB(200, 210, 220) : GetSysColor(COLOR_WINDOWTEXT);
      // The point (100, 10) lies well to the right of the single letter and shows the background,
      // while (2, 2) falls where the letter is drawn.
      EXPECT_EQ(GetPixel(dc, 100, 10), back) << manager;
      EXPECT_EQ(GetPixel(dc, 2, 2), fore) << manager;
      ReleaseDC(p.firstLine, dc);
    }
    // Only the colour manager's solid brush stays (the window class may keep it).
    EXPECT_EQ(winstub::liveGdiObjects(), gdi + (manager ? 1 : 0));
  }
}

}  // namespace
