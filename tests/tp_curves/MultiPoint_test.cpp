// MultiPoint played through the window stand-in's mouse and keys: click, Ctrl-click and band
// selection with their notifications and capture, the context menu, the mark size setting, the
// Alt-zoom timer, the range fields, and drags and bands that lose the capture midway.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>
#include "Log.h"
#include "MultiPoint.h"
#include "RegistryDword.h"
#include "TempDir.h"

using SOLUtils::CIWnd;
using SOLUtils::MultiPoint;
using winstub::MouseButton;

namespace {

// One WM_NOTIFY as the dialog received it: the sender's id from wParam, then the code and value
// from the record. The equality operator lets tests compare whole vectors, so a missing, extra or
// reordered notification fails too.
struct Note {
  WPARAM id;
  int32_t code;
  int64_t value;
  bool operator==(const Note& o) const { return id == o.id && code == o.code && value == o.value; }
};
// Lets gtest print notes readably when a comparison fails; it must stay in Note's namespace to be
// found.
std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << "{" << n.id << ", " << n.code << ", " << n.value << "}";
}

// Filled by dialogProc and shared by all tests. The fixture empties it after creating the dialog
// and the control; tests clear it again before a step whose notes they check alone.
std::vector<Note> g_notes;

// Copies the record's fields during the call, so no test keeps a pointer to the sender's record.
LRESULT CALLBACK dialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) {
    auto* rec = reinterpret_cast<CIWnd::NotifyRecord*>(l);
    g_notes.push_back(Note{w, rec->code, rec->value});
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// Points at fixed client positions; a point is hit within 3 pixels on each axis.
class TestPoints : public MultiPoint {
 public:
  // The index in this list is the point number that notes and entries() use. The points lie far
  // enough apart that no position hits two of them.
  std::vector<POINT> points{{10, 10}, {30, 10}, {50, 30}, {70, 50}};
  std::vector<int> commands;
  struct Wheel {
    POINT at;
    int delta;
  };
  std::vector<Wheel> wheel;
  HMENU menuGiven = nullptr;
  int itemsWhenGiven = -1;
  float range[4] = {0, 0, 0, 0};

  // Returns the first point hit, or -1 for none. For example (31, 8) is 1 and 2 pixels away from
  // point 1 at (30, 10), so it returns 1.
  int32_t hitTest(POINT p) override {
    for (size_t i = 0; i < points.size(); ++i)
      if (std::abs(p.x - points[i].x) <= 3 && std::abs(p.y - points[i].y) <= 3) return int32_t(i);
    return -1;
  }
  int32_t pointCount() override { return int32_t(points.size()); }
  // Hands back the client position unchanged. The index is not checked, so it must lie in 0 to
  // pointCount() - 1.
  POINT pointToScreen(int32_t i) override { return points[size_t(i)]; }
  // Counts the items before appending its own, so itemsWhenGiven tells how much of the menu was
  // already built when the subclass got it.
  void addMenuItems(HMENU menu) override {
    menuGiven = menu;
    itemsWhenGiven = GetMenuItemCount(menu);
    AppendMenuW(menu, MF_STRING, 0xF100, u"Smooth");
  }
  // The range array holds low and high in pairs: axis 0 reads elements 0 and 1, axis 1 reads
  // elements 2 and 3.
  void getAxisRange(int axis, float* lo, float* hi) override {
    *lo = range[axis * 2];
    *hi = range[axis * 2 + 1];
  }
  // Records the id, then passes it on, because the base class carries out commands such as the
  // mark size one.
  void onCommand(int id) override {
    commands.push_back(id);
    MultiPoint::onCommand(id);
  }
  // Only records the call, so the Alt-zoom test can count ticks without the points or ranges
  // changing.
  void onMouseWheel(POINT p, DWORD, int delta) override { wheel.push_back({p, delta}); }

  // The raw selection value of each point: 0 is unselected, 1 selected, and 2 inside a band that
  // is still being dragged. The 2s become 1s when the band ends.
  std::vector<int32_t> entries() {
    std::vector<int32_t> e;
    for (int32_t i = 0; i < pointCount(); ++i) e.push_back(isSelected(i));
    return e;
  }
};
// The factory given to registerWindowClass. Tests never delete the object; they only destroy its
// window.
CIWnd* makeTestPoints() { return new TestPoints; }

// The control's child id, which comes back as the id in its notifications.
constexpr int kId = 1201;
// The key where the control looks for its mark size; its last part is the window class name
// registered in SetUp.
const char kKey[] = "software\\orvantis\\MP\\TestMultiPoint";

class MultiPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static initializer, so both classes are registered once per process: registering a name a
    // second time would fail, and later tests reuse the first result.
    static bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = dialogProc;
      wc.lpszClassName = u"MultiPointDialog";
      return RegisterClassW(&wc) != 0 &&
             CIWnd::registerWindowClass(nullptr, u"TestMultiPoint", makeTestPoints, nullptr);
    }();
    ASSERT_TRUE(registered);
    winstub::resetInput();
    winstub::clearRegistry();
    winstub::clearMenuChoices();
    // Both baselines are taken before the dialog exists, so TearDown can demand that everything
    // created since then is gone.
    windows = winstub::liveWindowCount();
    timers = winstub::activeTimerCount();
    dialog = CreateWindowExW(0, u"MultiPointDialog", nullptr, WS_POPUP | WS_VISIBLE, 40, 30, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    g_notes.clear();
  }
  void TearDown() override {
    // The hook goes first: it may point to a local of the finished test, and the destroying and
    // dispatching below must not run it.
    winstub::setIdleHook(nullptr);
    winstub::denyMachineRegistryWrites(false);
    // A test may already have destroyed the dialog itself, as the capture test does.
    if (IsWindow(dialog)) DestroyWindow(dialog);
    // Messages still queued are delivered before the counts below are compared.
    winstub::dispatchQueuedMessages();
    winstub::useFakeClock(false);
    winstub::resetInput();
    EXPECT_EQ(winstub::liveWindowCount(), windows);
    EXPECT_EQ(winstub::activeTimerCount(), timers);
  }
  // A 100 x 80 control in the dialog.
  TestPoints* makeControl() {
    // For a child window the menu argument carries the control id. The member hwnd is overwritten,
    // so a test that makes a second control destroys the first one beforehand.
    hwnd = CreateWindowExW(0, u"TestMultiPoint", nullptr, WS_CHILD | WS_VISIBLE, 20, 10, 100, 80, dialog,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(kId)), nullptr, nullptr);
    auto* c = static_cast<TestPoints*>(CIWnd::fromHandle(hwnd));
    // Starts each test with nothing selected; notes sent up to here are then dropped.
    if (c) c->clearSelection();
    g_notes.clear();
    return c;
  }
  // Ctrl is set before the press and cleared after the release, so both see the same state. Ctrl
  // is up afterwards whatever it was before the call.
  void click(POINT p, bool ctrl = false) {
    winstub::setKeyState(VK_CONTROL, ctrl);
    winstub::mouseDown(hwnd, MouseButton::Left, p);
    winstub::mouseUp(hwnd, MouseButton::Left, p);
    winstub::setKeyState(VK_CONTROL, false);
  }
  // A note from the control under test. Code 11 reports a new hot point (-1 for none), 1 the start
  // of a drag and 2 its end, the last two with the dragged point's index.
  static Note note(int32_t code, int64_t value) { return Note{WPARAM(kId), code, value}; }

  HWND dialog = nullptr, hwnd = nullptr;
  size_t windows = 0, timers = 0;
};

