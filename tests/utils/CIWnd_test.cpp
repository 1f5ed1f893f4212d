// CIWnd: the dispatch table, preFilter, the sorted window list, the class registry, the back
// buffer, held mouse buttons, the focus frame and the failure paths of window creation.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <algorithm>
#include <string>
#include <vector>
#include "CIWnd.h"
#include "CIWndRules.h"

using SOLUtils::CIWnd;
namespace R = SOLUtils::CIWndRules;

namespace {

// Sends messages to CIWnd windows and compares what reaches the virtual handlers, the default
// procedure, the window's pixels and the counts of live objects. SpyWnd writes each handler call
// as text into calls, and observeDef writes default processing into g_defCalls, so a test can tell
// a handled message from one passed on or one that got both. CIWndTest saves the counts in SetUp
// and compares them in TearDown, so a test must give back what it creates or adjust the saved
// number. The CIWndRules tests check the plain functions and the list order without creating a
// window.
std::vector<std::pair<HWND, UINT>> g_defCalls;
void observeDef(HWND h, UINT m, WPARAM, LPARAM) { g_defCalls.push_back({h, m}); }

std::string pt(POINT p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Records every virtual operation it receives.
class SpyWnd : public CIWnd {
 public:
  std::vector<std::string> calls;
  std::vector<UINT> filtered;
  // Tests set this before create, because the back buffer is already expected to exist when create
  // returns.
  bool doubleBuffered = false;
  bool focusFrame = true;
  bool setCursorAnswer = false;
  bool eraseAnswer = false;
  // No test sends this message number, so consuming and rewriting stay off until a test picks a
  // real message.
  UINT consume = 0xFFFFFFFF;
  UINT rewriteFrom = 0xFFFFFFFF;

  bool isDoubleBuffered() override { return doubleBuffered; }
  void onNcCreate(CREATESTRUCTW*) override { calls.push_back("ncCreate"); }
  void onCreate(CREATESTRUCTW*) override { calls.push_back("create"); }
  void onDestroy() override { calls.push_back("destroy"); }
  void onPaint(PAINTSTRUCT*) override { calls.push_back("paint"); }
  LRESULT onCtlColor(HWND, HDC) override {
    calls.push_back("ctlColor");
    // An arbitrary number that SendMessageW has to hand back unchanged.
    return 1234;
  }
  bool onEraseBkgnd() override {
    calls.push_back("erase");
    return eraseAnswer;
  }
  void onMouseMove(POINT p, DWORD k) override { calls.push_back("move " + pt(p) + " " + std::to_string(k)); }
  void onLButtonDown(POINT p, DWORD) override { calls.push_back("ldown " + pt(p)); }
  void onMButtonDown(POINT p, DWORD) override { calls.push_back("mdown " + pt(p)); }
  void onRButtonDown(POINT p, DWORD) override { calls.push_back("rdown " + pt(p)); }
  void onLButtonUp(POINT p, DWORD) override { calls.push_back("lup " + pt(p)); }
  void onMButtonUp(POINT p, DWORD) override { calls.push_back("mup " + pt(p)); }
  void onRButtonUp(POINT p, DWORD) override { calls.push_back("rup " + pt(p)); }
  void onLButtonDblClk(POINT p, DWORD) override { calls.push_back("ldbl " + pt(p)); }
  void onMouseWheel(POINT p, DWORD k, int d) override {
    calls.push_back("wheel " + pt(p) + " " + std::to_string(k) + " " + std::to_string(d));
  }
  void onSize(int w, int h, WPARAM t) override {
    calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(t));
  }
  void onCommand(int id) override { calls.push_back("command " + std::to_string(id)); }
  bool onSetCursor(HWND, int hit, int m) override {
    calls.push_back("cursor " + std::to_string(hit) + " " + std::to_string(m));
    return setCursorAnswer;
  }
  void onKeyDown(uint32_t w, uint32_t) override { calls.push_back("keydown " + std::to_string(w)); }
  void onKeyUp(uint32_t w, uint32_t) override { calls.push_back("keyup " + std::to_string(w)); }
  void onChar(uint32_t w, uint32_t) override { calls.push_back("char " + std::to_string(w)); }
  void onTimer(UINT_PTR id) override { calls.push_back("timer " + std::to_string(id)); }
  bool drawsFocusFrame() override { return focusFrame; }
  // The log keeps the number as it arrived. The rewrite goes through the references, so the caller
  // dispatches the new message, and consume is compared with the number after the rewrite.
  bool preFilter(UINT& msg, WPARAM& w, LPARAM&) override {
    filtered.push_back(msg);
    if (msg == rewriteFrom) {
      msg = WM_COMMAND;
      w = 9;
    }
    return msg == consume;
  }
};

int g_spyMade = 0;
// Factory for the window class. Objects made here belong to their window and are deleted with it;
// the counter shows which factory a class really uses.
CIWnd* makeSpy() {
  ++g_spyMade;
  return new SpyWnd;
}
// Stands for a factory that fails to deliver an object.
CIWnd* makeNothing() { return nullptr; }

class CIWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registering comes before the counts are taken, so what the class holds is not charged to a
    // test. Repeating it for each test is fine because the first registration stays in force. A
    // system colour index plus one is the Win32 way to name a class brush.
    CIWnd::registerWindowClass(nullptr, u"SpyWndClass", makeSpy, reinterpret_cast<HBRUSH>(intptr_t(COLOR_WINDOW + 1)));
    windows = winstub::liveWindowCount();
    dcs = winstub::openWindowDCs();
    gdi = winstub::liveGdiObjects();
    listed = CIWnd::windowList().count;
    g_defCalls.clear();
    winstub::setDefWindowProcObserver(observeDef);
  }
  // The test body's local objects are already destroyed here, so windows closed by their
  // destructors count as gone.
  void TearDown() override {
    winstub::setDefWindowProcObserver(nullptr);
    EXPECT_EQ(winstub::liveWindowCount(), windows);
    EXPECT_EQ(winstub::openWindowDCs(), dcs);
    EXPECT_EQ(winstub::liveGdiObjects(), gdi);
    EXPECT_EQ(CIWnd::windowList().count, listed);
  }
  // A top-level spy of its own window (external object).
  HWND makeTop(SpyWnd& spy, int w = 120, int h = 80) {
    // ASSERT macros return without a value and cannot be used in a function that returns a handle.
    EXPECT_TRUE(spy.create(w, h, u"spy", nullptr, WS_POPUP | WS_VISIBLE, 0, nullptr));
    return spy.hwnd;
  }
  // Matches handle and message together, since messages to parent and child windows land in the
  // same log.
  bool defSaw(HWND h, UINT m) const {
    return std::find(g_defCalls.begin(), g_defCalls.end(), std::make_pair(h, m)) != g_defCalls.end();
  }
  size_t windows = 0;
  int dcs = 0, gdi = 0, listed = 0;
};

