// The dialog manager on a rollup page made from a dialog template: the "DiagramControl" children
// the template names, their binding and first load through the map, a drag, a .dgm load and
// "Clear All Marks" through the context menu, linked controls with and without rebuild, and the
// map destroyed in the middle of a drag.
#include <gtest/gtest.h>
#include <max/hold.h>
#include <max/iparamb2.h>
#include <max/iparamm2.h>
#include <max/maxapi.h>
#include <windows.h>
#include <commdlg.h>
#include <string>
#include <vector>
#include "CDiagramControl.h"
#include "DGManager.h"
#include "DiagramControlFactory.h"
#include "DialogTemplate.h"
#include "TempDir.h"

using SOLUtils::CDiagramControl;
using SOLUtils::CIWnd;
using SOLUtils::DGManager;
using SOLUtils::MultiPoint;
using testing_dialog::Control;
using winstub::MouseButton;

namespace {

const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(uintptr_t(0x7300));
constexpr WORD kDialog = 2001;
constexpr int kA = 1001, kB = 1002, kC = 1003, kButton = 1004;
constexpr ParamID kATable = 0, kBx = 1, kBy = 2, kBInts = 3, kPairX = 4, kPairY = 5;
constexpr TimeValue kNow = 320;

// A: Bezier, Point3 table; B: spline, separate tables and the point pair; C: unbound.
class PageManager final : public DGManager {
 public:
  explicit PageManager(bool* gone) : gone(gone) {}
  ~PageManager() override { *gone = true; }
  void bindControls(IParamMap2*) override {
    setControlParam(kA, kATable, -1, 0);
    setControlParam(kB, kBx, kPairX, 1);
  }
  bool* gone;
};

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

MSTR names() {
  MSTR all;
  for (const MSTR& n : maxstub::undoNames()) all += n + u"|";
  return all;
}

// A view of 0 to 1 on both axes, with the curve following the values.
void unitView(CDiagramControl* c) {
  c->origin[0] = 0.0f;
  c->extent[0] = 1.0f;
  c->origin[1] = 0.0f;
  c->extent[1] = 1.0f;
  c->syncCurve(false);
}

class DGManagerPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CIWnd::registerWindowClass(nullptr, u"DiagramControl", createDiagramControl, nullptr));
    const auto t = testing_dialog::buildTemplate(
        WS_CHILD | WS_VISIBLE, 250, 70,
        {Control{u"DiagramControl", 0, kA, WS_VISIBLE, 2, 2, 70, 52, u""},
         Control{u"DiagramControl", 0, kB, WS_VISIBLE | CDiagramControl::kSplineMode, 82, 2, 70, 52, u""},
         Control{u"DiagramControl", 0, kC, WS_VISIBLE, 162, 2, 70, 52, u""},
         Control{u"", 0x0080, kButton, WS_VISIBLE, 2, 58, 40, 10, u"Reset"}},
        u"MS Shell Dlg");
    winstub::addDialogTemplate(kModule, kDialog, t.data(), t.size());
    winstub::resetInput();
    maxstub::clearUndo();
    maxstub::setTime(kNow);
    block.addParam(u"a", TYPE_POINT3_TAB, {});
    block.addParam(u"bx", TYPE_FLOAT_TAB, {0.1, 0.5, 0.9});
    block.addParam(u"by", TYPE_FLOAT_TAB, {0.2, 0.6, 0.4});
    block.addParam(u"bi", TYPE_INT_TAB, {3, 3, 3});
    block.addParam(u"px", TYPE_FLOAT, {0.0});
    block.addParam(u"py", TYPE_FLOAT, {0.0});
    const float ax[] = {0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
    block.SetCount(kATable, 6);
    for (int i = 0; i < 6; ++i) block.SetValue(kATable, 0, Point3(ax[i], 0.5f, 0.0f), i);
    manager = new PageManager(&managerGone);
    map = CreateRParamMap2(0, &block, &host, kModule, MAKEINTRESOURCEW(kDialog), u"Curves", 0, manager, 4000);
    ASSERT_NE(map, nullptr);
    a_ = control(kA);
    b_ = control(kB);
    c_ = control(kC);
    ASSERT_TRUE(a_ && b_ && c_);
  }
  void TearDown() override {
    if (map) DestroyRParamMap2(map);
    winstub::dispatchQueuedMessages();
    winstub::removeDialogTemplates(kModule);
    maxstub::clearUndo();
    maxstub::setTime(0);
    winstub::resetInput();
  }
  CDiagramControl* control(int id) {
    auto* c = dynamic_cast<CDiagramControl*>(CIWnd::fromHandle(GetDlgItem(map->GetHWnd(), id)));
    if (c) c->markSize = 9;
    return c;
  }
  void update() {
    Interval valid;
    manager->Update(kNow, valid, map);
  }
  void expectTableIsA() {
    ASSERT_EQ(block.Count(kATable), int(a_->values.count));
    for (int j = 0; j < int(a_->values.count); ++j) {
      const Point3 p = block.GetPoint3(kATable, kNow, j);
      EXPECT_FLOAT_EQ(p.x, a_->values.items[j].x) << j;
      EXPECT_FLOAT_EQ(p.y, a_->values.items[j].y) << j;
    }
  }

  maxstub::RendParams host;
  maxstub::ParamBlock block;
  PageManager* manager = nullptr;
  bool managerGone = false;
  IParamMap2* map = nullptr;
  CDiagramControl* a_ = nullptr;
  CDiagramControl* b_ = nullptr;
  CDiagramControl* c_ = nullptr;
};