using Notes = std::vector<Note>;
using Entries = std::vector<int32_t>;

TEST_F(MultiPointTest, ClickDragsAPointAndHoldsTheCaptureUntilTheButtonUp) {
  TestPoints* c = makeControl();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->isDoubleBuffered());
  EXPECT_TRUE(c->drawsFocusFrame());
  EXPECT_EQ(c->notifier, c);

  winstub::mouseDown(hwnd, MouseButton::Left, POINT{31, 8});
  // The hot point is reported before the drag starts.
  EXPECT_EQ(g_notes, (Notes{note(11, 1), note(1, 1)}));
  EXPECT_EQ(GetCapture(), hwnd);
  EXPECT_EQ(c->entries(), (Entries{0, 1, 0, 0}));
  EXPECT_EQ(c->state, MultiPoint::kDrag);
  // Point 1 is at (30, 10) and the press at (31, 8), which gives 30 - 31 = -1 and 10 - 8 = 2.
  EXPECT_EQ(c->anchor.x, -1);  // the point minus the mouse
  EXPECT_EQ(c->anchor.y, 2);
  // As a band from (31, 8) this move would have enclosed point 2 at (50, 30) and set its entry to
  // 2.
  winstub::mouseMove(hwnd, POINT{60, 60});
  EXPECT_EQ(c->entries(), (Entries{0, 1, 0, 0}));  // a drag is no band
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{60, 60});
  EXPECT_EQ(g_notes, (Notes{note(11, 1), note(1, 1), note(2, 1)}));
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(c->state, 0);

  // Points 1 and 3 selected; a plain click on 3 drags both.
  click(POINT{70, 50}, true);
  g_notes.clear();
  click(POINT{70, 50});
  EXPECT_EQ(c->entries(), (Entries{0, 1, 0, 1}));
  // No code 11 here: the Ctrl-click before had already made point 3 the hot point.
  EXPECT_EQ(g_notes, (Notes{note(1, 3), note(2, 3)}));
  // An unselected point becomes the only one.
  click(POINT{10, 10});
  EXPECT_EQ(c->entries(), (Entries{1, 0, 0, 0}));
  EXPECT_EQ(c->hotPoint, 0);
}