TEST(CIWndRules, MousePointsAreSignedHalves) {
  // The low half is 0xFFFB, which has to come out as -5 and not 65531: points left of or above the
  // client area are negative.
  EXPECT_EQ(pt(R::mousePoint(MAKELPARAM(-5, 16))), "-5,16");
  EXPECT_EQ(pt(R::mousePoint(MAKELPARAM(32767, -32768))), "32767,-32768");
}

TEST(CIWndRules, HeldBitsAndSizes) {
  // kExternal is not a button bit and has to survive each of the moves below.
  const uint32_t all = R::kLeftHeld | R::kMiddleHeld | R::kRightHeld | R::kExternal;
  struct {
    WPARAM keys;
    uint32_t left;
  } moves[] = {{0, R::kExternal},
               {MK_LBUTTON, R::kExternal | R::kLeftHeld},
               {MK_MBUTTON | MK_RBUTTON, R::kExternal | R::kMiddleHeld | R::kRightHeld},
               {MK_LBUTTON | MK_MBUTTON | MK_RBUTTON | MK_SHIFT, all}};
  // A move clears the bits of buttons that its key state no longer reports. With just MK_LBUTTON,
  // the middle and right bits go and the left one stays; MK_SHIFT plays no part.
  for (auto& m : moves) EXPECT_EQ(R::heldAfterMouseMove(all, m.keys), m.left) << m.keys;
  EXPECT_EQ(R::heldBitClearedBy(WM_LBUTTONDBLCLK), R::kLeftHeld);
  EXPECT_EQ(R::heldBitClearedBy(WM_RBUTTONDBLCLK), 0u);

  // One zero side shrinks both: 300 by 0 gives a 1 by 1 buffer, not 300 by 1.
  struct {
    int w, h, bw, bh;
  } sizes[] = {{300, 0, 1, 1}, {0, 0, 1, 1}, {0, 7, 1, 1}, {5, 7, 5, 7}};
  for (auto& s : sizes) {
    int bw = 0, bh = 0;
    R::backBufferSize(s.w, s.h, &bw, &bh);
    EXPECT_EQ(bw, s.bw);
    EXPECT_EQ(bh, s.bh);
  }
  // (401 - 100) / 2 is 150 and (131 - 21) / 2 is 55.
  EXPECT_EQ(pt(R::centredOrigin(RECT{0, 0, 401, 131}, 100, 21)), "150,55");
  // Content larger than the area gets a negative origin. -51 / 2 gives -25 and -11 / 2 gives -5,
  // cut toward zero; a right shift would give -26 and -6.
  EXPECT_EQ(pt(R::centredOrigin(RECT{0, 0, 50, 30}, 101, 41)), "-25,-5");
}