TEST_F(DGManagerPageTest, TheTemplatesDiagramControlsAreFoundBoundLoadedAndEdited) {
  // The template's style low word made B a spline control.
  EXPECT_FALSE(a_->isSplineMode());
  EXPECT_TRUE(b_->isSplineMode());
  ASSERT_EQ(manager->controls.Count(), 3);
  EXPECT_EQ(manager->findControl(kButton), -1);
  EXPECT_EQ(manager->controls[0].hwnd, a_->hwnd);
  EXPECT_EQ(manager->controls[manager->findControl(kB)].separate, 1);
  // The map's first update loaded and fitted the bound controls and disabled C.
  EXPECT_EQ(manager->flags & DGManager::kFirstUpdatePending, 0);
  expectTableIsA();
  ASSERT_EQ(b_->values.count, 3);
  EXPECT_FLOAT_EQ(b_->values.items[2].x, 0.9f);
  EXPECT_FLOAT_EQ(b_->values.items[2].y, 0.4f);
  float lo = 0, hi = 0;
  a_->getAxisRange(0, &lo, &hi);
  EXPECT_LE(lo, 0.2f);
  EXPECT_GE(hi, 0.7f);
  EXPECT_LT(hi, 2.0f);
  EXPECT_TRUE(IsWindowEnabled(a_->hwnd));
  EXPECT_FALSE(IsWindowEnabled(c_->hwnd));

  // A scripted knot drag reaches the manager through the page.
  unitView(a_);
  const POINT knot = a_->pointToScreen(1);
  winstub::mouseDown(a_->hwnd, MouseButton::Left, knot);
  winstub::mouseMove(a_->hwnd, POINT{knot.x + 10, knot.y - 8});
  winstub::mouseUp(a_->hwnd, MouseButton::Left, POINT{knot.x + 10, knot.y - 8});
  EXPECT_EQ(names(), u"Diagram: drag|");
  ASSERT_GT(a_->values.items[1].x, 0.32f);
  expectTableIsA();

  DestroyRParamMap2(map);
  map = nullptr;
  EXPECT_TRUE(managerGone);
  EXPECT_TRUE(host.pages().empty());
}

TEST_F(DGManagerPageTest, DestroyingTheMapInADragFreesTheCursorAndAcceptsTheHold) {
  // A drag whose end never comes: the control holds no capture whose loss would end it.
  a_->values.items[1] = {0.35f, 0.6f};
  a_->notify(MultiPoint::kNotifyDragBegin, 1);
  a_->notify(CDiagramControl::kNotifyPointMoved, 1);
  ASSERT_TRUE(theHold.Holding());
  RECT clip{}, window{}, desktop{};
  GetClipCursor(&clip);
  GetWindowRect(a_->hwnd, &window);
  ASSERT_TRUE(sameRect(clip, window));
  DestroyRParamMap2(map);
  map = nullptr;
  winstub::dispatchQueuedMessages();
  EXPECT_TRUE(managerGone);
  EXPECT_FALSE(theHold.Holding());
  GetClipCursor(&clip);
  GetWindowRect(GetDesktopWindow(), &desktop);
  EXPECT_TRUE(sameRect(clip, desktop));
  EXPECT_EQ(names(), u"Diagram: drag|");
  EXPECT_FLOAT_EQ(block.GetPoint3(kATable, kNow, 1).x, 0.35f);
  EXPECT_FLOAT_EQ(block.GetPoint3(kATable, kNow, 1).y, 0.6f);
}