TEST_F(MultiPointTest, ABandRebuildsTheSelectionOnEveryMoveAndKeepsItOnTheButtonUp) {
  TestPoints* c = makeControl();
  ASSERT_NE(c, nullptr);
  // Gives the band an old selection to clear and a hot point to lose.
  click(POINT{70, 50});
  g_notes.clear();

  winstub::mouseDown(hwnd, MouseButton::Left, POINT{5, 5});
  EXPECT_EQ(g_notes, (Notes{note(11, -1)}));
  EXPECT_EQ(c->state, MultiPoint::kBand);
  EXPECT_EQ(GetCapture(), hwnd);
  EXPECT_EQ(c->entries(), (Entries{0, 0, 0, 0}));  // without Ctrl
  // x in [5, 50), y in [5, 30): the point at the larger corner is outside.
  winstub::mouseMove(hwnd, POINT{50, 30});
  EXPECT_EQ(c->entries(), (Entries{2, 2, 0, 0}));
  // The rectangle is measured again from the press at (5, 5), so point 2 now falls inside, while
  // point 3 sits on the excluded corner.
  winstub::mouseMove(hwnd, POINT{70, 50});
  EXPECT_EQ(c->entries(), (Entries{2, 2, 2, 0}));
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{70, 50});
  EXPECT_EQ(c->entries(), (Entries{1, 1, 1, 0}));
  EXPECT_EQ(c->state, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(g_notes, (Notes{note(11, -1)}));  // a band sends no drag end

  // A band from the larger corner: x in [30, 60), y in [10, 40); the point at the smaller
  // corner is inside.
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{60, 40});
  // The corners are put in order first, so dragging up and left works like dragging down and
  // right.
  winstub::mouseMove(hwnd, POINT{30, 10});
  EXPECT_EQ(c->entries(), (Entries{0, 2, 2, 0}));
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{30, 10});

  // With Ctrl the old selection lasts until the first move.
  winstub::setKeyState(VK_CONTROL, true);
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{90, 70});
  EXPECT_EQ(c->entries(), (Entries{0, 1, 1, 0}));
  // The band covers x in [65, 90) and y in [45, 70), which holds point 3 alone. Ctrl does not add
  // to the old selection: points 1 and 2 drop out.
  winstub::mouseMove(hwnd, POINT{65, 45});
  EXPECT_EQ(c->entries(), (Entries{0, 0, 0, 2}));
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{65, 45});
  EXPECT_EQ(c->entries(), (Entries{0, 0, 0, 1}));
  // No move: the old selection survives the band.
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{90, 70});
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{90, 70});
  EXPECT_EQ(c->entries(), (Entries{0, 0, 0, 1}));
}