TEST(CIWndRules, SortedSearchComparesHandlesUnsigned) {
  // Ascending as unsigned numbers. Compared as signed ones, the last two would be negative and
  // come first, and the search would miss them.
  std::vector<uintptr_t> keys{0x10, 0x2000, 0x7FFFFFFFFFFFFFF0ull, 0x8000000000000000ull, 0xFFFFFFFFFFFF0000ull};
  auto at = [&](int i) { return reinterpret_cast<HWND>(keys[size_t(i)]); };
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(R::findSorted(int(keys.size()), at(int(i)), at), int(i));
  EXPECT_EQ(R::findSorted(int(keys.size()), reinterpret_cast<HWND>(uintptr_t(0x3000)), at), -1);
  EXPECT_EQ(R::findSorted(0, at(0), at), -1);
  // The new key lies just above index 3 and below index 4, so it goes in at 4.
  EXPECT_EQ(R::insertPosition(int(keys.size()), reinterpret_cast<HWND>(uintptr_t(0x8000000000000001ull)), at), 4);
  EXPECT_EQ(R::insertPosition(int(keys.size()), reinterpret_cast<HWND>(uintptr_t(1)), at), 0);

  CIWnd a, b;
  a.hwnd = reinterpret_cast<HWND>(uintptr_t(0x8000000000000000ull));
  b.hwnd = reinterpret_cast<HWND>(uintptr_t(0x10));
  CIWnd::WLIST list;
  list.appendItem(&a);
  list.appendItem(&b);
  // True means that the first handle is the greater one, so the pair is out of order.
  EXPECT_TRUE(list.compare(&a, &b));
  list.sort();
  EXPECT_EQ(list.items[0], &b);
  // The handles are made up, and a destructor takes the object's window along, so they are cleared
  // before the objects go.
  a.hwnd = b.hwnd = nullptr;  // never had windows
}

