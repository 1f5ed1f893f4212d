// The dialog manager of the curve controls: finding the controls of a dialog, loading them from
// their table parameters, and the parameter edits and named undo steps that scripted edits of
// the controls make, down to a dialog closed in the middle of a drag.
#include <gtest/gtest.h>
#include <max/hold.h>
#include <max/iparamb2.h>
#include <windows.h>
#include <memory>
#include <string>
#include <vector>
#include "CDiagramControl.h"
#include "DGManager.h"
#include "DiagramControlFactory.h"

using SOLUtils::CDiagramControl;
using SOLUtils::CIWnd;
using SOLUtils::DGManager;
using SOLUtils::MultiPoint;
using winstub::MouseButton;

namespace {

// The fixture creates kA, kB and kC as curve controls and kButton as an ordinary push button,
// which the manager must leave out when it searches the dialog.
constexpr int kA = 1001, kB = 1002, kC = 1003, kButton = 1004;
// Parameters: A's Point3 table; B's x, y and int tables; B's point pair.
constexpr ParamID kATable = 0, kBx = 1, kBy = 2, kBInts = 3, kPairX = 4, kPairY = 5;
// The fixture fills A's table at time 0, while the manager loads and edits at this time, so reads
// at kNow also show that values written at 0 still hold later.
constexpr TimeValue kNow = 160;

class TestManager final : public DGManager {
 public:
  // Each call gives control id, first table parameter, first parameter of the point pair (-1 for
  // none) and whether x and y lie in separate tables. C gets no call on purpose, so its parameter
  // stays -1 and the tests can check an unbound control.
  void bindControls(IParamMap2*) override {
    ++binds;
    setControlParam(kA, kATable, -1, 0);
    setControlParam(kB, kBx, kPairX, 1);
  }
  int binds = 0;
};

// Both pointers stay null until SetUp has created the children, so nothing sent while the windows
// are being built reaches the manager.
TestManager* g_manager = nullptr;
IParamMap2* g_map = nullptr;

std::vector<WPARAM> g_notifiers;  // the control id of every WM_NOTIFY the dialog got

// Stands in for the host's dialog procedure. It records each WM_NOTIFY before the null check and
// forwards just three messages; WM_INITDIALOG is not among them, because the tests hand it to the
// manager themselves.
LRESULT CALLBACK dialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) g_notifiers.push_back(w);
  if (g_manager && (m == WM_NOTIFY || m == WM_DESTROY || m == WM_PAINT))
    g_manager->DlgProc(kNow, g_map, h, m, w, l);
  if (m == WM_NOTIFY) return 0;
  return DefWindowProcW(h, m, w, l);
}

struct V {
  float x, y;
};

// The windows that got WM_NCPAINT with wParam 1, through a subclass of the controls.
std::vector<HWND> g_framed;
// Holds a single procedure, the one read from the last control subclassed. That is enough because
// the controls share one window class; controls of different classes would each need their own.
WNDPROC g_controlProc = nullptr;
LRESULT CALLBACK framedProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCPAINT && w == 1) g_framed.push_back(h);
  return CallWindowProcW(g_controlProc, h, m, w, l);
}

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Joins the undo step names in order with a bar after each, so one comparison checks number, order
// and wording: two steps read "first|second|", and no steps give an empty string.
MSTR names() {
  MSTR all;
  for (const MSTR& n : maxstub::undoNames()) all += n + u"|";
  return all;
}

class DGManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static initialiser runs once per process. RegisterClassW fails for a name that is
    // already registered, so registering in each SetUp would break every test after the first.
    static bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = dialogProc;
      wc.lpszClassName = u"DGManagerTestDialog";
      return RegisterClassW(&wc) != 0 &&
             CIWnd::registerWindowClass(nullptr, u"DiagramControl", createDiagramControl, nullptr);
    }();
    ASSERT_TRUE(registered);
    winstub::resetInput();
    maxstub::clearUndo();
    block.addParam(u"a", TYPE_POINT3_TAB, {});
    block.addParam(u"bx", TYPE_FLOAT_TAB, {0.1, 0.5, 0.9});
    block.addParam(u"by", TYPE_FLOAT_TAB, {0.2, 0.6, 0.4});
    block.addParam(u"bi", TYPE_INT_TAB, {3, 3, 3});
    block.addParam(u"px", TYPE_FLOAT, {0.0});
    block.addParam(u"py", TYPE_FLOAT, {0.0});
    // Six points make two Bezier knots, each stored as in-handle, knot, out-handle. The knots are
    // therefore indexes 1 and 4, at x 0.3 and 0.6, with handles 0.1 to either side.
    const std::vector<V> a = {{0.2f, 0.5f}, {0.3f, 0.5f}, {0.4f, 0.5f}, {0.5f, 0.5f}, {0.6f, 0.5f}, {0.7f, 0.5f}};
    block.SetCount(kATable, int(a.size()));
    for (size_t i = 0; i < a.size(); ++i) block.SetValue(kATable, 0, Point3(a[i].x, a[i].y, 0.0f), int(i));
    dialog = CreateWindowExW(0, u"DGManagerTestDialog", nullptr, WS_POPUP | WS_VISIBLE, 40, 30, 400, 200, nullptr,
                             nullptr, nullptr, nullptr);
    map = std::make_unique<maxstub::ParamMap>(&block, dialog);
    a_ = child(u"DiagramControl", kA, 0, 10);
    b_ = child(u"DiagramControl", kB, CDiagramControl::kSplineMode, 130);
    c_ = child(u"DiagramControl", kC, 0, 250);
    CreateWindowExW(0, u"BUTTON", u"ok", WS_CHILD | WS_VISIBLE, 10, 150, 40, 20, dialog,
                    reinterpret_cast<HMENU>(static_cast<intptr_t>(kButton)), nullptr, nullptr);
    g_manager = &manager;
    g_map = map.get();
  }
  void TearDown() override {
    // Runs while g_manager is still set, so WM_DESTROY reaches the manager and it can end its
    // work. The check covers the test that has already destroyed the dialog.
    if (IsWindow(dialog)) DestroyWindow(dialog);
    winstub::dispatchQueuedMessages();
    g_manager = nullptr;
    g_map = nullptr;
    maxstub::clearUndo();
    winstub::resetInput();
  }
  // The style argument carries the control's own mode bits next to the window styles, which is how
  // B becomes a spline control. The result is null if the window is not a diagram control. The
  // size of 106 x 86 leaves a client of 100 x 80, so in a unit view one pixel is 0.01 in x and
  // 0.0125 in y.
  CDiagramControl* child(const char16_t* cls, int id, DWORD style, int x) {
    HWND h = CreateWindowExW(0, cls, nullptr, WS_CHILD | WS_VISIBLE | style, x, 10, 106, 86, dialog,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    auto* c = dynamic_cast<CDiagramControl*>(CIWnd::fromHandle(h));
    if (c) c->markSize = 9;
    return c;
  }
  // Opens in the order the manager needs: WM_INITDIALOG finds and binds the controls, then the
  // first Update loads and fits them. Tests that look at the state between the two call DlgProc
  // alone.
  void open() {
    manager.DlgProc(kNow, map.get(), dialog, WM_INITDIALOG, 0, 0);
    Interval valid;
    manager.Update(kNow, valid, map.get());
  }
  void update() {
    Interval valid;
    manager.Update(kNow, valid, map.get());
  }
  // A view of 0 to 1 on both axes, so that points sit at known pixels.
  static void unitView(CDiagramControl* c) {
    c->origin[0] = 0.0f;
    c->extent[0] = 1.0f;
    c->origin[1] = 0.0f;
    c->extent[1] = 1.0f;
    // The view fields were written directly, so the curve's positions are stale until this call.
    // With false the values stay and the curve is recomputed from them; without it pointToScreen
    // would give pixels of the old view.
    c->syncCurve(false);
  }
  void expectTableIsA(int from, int to) {
    for (int j = from; j < to; ++j) {
      const Point3 p = block.GetPoint3(kATable, kNow, j);
      EXPECT_FLOAT_EQ(p.x, a_->values.items[j].x) << j;
      EXPECT_FLOAT_EQ(p.y, a_->values.items[j].y) << j;
    }
  }

  // Declared before the map, which is built with its address, so that it is destroyed after the
  // map. The manager comes last and goes first.
  maxstub::ParamBlock block;
  std::unique_ptr<maxstub::ParamMap> map;
  TestManager manager;
  HWND dialog = nullptr;
  CDiagramControl* a_ = nullptr;
  CDiagramControl* b_ = nullptr;
  CDiagramControl* c_ = nullptr;
};