TEST_F(MultiPointTest, CtrlClickTogglesAPointAndDeselectingClearsTheHotPoint) {
  TestPoints* c = makeControl();
  ASSERT_NE(c, nullptr);
  click(POINT{30, 10});
  g_notes.clear();
  // Point 1 is selected and hot, so this toggles it off and leaves no hot point.
  click(POINT{30, 10}, true);
  EXPECT_EQ(c->entries(), (Entries{0, 0, 0, 0}));
  EXPECT_EQ(c->hotPoint, -1);
  EXPECT_EQ(g_notes, (Notes{note(11, -1)}));  // no drag
  EXPECT_EQ(GetCapture(), nullptr);

  g_notes.clear();
  click(POINT{50, 30}, true);
  click(POINT{10, 10}, true);
  EXPECT_EQ(c->entries(), (Entries{1, 0, 1, 0}));
  EXPECT_EQ(c->hotPoint, 0);
  // Ctrl-clicks that select a point report the hot point but start no drag either.
  EXPECT_EQ(g_notes, (Notes{note(11, 2), note(11, 0)}));
}

TEST_F(MultiPointTest, TheContextMenuItemsTheirStatesAndTheChosenCommand) {
  TestPoints* c = makeControl();
  ASSERT_NE(c, nullptr);
  const UINT gray = MF_GRAYED;
  // The rows run in order on one control and build on each other: the selection grows from none to
  // point 1, then 1 and 2, then all four. Delete is gray with nothing to delete and also when all
  // points are selected; Edit needs exactly one selected point.
  struct {
    const char* name;
    std::function<void()> setUp;
    POINT at;
    UINT deleteState, editState;
  } rows[] = {
      {"nothing", [] {}, {90, 70}, gray, gray},
      {"hot point only", [] {}, {30, 10}, 0, gray},
      {"one selected", [&] { click(POINT{30, 10}); }, {90, 70}, 0, 0},
      {"two selected", [&] { click(POINT{50, 30}, true); }, {90, 70}, 0, gray},
      {"all selected", [&] {
         click(POINT{10, 10}, true);
         click(POINT{70, 50}, true);
       }, {70, 50}, gray, gray},
  };
  // Position 3 is the separator, with id 0 and no text. The last entry is the one
  // TestPoints::addMenuItems appends.
  const std::vector<UINT_PTR> ids{0xF004, 0xF000, 0xF003, 0, 0xF001, 0xF002, 0xF006, 0xF005, 0xF007, 0xF100};
  const std::vector<std::u16string> texts{u"Add Mark",          u"Delete Selected", u"Edit Mark...",
                                          u"",                  u"Fit in View",     u"Clear All Marks",
                                          u"Load from File...", u"Save to File...", u"Mark size...",
                                          u"Smooth"};
  // The menu opens in screen coordinates while the rows give client ones; this origin converts
  // between them.
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  for (auto& r : rows) {
    r.setUp();
    c->menuGiven = nullptr;
    c->commands.clear();
    // Queued before the click because the menu runs while the mouse message is handled. Fit in
    // View is enabled in every row, so each row can choose it.
    winstub::queueMenuChoice(0xF001);
    winstub::mouseDown(hwnd, MouseButton::Right, r.at);
    winstub::mouseUp(hwnd, MouseButton::Right, r.at);
    winstub::MenuRun run = winstub::lastMenuRun();
    ASSERT_EQ(run.items.size(), ids.size()) << r.name;
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(run.items[i].id, ids[i]) << r.name << " " << i;
      EXPECT_EQ(run.items[i].text, texts[i]) << r.name << " " << i;
      EXPECT_EQ(run.items[i].flags & MF_SEPARATOR, i == 3 ? UINT(MF_SEPARATOR) : 0u) << r.name << " " << i;
    }
    EXPECT_EQ(run.items[1].flags & MF_GRAYED, r.deleteState) << r.name;
    EXPECT_EQ(run.items[2].flags & MF_GRAYED, r.editState) << r.name;
    // Skips the separator, the two items whose state depends on the row, and the subclass's own
    // item.
    for (size_t i : {0, 4, 5, 6, 7, 8}) EXPECT_EQ(run.items[i].flags & MF_GRAYED, 0u) << r.name << " " << i;
    EXPECT_NE(c->menuGiven, nullptr) << r.name;
    // Eight commands and the separator, before the subclass adds a tenth item.
    EXPECT_EQ(c->itemsWhenGiven, 9) << r.name;
    EXPECT_EQ(run.position.x, origin.x + r.at.x) << r.name;
    EXPECT_EQ(run.position.y, origin.y + r.at.y) << r.name;
    EXPECT_EQ(c->rememberedPos.x, r.at.x) << r.name;
    EXPECT_EQ(c->rememberedPos.y, r.at.y) << r.name;
    EXPECT_EQ(c->commands, std::vector<int>{0xF001}) << r.name;
    // A right click on empty space sets the hot point to -1; on a point it sets that point without
    // selecting it.
    EXPECT_EQ(c->hotPoint, c->hitTest(r.at)) << r.name;
  }
  EXPECT_EQ(winstub::liveMenuCount(), 0u);
  // The right click reports the hot point it changes.
  g_notes.clear();
  // The last row left point 3 hot, so a right click on point 0 is a change and gives one note.
  winstub::mouseDown(hwnd, MouseButton::Right, POINT{10, 10});
  winstub::mouseUp(hwnd, MouseButton::Right, POINT{10, 10});
  EXPECT_EQ(g_notes, (Notes{note(11, 0)}));
  EXPECT_EQ(GetCapture(), nullptr);
}