TEST_F(CIWndTest, EachMessageReachesItsHandlerOrDefWindowProc) {
  const LRESULT kAny = -999;  // the default's answer depends on the class brush
  SpyWnd spy;
  HWND h = makeTop(spy);
  // The def field says whether the default procedure must see the message as well as the handler.
  // The WM_SIZE row wants 60000, so sizes are unsigned halves, while the mouse row wants -4 from a
  // signed one. The WM_COMMAND row wants 7, the low word alone.
  struct Row {
    UINT msg;
    WPARAM w;
    LPARAM l;
    const char* call;  // "" for none
    bool def;
    LRESULT result;
  } rows[] = {
      {WM_COMMAND, MAKEWPARAM(7, 1), 0, "command 7", true, 0},
      {WM_KEYDOWN, 0x41, 0, "keydown 65", true, 0},
      {WM_KEYUP, 0x41, 0, "keyup 65", true, 0},
      {WM_CHAR, 0x61, 0, "char 97", true, 0},
      {WM_TIMER, 5, 0, "timer 5", true, 0},
      {WM_SIZE, SIZE_RESTORED, MAKELPARAM(60000, 3), "size 60000x3 0", true, 0},
      {WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), "cursor 1 512", true, TRUE},
      {WM_CTLCOLORSTATIC, 0, 0, "ctlColor", false, 1234},
      {WM_ERASEBKGND, 0, 0, "erase", true, kAny},
      {WM_MOUSEMOVE, MK_SHIFT, MAKELPARAM(3, -4), "move 3,-4 4", false, 0},
      {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 2), "ldown 1,2", false, 0},
      {WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(1, 2), "mdown 1,2", false, 0},
      {WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(1, 2), "rdown 1,2", false, 0},
      {WM_LBUTTONUP, 0, MAKELPARAM(1, 2), "lup 1,2", false, 0},
      {WM_MBUTTONUP, 0, MAKELPARAM(1, 2), "mup 1,2", false, 0},
      {WM_RBUTTONUP, 0, MAKELPARAM(1, 2), "rup 1,2", false, 0},
      {WM_LBUTTONDBLCLK, 0, MAKELPARAM(1, 2), "ldbl 1,2", false, 0},
      {WM_RBUTTONDBLCLK, 0, MAKELPARAM(1, 2), "", true, 0},
      {WM_MBUTTONDBLCLK, 0, MAKELPARAM(1, 2), "", true, 0},
      {WM_USER + 5, 0, 0, "", true, 0},
  };
  for (const Row& r : rows) {
    spy.calls.clear();
    g_defCalls.clear();
    LRESULT got = SendMessageW(h, r.msg, r.w, r.l);
    if (r.result != kAny) {
      EXPECT_EQ(got, r.result) << r.msg;
    }
    // An empty list for rows without a handler also proves that no other handler was called by
    // mistake.
    std::vector<std::string> want;
    if (*r.call) want.push_back(r.call);
    EXPECT_EQ(spy.calls, want) << r.msg;
    EXPECT_EQ(defSaw(h, r.msg), r.def) << r.msg;
  }

  // The wheel point is in screen coordinates and becomes a client point.
  POINT origin{0, 0};
  ClientToScreen(h, &origin);
  spy.calls.clear();
  // The low word holds the keys, 8 for MK_CONTROL, and the high word the signed distance, -120.
  // Adding the client origin to (4, 9) must give back (4, 9) in the handler.
  EXPECT_EQ(SendMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, -WHEEL_DELTA), MAKELPARAM(origin.x + 4, origin.y + 9)), 0);
  EXPECT_EQ(spy.calls, std::vector<std::string>{"wheel 4,9 8 -120"});

  // Answers that stop the default.
  spy.setCursorAnswer = true;
  spy.eraseAnswer = true;
  g_defCalls.clear();
  EXPECT_EQ(SendMessageW(h, WM_SETCURSOR, 0, 0), 1);
  EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, 0, 0), 1);
  EXPECT_TRUE(g_defCalls.empty());
  DestroyWindow(h);
}