TEST_F(DGManagerTest, OpeningFindsTheCurveControlsOnlyAndBindsThem) {
  ASSERT_TRUE(a_ && b_ && c_);
  manager.DlgProc(kNow, map.get(), dialog, WM_INITDIALOG, 0, 0);
  // Binding alone loads nothing: the flag stays set until the first Update clears it.
  EXPECT_NE(manager.flags & DGManager::kFirstUpdatePending, 0);
  ASSERT_EQ(manager.controls.Count(), 3);
  EXPECT_EQ(manager.binds, 1);
  EXPECT_EQ(manager.findControl(kButton), -1);
  EXPECT_EQ(manager.getControl(kButton), nullptr);
  EXPECT_EQ(manager.getControl(kA), a_);
  const DGManager::CONTROL& a = manager.controls[manager.findControl(kA)];
  EXPECT_EQ(a.window, a_);
  EXPECT_EQ(a.hwnd, a_->hwnd);
  EXPECT_EQ(a.param, kATable);
  EXPECT_EQ(a.pointParam, -1);
  EXPECT_EQ(a.separate, 0);
  const DGManager::CONTROL& b = manager.controls[manager.findControl(kB)];
  EXPECT_EQ(b.param, kBx);
  EXPECT_EQ(b.pointParam, kPairX);
  EXPECT_NE(b.separate, 0);
  const DGManager::CONTROL& c = manager.controls[manager.findControl(kC)];
  EXPECT_EQ(c.param, -1);
  EXPECT_EQ(c.pointParam, -1);
  // A link slot holds the id of another control; 0 means no link.
  EXPECT_EQ(c.linked[0], 0);
  try {
    (void)manager.controls[3];
    FAIL() << "no exception";
  } catch (const MaxSDK::Util::TabOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "Invalid index passed into a Max SDK Tab::operator[]");
  }
}

TEST_F(DGManagerTest, FirstUpdateLoadsAndFitsLaterOnesOnlyLoad) {
  open();
  EXPECT_EQ(manager.flags & DGManager::kFirstUpdatePending, 0);
  ASSERT_EQ(a_->values.count, 6);
  expectTableIsA(0, 6);
  ASSERT_EQ(b_->values.count, 3);
  const float bx[] = {0.1f, 0.5f, 0.9f}, by[] = {0.2f, 0.6f, 0.4f};
  for (int j = 0; j < 3; ++j) {
    EXPECT_FLOAT_EQ(b_->values.items[j].x, bx[j]);
    EXPECT_FLOAT_EQ(b_->values.items[j].y, by[j]);
  }
  // Fitted: the view no longer shows 1 to 2 and holds the points.
  float lo = 0, hi = 0;
  a_->getAxisRange(0, &lo, &hi);
  EXPECT_LE(lo, 0.2f);
  EXPECT_GE(hi, 0.7f);
  EXPECT_LT(hi, 2.0f);
  // Collinear, opposite handles: both knots smooth.
  EXPECT_EQ(a_->bezier.points.items[1].flags & 1u, 1u);
  EXPECT_EQ(a_->bezier.points.items[4].flags & 1u, 1u);
  EXPECT_TRUE(IsWindowEnabled(a_->hwnd));
  EXPECT_TRUE(IsWindowEnabled(b_->hwnd));
  EXPECT_FALSE(IsWindowEnabled(c_->hwnd));
  // No hot point yet: the pair is disabled.
  EXPECT_TRUE(map->wasTold(kPairX));
  EXPECT_FALSE(map->isEnabled(kPairX));
  EXPECT_FALSE(map->isEnabled(kPairY));
  // A later update loads the table at that time but keeps the view.
  unitView(a_);
  block.SetValue(kATable, kNow, Point3(0.35f, 0.8f, 0.0f), 1);
  // Set directly, without a notification, so it must be the next Update that enables the pair.
  b_->hotPoint = 1;
  update();
  a_->getAxisRange(0, &lo, &hi);
  EXPECT_FLOAT_EQ(lo, 0.0f);
  EXPECT_FLOAT_EQ(hi, 1.0f);
  EXPECT_FLOAT_EQ(a_->values.items[1].x, 0.35f);
  EXPECT_FLOAT_EQ(a_->values.items[1].y, 0.8f);
  EXPECT_TRUE(map->isEnabled(kPairX));
  EXPECT_TRUE(map->isEnabled(kPairY));
  // The unbound control ignores notifications.
  c_->notify(CDiagramControl::kNotifyCurveReplaced, 1);
  // On a bound control this would open a hold. C has no parameter, so neither a hold nor an undo
  // step may appear.
  c_->notify(MultiPoint::kNotifyDragBegin, 0);
  EXPECT_FALSE(theHold.Holding());
  EXPECT_TRUE(maxstub::undoNames().empty());
}