TEST_F(DGManagerPageTest, LoadFromFileAndClearAllMarksThroughTheMenu) {
  // A file of nine points, written by A itself; the next update puts A back to its table.
  const std::vector<std::pair<float, float>> saved = {{0.1f, 0.2f}, {0.2f, 0.4f}, {0.3f, 0.6f},
                                                      {0.4f, 0.1f}, {0.5f, 0.3f}, {0.6f, 0.5f},
                                                      {0.7f, 0.9f}, {0.8f, 0.7f}, {0.9f, 0.8f}};
  a_->setPointCount(9);
  for (int j = 0; j < 9; ++j) a_->setPointValue(j, saved[size_t(j)].first, saved[size_t(j)].second, false);
  a_->refresh(false);
  const std::string path = soltest::makeTempDir("dgmpage") + "/nine.dgm";
  ASSERT_TRUE(a_->saveToFile(std::u16string(path.begin(), path.end()).c_str()));
  update();
  ASSERT_EQ(a_->values.count, 6);
  ASSERT_TRUE(maxstub::undoNames().empty());

  winstub::queueFileDialogPath(std::u16string(path.begin(), path.end()));
  winstub::queueMenuChoice(MultiPoint::kCmdLoadFromFile);
  winstub::mouseDown(a_->hwnd, MouseButton::Right, POINT{3, 3});
  winstub::mouseUp(a_->hwnd, MouseButton::Right, POINT{3, 3});
  EXPECT_EQ(names(), u"Load points|");
  ASSERT_EQ(block.Count(kATable), 9);
  for (int j = 0; j < 9; ++j) {
    EXPECT_NEAR(block.GetPoint3(kATable, 0, j).x, saved[size_t(j)].first, 1e-5) << j;
    EXPECT_NEAR(block.GetPoint3(kATable, 0, j).y, saved[size_t(j)].second, 1e-5) << j;
  }

  // B's marks cleared: the two default keys, ints 3, and the pair zeroed.
  block.SetValue(kPairX, kNow, 0.5f);
  block.SetValue(kPairY, kNow, 0.25f);
  maxstub::clearUndo();
  winstub::queueMenuChoice(MultiPoint::kCmdClearAll);
  winstub::mouseDown(b_->hwnd, MouseButton::Right, POINT{3, 3});
  winstub::mouseUp(b_->hwnd, MouseButton::Right, POINT{3, 3});
  EXPECT_EQ(names(), u"Clear points|");
  for (ParamID id : {kBx, kBy, kBInts}) ASSERT_EQ(block.Count(id), 2) << id;
  EXPECT_FLOAT_EQ(block.GetFloat(kBx, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(block.GetFloat(kBx, 0, 1), 2.0f);
  EXPECT_FLOAT_EQ(block.GetFloat(kBy, 0, 0), 0.5f);
  EXPECT_FLOAT_EQ(block.GetFloat(kBy, 0, 1), 0.5f);
  EXPECT_EQ(block.GetInt(kBInts, 0, 0), 3);
  EXPECT_EQ(block.GetInt(kBInts, 0, 1), 3);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairX, kNow), 0.0f);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairY, kNow), 0.0f);
  ASSERT_TRUE(maxstub::undo());
  EXPECT_EQ(block.Count(kBx), 3);
  EXPECT_FLOAT_EQ(block.GetFloat(kPairX, kNow), 0.5f);
}

TEST_F(DGManagerPageTest, LinkedControlsTakeTheXRangeRebuiltOnlyWithBit4) {
  manager->controls[manager->findControl(kA)].linked[0] = kC;
  unitView(a_);
  a_->origin[0] = 0.25f;
  a_->extent[0] = 0.5f;
  // C's points at unit x 0.2 and 0.6 in a 0 to 1 view.
  auto resetC = [&] {
    c_->setPointCount(3);
    c_->setPointValue(0, 0.2f, 0.5f, false);
    c_->setPointValue(1, 0.4f, 0.5f, false);
    c_->setPointValue(2, 0.6f, 0.5f, false);
    unitView(c_);
  };
  struct Case {
    int64_t value;
    float valueX0, unitX0;  // C's first value and its curve position after the change
  };
  // Without rebuild the values stay and the curve moves: (0.2 - 0.25) / 0.5. With it the curve
  // stays and the values follow: 0.25 + 0.2 x 0.5.
  for (const Case& k : {Case{1, 0.2f, -0.1f}, Case{1 | 4, 0.35f, 0.2f}}) {
    resetC();
    a_->notify(CDiagramControl::kNotifyViewChanged, k.value);
    float lo = 0, hi = 0;
    c_->getAxisRange(0, &lo, &hi);
    EXPECT_FLOAT_EQ(lo, 0.25f) << k.value;
    EXPECT_FLOAT_EQ(hi, 0.75f) << k.value;
    EXPECT_NEAR(c_->values.items[0].x, k.valueX0, 1e-6) << k.value;
    EXPECT_NEAR(c_->bezier.points.items[0].x, k.unitX0, 1e-6) << k.value;
  }
  EXPECT_TRUE(maxstub::undoNames().empty());
}

}  // namespace