TEST_F(CIWndTest, PreFilterConsumesOrRewritesMessages) {
  SpyWnd spy;
  HWND h = makeTop(spy);
  spy.consume = WM_PAINT;
  spy.rewriteFrom = WM_USER + 1;
  InvalidateRect(h, nullptr, TRUE);
  spy.calls.clear();
  g_defCalls.clear();
  // Consuming WM_PAINT returns 0 before any handler or default runs, so the invalid area is not
  // validated and the window still needs painting.
  EXPECT_EQ(SendMessageW(h, WM_PAINT, 0, 0), 0);
  EXPECT_TRUE(spy.calls.empty());
  EXPECT_TRUE(g_defCalls.empty());
  EXPECT_TRUE(winstub::needsPaint(h));  // nobody painted

  EXPECT_EQ(SendMessageW(h, WM_USER + 1, 0, 0), 0);
  // The filter changed both the number and wParam, so the handler gets id 9 and the default
  // procedure sees WM_COMMAND.
  EXPECT_EQ(spy.calls, std::vector<std::string>{"command 9"});
  EXPECT_TRUE(defSaw(h, WM_COMMAND));
  // WM_NCCREATE is the one message preFilter never sees.
  EXPECT_EQ(std::count(spy.filtered.begin(), spy.filtered.end(), WM_NCCREATE), 0);
  EXPECT_EQ(std::count(spy.filtered.begin(), spy.filtered.end(), WM_CREATE), 1);
  DestroyWindow(h);
}

TEST_F(CIWndTest, MessagesBeforeNcCreateGoToDefWindowProc) {
  SpyWnd spy;
  HWND h = makeTop(spy);
  ASSERT_FALSE(g_defCalls.empty());
  // WM_GETMINMAXINFO arrives before WM_NCCREATE, when no object is tied to the handle yet, so only
  // the default can answer it.
  EXPECT_EQ(g_defCalls.front(), std::make_pair(h, UINT(WM_GETMINMAXINFO)));
  EXPECT_EQ(spy.calls.front(), "ncCreate");
  DestroyWindow(h);
}

TEST_F(CIWndTest, WindowListStaysSortedAcrossCreateAndDestroy) {
  SpyWnd top;
  HWND parent = makeTop(top);
  std::vector<HWND> kids;
  int made = g_spyMade;
  for (int i = 0; i < 16; ++i)
    kids.push_back(CreateWindowExW(0, u"SpyWndClass", nullptr, WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr));
  EXPECT_EQ(g_spyMade, made + 16);
  // Equal neighbours fail too, so the check also finds a handle that was listed twice.
  auto sorted = [] {
    const CIWnd::WLIST& l = CIWnd::windowList();
    for (int i = 1; i < l.count; ++i)
      if (reinterpret_cast<uintptr_t>(l.items[i - 1]->hwnd) >= reinterpret_cast<uintptr_t>(l.items[i]->hwnd)) return false;
    return true;
  };
  EXPECT_TRUE(sorted());
  for (HWND k : kids) {
    ASSERT_NE(CIWnd::fromHandle(k), nullptr);
    EXPECT_EQ(CIWnd::fromHandle(k)->hwnd, k);
  }
  // Removes indices 0, 3, 6, 9, 12 and 15: six windows from the front, middle and end of the
  // creation order.
  for (size_t i = 0; i < kids.size(); i += 3) {
    DestroyWindow(kids[i]);  // the factory-made object is deleted with its window
    EXPECT_EQ(CIWnd::fromHandle(kids[i]), nullptr);
    EXPECT_TRUE(sorted());
  }
  EXPECT_EQ(CIWnd::windowList().count, listed + 1 + 16 - 6);
  int64_t blocks = lumostub::liveBlocks();
  DestroyWindow(parent);  // takes the remaining children and their objects
  // Ten children are left, and each one's object must be freed. The parent's object is a local
  // variable, so it loses its handle but is not deleted.
  EXPECT_EQ(lumostub::liveBlocks(), blocks - 10);
  EXPECT_EQ(top.hwnd, nullptr);
}

