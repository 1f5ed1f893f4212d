// The window stand-in: creation and destruction messages, classes, geometry, focus, state and
// the predefined controls.
#include <gtest/gtest.h>
#include <commctrl.h>
#include <windows.h>
#include <string>
#include <vector>

namespace {

// Checks windows and predefined controls through return values and through a log that the
// recording procedure fills. That procedure also lets a test refuse creation at either of two
// stages by setting a global answer, which SetUp puts back to success. Only windows of the
// recording class write to the log, so notifications from a button or combo box show up as
// messages of their parent. The fixture compares the number of live windows before and after, so a
// test must destroy what it creates.
struct Msg {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Msg> g_log;
// FALSE makes the procedure refuse WM_NCCREATE, the first of the two points where a window can
// stop its own creation.
LRESULT g_ncCreateAnswer = TRUE;
// Returned for WM_CREATE: 0 lets the creation go on and -1 makes it fail.
LRESULT g_createAnswer = 0;
void* g_createParam = nullptr;

LRESULT CALLBACK recordProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Logging comes before the early returns, so the messages of a refused creation are recorded as
  // well.
  g_log.push_back({h, m, w, l});
  if (m == WM_NCCREATE) {
    // The last argument of CreateWindowExW reaches the window through this structure, which is
    // valid only during the message.
    g_createParam = reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams;
    if (!g_ncCreateAnswer) return FALSE;
  }
  if (m == WM_CREATE) return g_createAnswer;
  return DefWindowProcW(h, m, w, l);
}

class WindowSystem : public ::testing::Test {
 protected:
  // Runs once for the whole suite, since a second registration of the same name would fail.
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = recordProc;
    wc.lpszClassName = u"RecordWnd";
    // A system colour can stand in for a brush handle when 1 is added, which keeps colour 0
    // distinct from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    ASSERT_NE(RegisterClassW(&wc), 0);
  }
  void SetUp() override {
    g_log.clear();
    g_ncCreateAnswer = TRUE;
    g_createAnswer = 0;
    windowsBefore = winstub::liveWindowCount();
  }
  void TearDown() override { EXPECT_EQ(winstub::liveWindowCount(), windowsBefore); }
  std::vector<UINT> messagesOf(HWND h) const {
    std::vector<UINT> out;
    for (auto& m : g_log)
      if (m.hwnd == h) out.push_back(m.msg);
    return out;
  }
  size_t windowsBefore = 0;
};