// Plays the text window of "Mark size...": the hook records the prefilled text, types, then
// presses Enter.
struct MarkSizeInput {
  // The text found in the field at the latest run, before anything is typed.
  std::u16string prefilled;
  int runs = 0;
  // Installs the hook and returns; the typing happens later, when the text window is waiting for
  // input. This object must outlive the hook, which holds a pointer to it, while the text is
  // copied into the hook.
  void play(const char16_t* typed) {
    std::u16string text(typed);
    winstub::setIdleHook([this, text] {
      // The hook can also run while the focus is elsewhere, so it waits until the edit field with
      // id 0xFE has it.
      if (!GetFocus() || GetDlgCtrlID(GetFocus()) != 0xFE) return;
      WCHAR buf[64] = {0};
      GetWindowTextW(GetFocus(), buf, 64);
      prefilled = buf;
      ++runs;
      // Three backspaces are enough for the longest text prefilled here, "100".
      winstub::typeText(u"\b\b\b");
      winstub::typeText(text.c_str());
      winstub::keyDown(VK_RETURN);
    });
  }
};

TEST_F(MultiPointTest, MarkSizeFromTheRegistryAndFromTheTextWindow) {
  // A log file of its own lets the test compare the whole content later.
  std::string log = soltest::makeTempDir("mp") + "/mp.log";
  setLogFilePath(log.c_str(), 1);
  {
    TestPoints* c = makeControl();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->markSize, 9u);  // no value
    DestroyWindow(hwnd);
  }
  // Written before the control exists, because the value is read when a control is created. 500 is
  // above the limit and is read as 100.
  SOLUtils::writeRegistryDword(kKey, "Mark size", 500);
  TestPoints* c = makeControl();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->markSize, 100u);
  // The living control does not pick this up; it takes a new one to read 12.
  SOLUtils::writeRegistryDword(kKey, "Mark size", 12);
  DestroyWindow(hwnd);
  c = makeControl();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->markSize, 12u);

  // Through the menu: 250 is stored as 100.
  MarkSizeInput input;
  input.play(u"250");
  // Paints what is pending, and the next line clears the dirty flag, so both repaint checks below
  // can only be met by the new mark size.
  UpdateWindow(hwnd);
  c->backBuffer.flags &= ~CIWnd::BackBuffer::kDirty;
  winstub::queueMenuChoice(0xF007);
  winstub::mouseDown(hwnd, MouseButton::Right, POINT{90, 70});
  winstub::mouseUp(hwnd, MouseButton::Right, POINT{90, 70});
  EXPECT_EQ(input.runs, 1);
  EXPECT_EQ(input.prefilled, u"12");
  EXPECT_EQ(c->markSize, 100u);
  EXPECT_EQ(SOLUtils::readRegistryDword(kKey, "Mark size", 0), 100u);
  EXPECT_TRUE(winstub::needsPaint(hwnd));
  EXPECT_TRUE(c->backBuffer.flags & CIWnd::BackBuffer::kDirty);

  // Not a number: logged as an error, nothing changes.
  input.play(u"abc");
  // Sent directly, without the menu, the command still reaches onCommand.
  SendMessageW(hwnd, WM_COMMAND, 0xF007, 0);
  EXPECT_EQ(input.runs, 2);
  EXPECT_EQ(input.prefilled, u"100");
  EXPECT_EQ(c->markSize, 100u);
  EXPECT_EQ(SOLUtils::readRegistryDword(kKey, "Mark size", 0), 100u);
  // The whole file is compared, so the earlier sizes, including the limited ones, must have logged
  // nothing.
  EXPECT_EQ(soltest::readFile(log), "[ERROR] Invalid input\n");

  // A registry that refuses the write: the size holds for this window only.
  winstub::denyMachineRegistryWrites(true);
  input.play(u"20");
  SendMessageW(hwnd, WM_COMMAND, 0xF007, 0);
  EXPECT_EQ(c->markSize, 20u);
  winstub::denyMachineRegistryWrites(false);
  EXPECT_EQ(SOLUtils::readRegistryDword(kKey, "Mark size", 0), 100u);

  // Other commands are the subclass's.
  winstub::setIdleHook(nullptr);
  SendMessageW(hwnd, WM_COMMAND, 0xF003, 0);
  EXPECT_EQ(input.runs, 3);
  // One 0xF007 came through the menu and two as messages; all are recorded on the same path.
  EXPECT_EQ(c->commands, (std::vector<int>{0xF007, 0xF007, 0xF007, 0xF003}));
}