TEST_F(CIWndTest, FirstClassRegistrationWins) {
  ASSERT_TRUE(CIWnd::registerWindowClass(nullptr, u"FirstWins", makeSpy, CreateSolidBrush(RGB(1, 2, 3))));
  HBRUSH other = CreateSolidBrush(RGB(9, 9, 9));
  // The second call reports success but changes nothing. The class does not take over this brush,
  // so the test deletes it.
  EXPECT_TRUE(CIWnd::registerWindowClass(nullptr, u"FirstWins", makeNothing, other));
  DeleteObject(other);
  int made = g_spyMade;
  HWND h = CreateWindowExW(0, u"FirstWins", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g_spyMade, made + 1);
  UpdateWindow(h);  // not double buffered: the class brush erases the background
  HDC dc = GetDC(h);
  // The pixel shows the first brush, as the count above shows the first factory.
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(1, 2, 3));
  ReleaseDC(h, dc);
  DestroyWindow(h);
  gdi += 1;  // the class keeps its brush
  // The name has 64 characters and is refused.
  const WCHAR long64[] = u"A123456789B123456789C123456789D123456789E123456789F123456789G123";
  EXPECT_FALSE(CIWnd::registerWindowClass(nullptr, long64, makeSpy, nullptr));
}

TEST_F(CIWndTest, FailedFactoryFailsCreation) {
  ASSERT_TRUE(CIWnd::registerWindowClass(nullptr, u"NoObjects", makeNothing, nullptr));
  // Creation must return null, and TearDown then checks that no half-made window stays behind.
  EXPECT_EQ(CreateWindowExW(0, u"NoObjects", nullptr, WS_POPUP, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(CIWndTest, BackBufferResizeRules) {
  SpyWnd spy;
  spy.doubleBuffered = true;
  HWND h = makeTop(spy, 40, 30);
  CIWnd::BackBuffer& bb = spy.backBuffer;
  ASSERT_NE(bb.bits, nullptr);
  EXPECT_EQ(bb.width, 40);
  EXPECT_EQ(bb.height, 30);
  int objects = winstub::liveGdiObjects();
  // Cleared so that the checks below can tell whether a resize marks the buffer dirty again.
  bb.flags &= ~CIWnd::BackBuffer::kDirty;
  HBITMAP dib = bb.dib;
  // The same size must keep the bitmap and its contents, and must not ask for a redraw.
  bb.resize(40, 30);
  EXPECT_EQ(bb.dib, dib);
  EXPECT_EQ(bb.flags & CIWnd::BackBuffer::kDirty, 0u);
  SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 0));
  EXPECT_EQ(bb.width, 1);
  EXPECT_EQ(bb.height, 1);
  EXPECT_NE(bb.bits, nullptr);
  EXPECT_TRUE(bb.flags & CIWnd::BackBuffer::kDirty);
  EXPECT_EQ(winstub::liveGdiObjects(), objects);  // the old DIB was deleted
  // Messages to a double-buffered window: no erasing.
  spy.calls.clear();
  EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, 0, 0), 1);
  EXPECT_TRUE(spy.calls.empty());
  DestroyWindow(h);
}