TEST_F(DGManagerTest, KnotDragIsOneUndoStepThatUndoRestores) {
  open();
  unitView(a_);
  const POINT knot = a_->pointToScreen(1);
  winstub::mouseDown(a_->hwnd, MouseButton::Left, knot);
  RECT clip{}, window{};
  GetClipCursor(&clip);
  GetWindowRect(a_->hwnd, &window);
  EXPECT_TRUE(sameRect(clip, window));
  // Screen y counts downward, so this moves the knot right and up by 0.1 each, from (0.3, 0.5) to
  // about (0.4, 0.6). The second move goes on to about (0.42, 0.625), short of the next handle at
  // x 0.5 that would stop it.
  winstub::mouseMove(a_->hwnd, POINT{knot.x + 10, knot.y - 8});
  winstub::mouseMove(a_->hwnd, POINT{knot.x + 12, knot.y - 10});
  winstub::mouseUp(a_->hwnd, MouseButton::Left, POINT{knot.x + 12, knot.y - 10});
  EXPECT_FALSE(theHold.Holding());
  // Two moves wrote the table, yet there is one name: the hold spans the whole drag.
  EXPECT_EQ(names(), u"Diagram: drag|");
  ASSERT_GT(a_->values.items[1].x, 0.35f);
  expectTableIsA(0, 6);
  const V moved{a_->values.items[1].x, a_->values.items[1].y};
  GetClipCursor(&clip);
  EXPECT_FALSE(sameRect(clip, window));
  ASSERT_TRUE(maxstub::undo());
  EXPECT_FLOAT_EQ(block.GetPoint3(kATable, kNow, 1).x, 0.3f);
  EXPECT_FLOAT_EQ(block.GetPoint3(kATable, kNow, 1).y, 0.5f);
  // Point 0 is the knot's in-handle, which moved along with it, so undo has to bring back the
  // handle too.
  EXPECT_FLOAT_EQ(block.GetPoint3(kATable, kNow, 0).x, 0.2f);
  // Undo changes only the parameter block; the control shows the old point again after an update.
  update();
  EXPECT_FLOAT_EQ(a_->values.items[1].x, 0.3f);
  EXPECT_FLOAT_EQ(a_->values.items[1].y, 0.5f);
  ASSERT_TRUE(maxstub::redo());
  EXPECT_FLOAT_EQ(block.GetPoint3(kATable, kNow, 1).x, moved.x);
}

TEST_F(DGManagerTest, AddingAndDeletingPointsEditTheTablesInOneStepEach) {
  open();
  unitView(a_);
  unitView(b_);
  // Between the knots of A, and after B's last key.
  a_->addPoint(POINT{45, 40}, true);
  EXPECT_EQ(names(), u"Diagram: add point|");
  ASSERT_EQ(a_->values.count, 9);
  // A Bezier knot brings its two handles, so the count goes from 6 to 9. A spline key is one
  // point, so B below goes from 3 to 4.
  EXPECT_EQ(block.Count(kATable), 9);
  expectTableIsA(0, 9);
  b_->addPoint(POINT{60, 20}, false);
  EXPECT_EQ(names(), u"Diagram: add point|Diagram: add point|");
  ASSERT_EQ(b_->values.count, 4);
  // B's three tables are read by the same index, so an added key must lengthen all of them.
  for (ParamID id : {kBx, kBy, kBInts}) EXPECT_EQ(block.Count(id), 4) << id;
  for (int j = 0; j < 4; ++j) {
    EXPECT_FLOAT_EQ(block.GetFloat(kBx, kNow, j), b_->values.items[j].x) << j;
    EXPECT_FLOAT_EQ(block.GetFloat(kBy, kNow, j), b_->values.items[j].y) << j;
    EXPECT_EQ(block.GetInt(kBInts, kNow, j), 3) << j;
  }
  // Two knots of A selected and deleted.
  maxstub::clearUndo();
  a_->clearSelection();
  // The selection is marked by point index, and 1 and 4 are knots. Deleting them takes their
  // handles too: 9 - 2 x 3 leaves 3 points.
  a_->selection.items[1] = 1;
  a_->selection.items[4] = 1;
  a_->deleteSelected();
  EXPECT_EQ(names(), u"Diagram: Delete|");
  EXPECT_EQ(block.Count(kATable), 3);
  ASSERT_TRUE(maxstub::undo());
  EXPECT_EQ(block.Count(kATable), 9);
}