TEST_F(WindowSystem, CreateSendsTheCreationMessagesInOrderAndDestroyUnwindsTheTree) {
  int param = 7;
  HWND top = CreateWindowExW(0, u"RecordWnd", u"Top", WS_POPUP, 10, 20, 200, 100, nullptr, nullptr, nullptr, &param);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(g_createParam, &param);
  std::vector<UINT> want{WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE};
  EXPECT_EQ(messagesOf(top), want);
  for (auto& m : g_log) {
    if (m.msg == WM_SIZE) {
      // Width is in the low word and height in the high word. A popup without a border has a
      // client area as large as the window, hence the full 200 by 100.
      EXPECT_EQ(m.lParam, MAKELPARAM(200, 100));
    }
  }
  WCHAR text[16];
  EXPECT_EQ(GetWindowTextW(top, text, 16), 3);  // DefWindowProcW took the title at WM_NCCREATE
  EXPECT_EQ(std::u16string(text), u"Top");

  // For a child window the menu argument carries the control id, which GetDlgCtrlID and GetDlgItem
  // use below.
  HWND child = CreateWindowExW(0, u"RecordWnd", nullptr, WS_CHILD, 0, 0, 10, 10, top,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(42)), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetDlgCtrlID(child), 42);
  EXPECT_EQ(GetDlgItem(top, 42), child);
  g_log.clear();
  EXPECT_TRUE(DestroyWindow(top));
  std::vector<std::pair<HWND, UINT>> order;
  for (auto& m : g_log)
    if (m.msg == WM_DESTROY || m.msg == WM_NCDESTROY) order.push_back({m.hwnd, m.msg});
  // WM_DESTROY goes from the parent down, while WM_NCDESTROY comes from the children up, so a
  // parent's last message arrives after its children are gone.
  std::vector<std::pair<HWND, UINT>> wantOrder{
      {top, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {top, WM_NCDESTROY}};
  EXPECT_EQ(order, wantOrder);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(SendMessageW(top, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowSystem, RefusedCreationLeavesNoWindow) {
  g_ncCreateAnswer = FALSE;
  EXPECT_EQ(CreateWindowExW(0, u"RecordWnd", nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
  ASSERT_FALSE(g_log.empty());
  // Even a window refused at WM_NCCREATE gets WM_NCDESTROY as its last message, so a procedure can
  // release there what it set up.
  EXPECT_EQ(g_log.back().msg, WM_NCDESTROY);
  g_ncCreateAnswer = TRUE;
  g_createAnswer = -1;
  g_log.clear();
  EXPECT_EQ(CreateWindowExW(0, u"RecordWnd", nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(g_log.back().msg, WM_NCDESTROY);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // WS_CHILD without a parent is refused.
  EXPECT_EQ(CreateWindowExW(0, u"RecordWnd", nullptr, WS_CHILD, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(WindowSystem, ClassNamesAreUniqueWithoutRegardToCase) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  // Differs from the suite's class name only in case and so counts as the same name.
  wc.lpszClassName = u"recordwnd";
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  // The predefined controls occupy their names too, again whatever the case.
  wc.lpszClassName = u"Static";
  EXPECT_EQ(RegisterClassW(&wc), 0);
}

TEST_F(WindowSystem, GeometryOfFramesAndChildren) {
  // An overlapped window always gets a caption; AdjustWindowRectEx predicts its frame.
  HWND top = CreateWindowExW(0, u"RecordWnd", nullptr, WS_OVERLAPPED, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  // AdjustWindowRectEx grows a client rectangle into a window rectangle. Starting from an empty
  // one, left and top end up as negative frame widths and right and bottom as positive ones.
  RECT client, outer{0, 0, 0, 0};
  GetClientRect(top, &client);
  DWORD style = DWORD(GetWindowLongW(top, GWL_STYLE));
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  // Client width plus the left and right frame gives the window width of 300; subtracting the
  // negative left adds it.
  EXPECT_EQ(client.right - (outer.left) + outer.right, 300);
  EXPECT_EQ(client.bottom - outer.top + outer.bottom, 200);

  HWND child = CreateWindowExW(0, u"RecordWnd", nullptr, WS_CHILD | WS_BORDER, 5, 6, 20, 10, top, nullptr, nullptr, nullptr);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  // The parent's client area begins at 100 - outer.left; the child lies 5 further in, and its
  // border adds 1.
  EXPECT_EQ(p.x, 100 - outer.left + 5 + 1);
  EXPECT_EQ(p.y, 50 - outer.top + 6 + 1);
  RECT wr;
  GetWindowRect(child, &wr);
  POINT corner{wr.left, wr.top};
  ScreenToClient(top, &corner);
  // The window rectangle includes the border, so its corner is at (5, 6), while the client origin
  // mapped below is at (6, 7).
  EXPECT_EQ(corner.x, 5);
  EXPECT_EQ(corner.y, 6);
  POINT q{0, 0};
  MapWindowPoints(child, top, &q, 1);
  EXPECT_EQ(q.x, 6);
  EXPECT_EQ(q.y, 7);
  RECT desk;
  GetClientRect(GetDesktopWindow(), &desk);
  EXPECT_GT(desk.right, 0);
  g_log.clear();
  MoveWindow(child, 0, 0, 40, 30, TRUE);
  GetClientRect(child, &client);
  // The width of 40 loses one pixel of border on each side.
  EXPECT_EQ(client.right, 38);
  EXPECT_EQ(messagesOf(child).back(), WM_SIZE);
  DestroyWindow(top);
}

TEST_F(WindowSystem, FocusVisibilityEnablingAndUserData) {
  HWND top = CreateWindowExW(0, u"RecordWnd", nullptr, WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND a = CreateWindowExW(0, u"RecordWnd", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"RecordWnd", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
  g_log.clear();
  SetFocus(a);
  // SetFocus returns the previous holder, and the log shows that the old window hears of the loss
  // before the new one hears of the gain.
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  std::vector<std::pair<HWND, UINT>> seen;
  for (auto& m : g_log)
    if (m.msg == WM_SETFOCUS || m.msg == WM_KILLFOCUS) seen.push_back({m.hwnd, m.msg});
  std::vector<std::pair<HWND, UINT>> want{{a, WM_SETFOCUS}, {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}};
  EXPECT_EQ(seen, want);

  EXPECT_FALSE(IsWindowVisible(a));  // the parent is hidden
  // The result tells whether the window was visible before, not whether the call worked: false for
  // the first show, true for the hide.
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(a));
  EXPECT_TRUE(ShowWindow(top, SW_HIDE));

  EXPECT_FALSE(EnableWindow(b, FALSE));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(b));
  EXPECT_EQ(GetFocus(), nullptr);  // a disabled window loses the focus
  // True means that the window was disabled until now.
  EXPECT_TRUE(EnableWindow(b, TRUE));
  EXPECT_TRUE(IsWindowEnabled(b));

  SetWindowLongPtrW(a, GWLP_USERDATA, 1234);
  EXPECT_EQ(GetWindowLongPtrW(a, GWLP_USERDATA), 1234);
  EXPECT_EQ(GetWindowLongPtrW(a, 0), 0);  // no extra bytes in this class
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  DestroyWindow(top);
}

TEST_F(WindowSystem, PostedMessagesReachTheWindowThroughTheQueue) {
  HWND a = CreateWindowExW(0, u"RecordWnd", nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"RecordWnd", nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  g_log.clear();
  ASSERT_TRUE(PostMessageW(a, WM_USER + 1, 11, 0));
  ASSERT_TRUE(PostMessageW(b, WM_USER + 2, 22, 0));
  EXPECT_TRUE(g_log.empty());  // nothing runs before the pump
  DestroyWindow(b);            // its message stays queued and goes nowhere
  // Destroying b logged its own messages, which have to go before the dispatched ones are counted.
  g_log.clear();
  MSG msg;
  int n = 0;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++n;
  }
  // The message for the destroyed b still comes out of the queue and is counted here, but its
  // dispatch reaches no procedure, so the log holds one entry.
  EXPECT_EQ(n, 2);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].hwnd, a);
  EXPECT_EQ(g_log[0].msg, WM_USER + 1);
  EXPECT_EQ(g_log[0].wParam, 11u);
  DestroyWindow(a);
}

TEST_F(WindowSystem, ProgressBarRangeAndPosition) {
  HWND top = CreateWindowExW(0, u"RecordWnd", nullptr, WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"Progress", WS_CHILD | WS_VISIBLE, 0, 0, 40, 10, top, nullptr, nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  // The low word is the minimum 0 and the high word the maximum 65535. The return value is the
  // previous range, here the default of 0 to 100.
  EXPECT_EQ(SendMessageW(bar, PBM_SETRANGE, 0, LPARAM(0xFFFF0000)), MAKELONG(0, 100));
  // FALSE asks for the upper limit.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 65535);
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 30000, 0), 0);
  // Returns the position before the call; the new value of 70000 lies above the range and is cut
  // to 65535.
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 70000, 0), 30000);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 65535);  // clamped to the range
  DestroyWindow(top);
}

TEST_F(WindowSystem, ButtonClickNotifiesTheParentUnlessDisabled) {
  HWND top = CreateWindowExW(0, u"RecordWnd", nullptr, WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND button = CreateWindowExW(0, u"BUTTON", u"Cancel", WS_CHILD | WS_VISIBLE, 0, 0, 40, 10, top,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(2)), nullptr, nullptr);
  g_log.clear();
  SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_EQ(messagesOf(top).size(), 1u);
  EXPECT_EQ(g_log[0].msg, WM_COMMAND);
  // The low word holds the control id and the high word the notification code.
  EXPECT_EQ(g_log[0].wParam, MAKEWPARAM(2, BN_CLICKED));
  EXPECT_EQ(g_log[0].lParam, reinterpret_cast<LPARAM>(button));
  EnableWindow(button, FALSE);
  g_log.clear();
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_TRUE(messagesOf(top).empty());
  DestroyWindow(top);
}

TEST_F(WindowSystem, ComboBoxKeepsItemsDataAndSelectionAndReportsTheUsersChoice) {
  HWND top = CreateWindowExW(0, u"RecordWnd", nullptr, WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND combo = CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0, 40, 10, top,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(1164)), nullptr, nullptr);
  ASSERT_NE(combo, nullptr);
  // With no items there is no selection, which is reported as CB_ERR.
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Group A")), 0);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"B")), 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 1, 0x1234), TRUE);
  // With two items the valid indexes are 0 and 1.
  EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 2, 0x99), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 1, 0), 0x1234);
  // Item data that was never set reads as 0.
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 0, 0), 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, WPARAM(-1), 0), CB_ERR);
  // "Group A" has 7 characters, so 8 leave room for the terminator, which the returned lengths
  // don't count.
  char16_t text[8] = {};
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 0, 0), 7);
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text)), 7);
  EXPECT_EQ(std::u16string(text), u"Group A");
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 5, 0), CB_ERR);  // outside: no selection
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  // A setting sends nothing; the user's choice sends CBN_SELCHANGE.
  g_log.clear();
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  EXPECT_TRUE(messagesOf(top).empty());
  // Stands for the user's choice: it selects the item and notifies the parent, which CB_SETCURSEL
  // doesn't do.
  EXPECT_TRUE(winstub::chooseComboItem(combo, 1));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  ASSERT_EQ(messagesOf(top).size(), 1u);
  EXPECT_EQ(g_log[0].msg, WM_COMMAND);
  EXPECT_EQ(g_log[0].wParam, MAKEWPARAM(1164, CBN_SELCHANGE));
  EXPECT_EQ(g_log[0].lParam, reinterpret_cast<LPARAM>(combo));
  EXPECT_FALSE(winstub::chooseComboItem(combo, 2));
  // An index out of range leaves the selection alone here, whereas CB_SETCURSEL with a bad index
  // cleared it.
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  // Removes the items and the selection together, so no index is left that points at a missing
  // item.
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  DestroyWindow(top);
}

}  // namespace