TEST_F(MultiPointTest, AltZoomTicksTheWheelAtThePressUntilTheButtonOrAltIsReleased) {
  // Timers now follow the test's clock, so the number of ticks is exact and needs no waiting.
  winstub::useFakeClock(true, 1000);
  TestPoints* c = makeControl();
  ASSERT_NE(c, nullptr);
  // One tick takes 20 ms: tick(3) moves the clock by 60 ms, and dispatching then delivers the
  // three timer calls.
  auto tick = [](int n) {
    winstub::advanceFakeClock(ULONGLONG(20 * n));
    winstub::dispatchQueuedMessages();
  };
  // Compares every recorded call with the same position and delta, so the list must be cleared
  // before either changes. n is the total since the last clear, not the count of new calls.
  auto expectWheel = [&](size_t n, POINT at, int delta) {
    ASSERT_EQ(c->wheel.size(), n);
    for (auto& w : c->wheel) {
      EXPECT_EQ(w.at.x, at.x);
      EXPECT_EQ(w.at.y, at.y);
      EXPECT_EQ(w.delta, delta);
    }
  };
  winstub::setKeyState(VK_MENU, true);
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{30, 10});  // on a point: swallowed all the same
  EXPECT_TRUE(g_notes.empty());
  EXPECT_EQ(c->hotPoint, -1);
  EXPECT_EQ(c->state, MultiPoint::kAltZoom);
  EXPECT_EQ(GetCapture(), hwnd);
  // Counted against the baseline from SetUp, so timers that existed before do not matter.
  EXPECT_EQ(winstub::activeTimerCount(), timers + 1);
  tick(3);
  expectWheel(3, POINT{30, 10}, 1);
  winstub::mouseMove(hwnd, POINT{80, 60});
  tick(2);
  expectWheel(5, POINT{30, 10}, 1);  // the press position, not the cursor's
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{80, 60});
  EXPECT_EQ(c->state, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(winstub::activeTimerCount(), timers);
  // Time goes on after the release, but the count must stay at 5.
  tick(5);
  expectWheel(5, POINT{30, 10}, 1);

  // Right button on a bottom-up buffer: -1 at the flipped position; Alt released stops it.
  c->wheel.clear();
  c->backBuffer.flags |= CIWnd::BackBuffer::kMirrorY;
  winstub::mouseDown(hwnd, MouseButton::Right, POINT{40, 20});
  tick(4);
  // In a control 80 pixels high, row 20 counted from the top is row 80 - 1 - 20 = 59 from the
  // bottom.
  expectWheel(4, POINT{40, 80 - 1 - 20}, -1);
  // This key up reaches the window as a message, so the zoom ends at once, with the right button
  // still down.
  winstub::keyUp(VK_MENU, hwnd);
  EXPECT_EQ(c->state, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(winstub::activeTimerCount(), timers);
  tick(3);
  expectWheel(4, POINT{40, 59}, -1);
  winstub::mouseUp(hwnd, MouseButton::Right, POINT{40, 20});

  // A left double click with Alt starts it too; Alt released between ticks stops it at the next.
  c->wheel.clear();
  winstub::setKeyState(VK_MENU, true);
  // A message sent by hand does not change the button state, so the button is marked as down
  // separately.
  winstub::setKeyState(VK_LBUTTON, true);
  SendMessageW(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 10));
  EXPECT_EQ(c->state, MultiPoint::kAltZoom);
  EXPECT_EQ(GetCapture(), hwnd);
  // Only the key state changes and no message is sent, so the control notices at its next tick,
  // which stops the timer without a wheel call.
  winstub::setKeyState(VK_MENU, false);
  tick(3);
  EXPECT_TRUE(c->wheel.empty());
  EXPECT_EQ(c->state, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(winstub::activeTimerCount(), timers);
  EXPECT_TRUE(g_notes.empty());
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{10, 10});
}