TEST_F(CIWndTest, HeldMouseBitsAndMirroredY) {
  SpyWnd spy;
  spy.doubleBuffered = true;
  HWND h = makeTop(spy, 40, 30);
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  EXPECT_EQ(GetFocus(), h);
  SendMessageW(h, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, 0);
  // The mask 7 selects the three held-button bits and leaves out kExternal.
  EXPECT_EQ(spy.flags & 7u, R::kLeftHeld | R::kRightHeld);
  // The left button went up without a message to this window. The key state of the move reveals
  // it, and the left bit is cleared.
  SendMessageW(h, WM_MOUSEMOVE, MK_RBUTTON, 0);
  EXPECT_EQ(spy.flags & 7u, R::kRightHeld);
  SendMessageW(h, WM_MBUTTONDOWN, MK_MBUTTON, 0);
  SendMessageW(h, WM_RBUTTONUP, MK_MBUTTON, 0);
  EXPECT_EQ(spy.flags & 7u, R::kMiddleHeld);
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  SendMessageW(h, WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
  // The press before set the left bit and the double click cleared it, so only the middle bit
  // remains.
  EXPECT_EQ(spy.flags & 7u, R::kMiddleHeld);
  EXPECT_TRUE(spy.flags & R::kExternal);

  spy.backBuffer.flags |= CIWnd::BackBuffer::kMirrorY;
  spy.calls.clear();
  SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(5, 0));
  // In a mirrored buffer of height 30, y becomes 30 - 1 - 0 = 29; x is unchanged.
  EXPECT_EQ(spy.calls, std::vector<std::string>{"move 5,29 0"});
  DestroyWindow(h);
  // Focus is shared by the whole thread, so it is given up before the next test.
  SetFocus(nullptr);
}

TEST_F(CIWndTest, FocusFrameOnlyWhenTheWindowDrawsIt) {
  SpyWnd top;
  HWND parent = makeTop(top, 100, 60);
  HWND a = CreateWindowExW(0, u"SpyWndClass", nullptr, WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, parent, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"SpyWndClass", nullptr, WS_CHILD | WS_VISIBLE, 50, 10, 20, 20, parent, nullptr, nullptr, nullptr);
  auto* spyA = static_cast<SpyWnd*>(CIWnd::fromHandle(a));
  auto* spyB = static_cast<SpyWnd*>(CIWnd::fromHandle(b));
  // Set before the first focus change, so that b refuses the frame both when it gains and when it
  // loses the focus.
  spyB->focusFrame = false;
  HDC pdc = GetDC(parent);
  // Child a sits at (10, 10) in the parent, so this pixel is the corner of its focus frame.
  COLORREF before = GetPixel(pdc, 10, 10);

  int rects = winstub::focusRectCount();
  SetFocus(a);
  EXPECT_EQ(winstub::focusRectCount(), rects + 1);
  EXPECT_EQ(std::count(spyA->filtered.begin(), spyA->filtered.end(), WM_NCPAINT), 1);
  // A focus rectangle is drawn by XOR, so the pixel turns into its inverse, and drawing it again
  // would restore it.
  EXPECT_EQ(GetPixel(pdc, 10, 10), before ^ 0xFFFFFFu);  // the frame's corner on the parent

  SetFocus(b);  // a loses the focus (its frame query sends WM_NCPAINT, which draws nothing)
  EXPECT_EQ(winstub::focusRectCount(), rects + 1);
  EXPECT_EQ(std::count(spyB->filtered.begin(), spyB->filtered.end(), WM_NCPAINT), 0);
  SetFocus(nullptr);
  EXPECT_EQ(std::count(spyB->filtered.begin(), spyB->filtered.end(), WM_NCPAINT), 0);
  ReleaseDC(parent, pdc);
  DestroyWindow(parent);
}

// Paints a gradient into its back buffer; the pixels reach the window only through the blit.
class PaintedWnd : public CIWnd {
 public:
  int paints = 0;
  void onPaint(PAINTSTRUCT*) override {
    ++paints;
    for (int y = 0; y < backBuffer.height; ++y)
      for (int x = 0; x < backBuffer.width; ++x) {
        // Rows follow each other without a gap, width pixels apart. For 16 by 12 the largest
        // values are 150 and 110, so they fit in a byte.
        auto* px = reinterpret_cast<BYTE*>(backBuffer.bits + size_t(y) * size_t(backBuffer.width) + size_t(x));
        px[0] = BYTE(x * 10);  // red
        px[1] = BYTE(y * 10);  // green
        px[2] = 200;           // blue
      }
  }
};