TEST_F(DGManagerTest, WholeCurveAndNumericEditsNameTheirSteps) {
  open();
  // The pair starts non-zero so that its reset by the whole-curve edit can be seen.
  block.SetValue(kPairX, kNow, 0.5f);
  block.SetValue(kPairY, kNow, 0.25f);
  b_->values.items[0] = {0.15f, 0.3f};
  b_->notify(CDiagramControl::kNotifyCurveReplaced, 1);
  EXPECT_FLOAT_EQ(block.GetFloat(kBx, 0, 0), 0.15f);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairX, kNow), 0.0f);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairY, kNow), 0.0f);
  // The same notification names its step by the value: 1 gives "Load points", 0 gives "Clear
  // points".
  b_->notify(CDiagramControl::kNotifyCurveReplaced, 0);
  a_->notify(CDiagramControl::kNotifyRescaleEnd, 0);
  // The pair follows the hot point, so point 2 must be hot for its new coordinates to arrive there
  // as well as in the tables.
  b_->hotPoint = 2;
  b_->values.items[2] = {0.8f, 0.7f};
  b_->notify(CDiagramControl::kNotifyPointEdited, 2);
  EXPECT_EQ(names(), u"Load points|Clear points|Transform points|Diagram: numeric edit|");
  EXPECT_FLOAT_EQ(block.GetFloat(kBx, kNow, 2), 0.8f);
  EXPECT_FLOAT_EQ(block.GetFloat(kBy, kNow, 2), 0.7f);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairX, kNow), 0.8f);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairY, kNow), 0.7f);
}

TEST_F(DGManagerTest, HotPointGoesToThePairWithoutAnEdit) {
  open();
  b_->hotPoint = 1;
  b_->notify(MultiPoint::kNotifyHotChanged, 1);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairX, kNow), 0.5f);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairY, kNow), 0.6f);
  // With no hot point the pair has nothing to show and goes to zero.
  b_->hotPoint = -1;
  b_->notify(MultiPoint::kNotifyHotChanged, -1);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairX, kNow), 0.0f);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairY, kNow), 0.0f);
  EXPECT_EQ(manager.flags & DGManager::kWriting, 0);
  EXPECT_TRUE(maxstub::undoNames().empty());
  // The tables are untouched.
  EXPECT_FLOAT_EQ(block.GetFloat(kBx, kNow, 1), 0.5f);
}

TEST_F(DGManagerTest, ViewChangeCarriesTheXRangeToLinkedControls) {
  open();
  manager.controls[manager.findControl(kA)].linked[0] = kC;
  unitView(a_);
  a_->origin[0] = 0.25f;
  a_->extent[0] = 0.5f;
  g_notifiers.clear();
  a_->notify(CDiagramControl::kNotifyViewChanged, 1 | 4);
  // Only A has notified the dialog. C's range was changed without a notification of its own, so
  // linked controls cannot set each other off in a loop.
  EXPECT_EQ(g_notifiers, (std::vector<WPARAM>{WPARAM(kA)}));
  float lo = 0, hi = 0;
  c_->getAxisRange(0, &lo, &hi);
  EXPECT_FLOAT_EQ(lo, 0.25f);
  EXPECT_FLOAT_EQ(hi, 0.75f);
  EXPECT_TRUE(maxstub::undoNames().empty());
}

TEST_F(DGManagerTest, PaintRedrawsEveryControlsFrame) {
  open();
  g_framed.clear();
  for (CDiagramControl* c : {a_, b_, c_})
    g_controlProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(c->hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(framedProc)));
  manager.DlgProc(kNow, map.get(), dialog, WM_PAINT, 0, 0);
  // The frames are redrawn once each, in the order in which the children were created.
  EXPECT_EQ(g_framed, (std::vector<HWND>{a_->hwnd, b_->hwnd, c_->hwnd}));
}

TEST_F(DGManagerTest, ClosingTheDialogInADragFreesTheCursorAndAcceptsTheHold) {
  open();
  // A drag whose end never reaches the dialog: the control holds no capture to lose.
  a_->values.items[1] = {0.35f, 0.6f};
  a_->notify(MultiPoint::kNotifyDragBegin, 1);
  a_->notify(CDiagramControl::kNotifyPointMoved, 1);
  ASSERT_TRUE(theHold.Holding());
  // The dialog procedure passes WM_DESTROY on to the manager, which has to close the open hold and
  // release the cursor here, since no drag end will follow.
  DestroyWindow(dialog);
  winstub::dispatchQueuedMessages();
  EXPECT_FALSE(theHold.Holding());
  RECT clip{}, desktop{};
  GetClipCursor(&clip);
  GetWindowRect(GetDesktopWindow(), &desktop);
  EXPECT_TRUE(sameRect(clip, desktop));
  // The named step and the kept value 0.35 show that the hold was accepted; a cancelled one would
  // have put back 0.3 and left no name.
  EXPECT_EQ(names(), u"Diagram: drag|");
  EXPECT_FLOAT_EQ(block.GetPoint3(kATable, kNow, 1).x, 0.35f);
}

}  // namespace