TEST_F(MultiPointTest, RangeFieldsShowTheAxisRangesAndSkipIdsOfZero) {
  TestPoints* c = makeControl();
  ASSERT_NE(c, nullptr);
  HWND fields[5];
  // The first field really has id 0, so an update that looked up an unset id would overwrite it.
  const int ids[5] = {0, 301, 302, 303, 304};
  for (int i = 0; i < 5; ++i)
    fields[i] = CreateWindowExW(0, WC_EDITW, u"keep", WS_CHILD, 0, 100 + 20 * i, 80, 18, dialog,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(ids[i])), nullptr, nullptr);
  auto text = [](HWND h) {
    WCHAR buf[64] = {0};
    GetWindowTextW(h, buf, 64);
    return std::u16string(buf);
  };
  // The four ids stand for low and high of axis 0, then low and high of axis 1. The second is 0,
  // so 2.25 is shown nowhere and field 302 keeps its text.
  c->range[0] = -0.333f;
  c->range[1] = 2.25f;
  c->range[2] = 1234.5678f;
  c->range[3] = 7.0f;
  c->rangeFieldIds[0] = 301;
  c->rangeFieldIds[1] = 0;
  c->rangeFieldIds[2] = 303;
  c->rangeFieldIds[3] = 304;
  c->updateRangeFields();
  EXPECT_EQ(text(fields[0]), u"keep");  // id 0
  EXPECT_EQ(text(fields[1]), u"-0.33");
  EXPECT_EQ(text(fields[2]), u"keep");
  // Two decimals, rounded: 1234.5678 becomes 1234.57.
  EXPECT_EQ(text(fields[3]), u"1234.57");
  EXPECT_EQ(text(fields[4]), u"7.00");
}