TEST_F(CIWndTest, DoubleBufferedPaintBlitsTheBufferAndLeaksNoDeviceContext) {
  PaintedWnd w;
  ASSERT_TRUE(w.create(16, 12, u"painted", nullptr, WS_POPUP | WS_VISIBLE, 0, nullptr));
  UpdateWindow(w.hwnd);
  EXPECT_EQ(w.paints, 1);
  EXPECT_EQ(winstub::openWindowDCs(), dcs);
  HDC dc = GetDC(w.hwnd);
  // Column 3 and row 5 give red 30 and green 50. The corner below also catches a shifted or
  // flipped copy.
  EXPECT_EQ(GetPixel(dc, 3, 5), RGB(30, 50, 200));
  EXPECT_EQ(GetPixel(dc, 15, 11), RGB(150, 110, 200));
  RECT all{0, 0, 16, 12};
  // Without this, the next pixel check would pass on the old picture even if nothing had been
  // copied.
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));  // overwrite the window's pixels
  ReleaseDC(w.hwnd, dc);
  // A clean buffer is copied again without drawing.
  InvalidateRect(w.hwnd, nullptr, FALSE);
  UpdateWindow(w.hwnd);
  EXPECT_EQ(w.paints, 1);
  dc = GetDC(w.hwnd);
  EXPECT_EQ(GetPixel(dc, 3, 5), RGB(30, 50, 200));
  ReleaseDC(w.hwnd, dc);
  for (int i = 0; i < 5; ++i) {
    // Invalidating alone only copies the buffer; the dirty flag is what brings onPaint back. Five
    // rounds on top of the first paint make six.
    w.backBuffer.flags |= CIWnd::BackBuffer::kDirty;
    InvalidateRect(w.hwnd, nullptr, TRUE);
    UpdateWindow(w.hwnd);
  }
  EXPECT_EQ(w.paints, 6);
  EXPECT_EQ(winstub::openWindowDCs(), dcs);
}

TEST_F(CIWndTest, CreatePlacesTheClientCentredAndRefusesASecondWindow) {
  SpyWnd parentSpy;
  HWND parent = makeTop(parentSpy, 401, 131);
  CIWnd* w = new CIWnd;
  ASSERT_TRUE(w->create(100, 21, u"c", parent, WS_CAPTION, WS_EX_TOOLWINDOW, nullptr));
  HWND first = w->hwnd;
  // The object still has a window, so a second create is refused and the first handle is kept.
  EXPECT_FALSE(w->create(100, 21, u"c", parent, WS_CAPTION, 0, nullptr));
  EXPECT_EQ(w->hwnd, first);
  // Expected client origin in the parent: (401 - 100) / 2 = 150 and (131 - 21) / 2 = 55. The size
  // and the centring apply to the client area, so the caption lies outside them.
  POINT client{0, 0}, parentClient{150, 55};
  ClientToScreen(w->hwnd, &client);
  ClientToScreen(parent, &parentClient);
  EXPECT_EQ(pt(client), pt(parentClient));
  RECT rc;
  GetClientRect(w->hwnd, &rc);
  EXPECT_EQ(rc.right, 100);
  EXPECT_EQ(rc.bottom, 21);
  EXPECT_EQ(GetWindowTextLengthW(w->hwnd), 1);
  // Counted while the parent is still open, so exactly one window may disappear with the object.
  size_t count = winstub::liveWindowCount();
  delete w;  // an external object takes its window along
  EXPECT_EQ(winstub::liveWindowCount(), count - 1);
  EXPECT_FALSE(IsWindow(first));
  DestroyWindow(parent);
}

}  // namespace