TEST_F(MultiPointTest, LosingTheCaptureEndsADragOrABandOnce) {
  TestPoints* c = makeControl();
  ASSERT_NE(c, nullptr);
  // A top-level window rather than a child of the dialog, so it outlives the dialog and must be
  // destroyed at the end of the test.
  HWND other = CreateWindowExW(0, WC_STATICW, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  // Counts the drag ends among the notes received since the last clear.
  auto ends = [] {
    int n = 0;
    for (auto& n2 : g_notes) n += n2.code == 2;
    return n;
  };

  // A normal button up: one drag end.
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{50, 30});
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{50, 30});
  EXPECT_EQ(ends(), 1);

  // Another window takes the mouse during a drag.
  g_notes.clear();
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{70, 50});
  // Taking the capture notifies the control inside this call, so the drag has ended before the
  // next line runs.
  SetCapture(other);
  EXPECT_EQ(g_notes, (Notes{note(11, 3), note(1, 3), note(2, 3)}));
  EXPECT_EQ(c->state, 0);
  ReleaseCapture();
  // The late button up finds no drag to finish and must not send a second end.
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{70, 50});
  EXPECT_EQ(ends(), 1);

  // Nobody has the mouse after a band is cut off: its points stay selected.
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{5, 5});
  // The band covers x in [5, 40) and y in [5, 20), which holds points 0 and 1.
  winstub::mouseMove(hwnd, POINT{40, 20});
  ReleaseCapture();
  EXPECT_EQ(c->state, 0);
  EXPECT_EQ(c->entries(), (Entries{1, 1, 0, 0}));
  // If the band were still alive, this move would enclose all four points.
  winstub::mouseMove(hwnd, POINT{90, 70});
  EXPECT_EQ(c->entries(), (Entries{1, 1, 0, 0}));
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{90, 70});
  EXPECT_EQ(c->entries(), (Entries{1, 1, 0, 0}));

  // An Alt-zoom that loses the mouse stops its timer.
  winstub::setKeyState(VK_MENU, true);
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{5, 5});
  ASSERT_EQ(c->state, MultiPoint::kAltZoom);
  // The control must stop its timer without releasing the capture, which already belongs to the
  // other window.
  SetCapture(other);
  EXPECT_EQ(c->state, 0);
  EXPECT_EQ(winstub::activeTimerCount(), timers);
  EXPECT_EQ(GetCapture(), other);  // the new owner keeps it
  ReleaseCapture();
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{5, 5});
  winstub::setKeyState(VK_MENU, false);

  // The dialog closes during a drag: the drag end comes before the windows go.
  g_notes.clear();
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{10, 10});
  // Destroying the dialog takes the control with it. The drag end has to be sent while dialogProc
  // can still receive it, or the count below would be 0.
  DestroyWindow(dialog);
  EXPECT_EQ(ends(), 1);
  EXPECT_EQ(GetCapture(), nullptr);
  // Without this, TearDown would count one window too many.
  DestroyWindow(other);
}

}  // namespace
