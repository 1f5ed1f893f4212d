// The operators' rollups: the pages made from the plug-in's dialogs in the Thinking Particles
// object's rollup host, Birth's curve controls bound to its tables, the Reset buttons, the group
// list and its choice, the map kept, handed over and destroyed.
#include <gtest/gtest.h>
#include <max/hold.h>
#include <max/iparamm2.h>
#include <tp/tpobject.h>
#include <windows.h>
#include <string>
#include <vector>

#include "CDiagramControl.h"
#include "PluginAttach.h"
#include "ThinkingParticleBirth.h"
#include "ThinkingParticleForce.h"
#include "ThinkingParticleSample.h"

using SOLUtils::CDiagramControl;
using SOLUtils::CIWnd;

namespace {

// Opens operator pages in a stubbed rollup host and compares the windows, the parameter blocks and
// the operators' own pointers after each step. The fixture runs the plug-in's attach step and adds
// three groups; a test then calls BeginEditParams, which gives the operator its map, and reads the
// page through that map's window. EndEditParams destroys the page when bit 0 of its second
// argument is set and otherwise leaves the map for the next operator. Curves are checked in both
// directions, from table to control after opening, update and reset, and from control to table
// after an edit.
struct Child {
  int id;
  std::u16string cls;
  std::u16string text;
  RECT rect;
};

// Callback for EnumChildWindows: l carries the address of the caller's vector, and returning TRUE
// keeps the enumeration going. The buffers start zeroed, so a window without text gives an empty
// string; longer texts are cut to 63 characters.
BOOL CALLBACK collect(HWND h, LPARAM l) {
  Child c;
  c.id = GetDlgCtrlID(h);
  char16_t buf[64] = {};
  GetClassNameW(h, buf, 64);
  c.cls = buf;
  char16_t text[64] = {};
  GetWindowTextW(h, text, 64);
  c.text = text;
  // These are screen coordinates, which is enough because expectControls only compares tops within
  // one page.
  GetWindowRect(h, &c.rect);
  reinterpret_cast<std::vector<Child>*>(l)->push_back(c);
  return TRUE;
}

std::vector<Child> childrenOf(HWND page) {
  std::vector<Child> all;
  EnumChildWindows(page, collect, reinterpret_cast<LPARAM>(&all));
  return all;
}

// The expected controls of a page, top to bottom: (id, class, text); -1 stands for a text
// nobody asks for by id.
struct Expected {
  int id;
  const char16_t* cls;
  // Null means the text is not compared, as for edit fields, spinners and diagrams.
  const char16_t* text;
};

// The i-th child must match the i-th row, so the order in which the windows are enumerated is
// fixed along with their positions.
void expectControls(HWND page, const std::vector<Expected>& want) {
  const std::vector<Child> got = childrenOf(page);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // A label without an id of its own reports 0xFFFF, the 16-bit form of -1, so the row's -1 is
    // translated before the comparison.
    const int id = want[i].id < 0 ? 0xFFFF : want[i].id;
    EXPECT_EQ(got[i].id, id) << i;
    EXPECT_EQ(got[i].cls, want[i].cls) << i;
    if (want[i].text) {
      EXPECT_EQ(got[i].text, want[i].text) << i;
    }
    if (i > 0) {
      // Equal tops pass, since an edit field and its spinner may share a line; only a step back up
      // fails.
      EXPECT_GE(got[i].rect.top, got[i - 1].rect.top) << "top to bottom at " << i;
    }
  }
}

const char16_t* const kStatic = u"STATIC";
const char16_t* const kButton = u"BUTTON";
const char16_t* const kEdit = u"CustEdit";
const char16_t* const kSpin = u"SpinnerControl";

// Part of the Birth page from the spinner rows on.
std::vector<Expected> birthControls() {
  // The list grows to 45 controls: these 10, three for each of the 7 spinner rows, 2 for Combine
  // and three for each of the 4 curve blocks.
  std::vector<Expected> w = {{-1, kStatic, u"Solvane Simulator:"},
                             {1091, u"CustButton", nullptr},
                             {-1, kStatic, u"Group"},
                             {1164, u"COMBOBOX", nullptr},
                             {1001, kButton, u"Rate (%)"},
                             {1161, kEdit, nullptr},
                             {1162, kSpin, nullptr},
                             {1002, kButton, u"Rate (max prt/s)"},
                             {1168, kEdit, nullptr},
                             {1169, kSpin, nullptr}};
  const struct {
    const char16_t* label;
    int edit, spin;
  } rows[] = {{u"Seed", 1142, 1143},          {u"Lifespan", 1144, 1145}, {u"Variation (%)", 1146, 1147},
              {u"Size", 1148, 1149},          {u"Variation (%)", 1150, 1151}, {u"Mass", 1152, 1153},
              {u"Variation (%)", 1154, 1165}};
  for (const auto& r : rows) {
    w.push_back({-1, kStatic, r.label});
    w.push_back({r.edit, kEdit, nullptr});
    w.push_back({r.spin, kSpin, nullptr});
  }
  w.push_back({-1, kStatic, u"Combine"});
  w.push_back({1163, u"COMBOBOX", nullptr});
  // Each Reset id is one above its diagram's, yet the button comes first in the list.
  const struct {
    int check;
    const char16_t* label;
    int reset, diagram;
  } blocks[] = {{1080, u"Temperature", 1156, 1155},
                {1081, u"Smoke", 1158, 1157},
                {1082, u"Speed", 1160, 1159},
                {1083, u"Fuel", 1167, 1166}};
  for (const auto& b : blocks) {
    w.push_back({b.check, kButton, b.label});
    w.push_back({b.reset, kButton, u"Reset"});
    w.push_back({b.diagram, u"DiagramControl", nullptr});
  }
  return w;
}

// Parallel to kTables: index k pairs a diagram control with the table it shows, so 1155 goes with
// kTD and 1166 with kFD. Both arrays must keep the same order.
constexpr int kDiagrams[4] = {1155, 1157, 1159, 1166};
constexpr ParamID kTables[4] = {ThinkingParticleBirth::kTD, ThinkingParticleBirth::kSD, ThinkingParticleBirth::kVD,
                                ThinkingParticleBirth::kFD};

class OperatorRollupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginAttach::run();
    fire = tp.addGroup(u"fire");
    smoke = tp.addGroup(u"smoke");
    ash = tp.addGroup(u"ash", smoke);
    // The undo list is shared between tests, and some compare it as a whole, so it is emptied
    // before and after each one.
    maxstub::clearUndo();
  }
  void TearDown() override { maxstub::clearUndo(); }

  static HWND page(IParamMap2* map) { return map ? map->GetHWnd() : nullptr; }
  // Maps the dialog item's window to its control object. The result is null when the window with
  // that id belongs to another class.
  static CDiagramControl* diagram(IParamMap2* map, int id) {
    return dynamic_cast<CDiagramControl*>(CIWnd::fromHandle(GetDlgItem(page(map), id)));
  }
  static HWND combo(IParamMap2* map) { return GetDlgItem(page(map), 1164); }
  static std::vector<std::u16string> comboTexts(HWND c) {
    std::vector<std::u16string> out;
    const int n = int(SendMessageW(c, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      char16_t t[64] = {};
      SendMessageW(c, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(t));
      out.emplace_back(t);
    }
    return out;
  }
  // The diagram control shows the table entry by entry.
  static void expectShows(CDiagramControl* d, IParamBlock2* b, ParamID table) {
    // Both checks come before the loop because it indexes the control's values by the table's
    // count. Only x and y are compared, not the points' z.
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(int(d->values.count), b->Count(table));
    for (int j = 0; j < b->Count(table); ++j) {
      EXPECT_FLOAT_EQ(d->values.items[j].x, b->GetPoint3(table, 0, j).x) << table << " " << j;
      EXPECT_FLOAT_EQ(d->values.items[j].y, b->GetPoint3(table, 0, j).y) << table << " " << j;
    }
  }

  tpstub::ThinkingParticlesObject tp;
  PGroup* fire = nullptr;
  PGroup* smoke = nullptr;
  PGroup* ash = nullptr;
};

TEST_F(OperatorRollupTest, BirthsPageHoldsItsControlsBoundCurvesTheNoticeAndTheGroups) {
  ThinkingParticleBirth op;
  op.group = smoke;
  // The test expects exactly one notice from opening the page, so anything logged while the
  // operator was set up has to go first.
  maxstub::clearNotifyLog(op);
  op.BeginEditParams(nullptr, 0, &tp);
  ASSERT_NE(op.map, nullptr);
  HWND p = page(op.map);
  ASSERT_TRUE(IsWindow(p));
  ASSERT_NE(tp.rollups(), nullptr);
  EXPECT_EQ(GetParent(p), tp.rollups()->window());
  ASSERT_EQ(tp.rollups()->pages().size(), 1u);
  EXPECT_EQ(tp.rollups()->pages()[0].title, u"SolvaneFX TP Birth");
  EXPECT_EQ(tp.rollups()->pages()[0].category, 4000);
  EXPECT_EQ(op.map->GetUserDlgProc(), &ThinkingParticleBirth::uiManager());
  expectControls(p, birthControls());
  // 108 x 605 dialog units; the diagrams 101 x 75 (6 and 13 pixels per 4 and 8 units).
  RECT r{};
  GetWindowRect(p, &r);
  // Integer arithmetic: 108 * 6 / 4 = 162 pixels wide, and 605 * 13 / 8 = 983.125, cut to 983
  // high.
  EXPECT_EQ(r.right - r.left, 108 * 6 / 4);
  EXPECT_EQ(r.bottom - r.top, 605 * 13 / 8);

  // The four diagrams are Bezier controls showing their tables, the default curves.
  for (int k = 0; k < 4; ++k) {
    CDiagramControl* d = diagram(op.map, kDiagrams[k]);
    ASSERT_NE(d, nullptr) << k;
    GetWindowRect(d->hwnd, &r);
    // 101 * 6 / 4 is 151.5 and 75 * 13 / 8 is 121.875; the expected sizes are cut to 151 and 121,
    // not rounded.
    EXPECT_EQ(r.right - r.left, 101 * 6 / 4);
    EXPECT_EQ(r.bottom - r.top, 75 * 13 / 8);
    // No style bit set is the Bezier style. It suits the nine entries of a table: three knots,
    // each with a handle before and after it.
    EXPECT_EQ(d->mode & CDiagramControl::kStyleBits, 0) << k;
    EXPECT_TRUE(IsWindowEnabled(d->hwnd)) << k;
    EXPECT_EQ(op.pblock->Count(kTables[k]), 9);
    expectShows(d, op.pblock, kTables[k]);
  }

  // The notice to the dependents.
  const std::vector<maxstub::Notification> log = maxstub::notifyLog(op);
  // A single notice covers the whole opening; filling the four curves and the group list must not
  // add another.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].changeInt.Start(), TIME_NegInfinity);
  EXPECT_EQ(log[0].changeInt.End(), TIME_PosInfinity);
  EXPECT_EQ(log[0].message, 0x10800u);
  EXPECT_NE(log[0].partID, PartID(0));
  EXPECT_EQ(log[0].sclass, SClass_ID(NOTIFY_ALL));
  EXPECT_TRUE(log[0].propagate);

  // The groups in Thinking Particles' order, each item's data its group, the own one selected.
  HWND c = combo(op.map);
  EXPECT_EQ(comboTexts(c), (std::vector<std::u16string>{u"fire", u"smoke", u"ash"}));
  const PGroup* groups[] = {fire, smoke, ash};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SendMessageW(c, CB_GETITEMDATA, WPARAM(i), 0), LRESULT(groups[i])) << i;
  // smoke is item 1 and was made the operator's group before the page opened.
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 1);

  // Bit 0 is set here, so the map pointer is cleared, the window destroyed and the host left
  // without pages.
  op.EndEditParams(nullptr, 1);
  EXPECT_EQ(op.map, nullptr);
  EXPECT_FALSE(IsWindow(p));
  EXPECT_TRUE(tp.rollups()->pages().empty());

  // Without a group the first item is selected.
  ThinkingParticleBirth other;
  other.BeginEditParams(nullptr, 0, &tp);
  EXPECT_EQ(SendMessageW(combo(other.map), CB_GETCURSEL, 0, 0), 0);
  other.EndEditParams(nullptr, 1);
}

TEST_F(OperatorRollupTest, ChoosingAGroupSetsItWithoutAnUndoRecordAndItemZeroClearsIt) {
  ThinkingParticleBirth op;
  op.BeginEditParams(nullptr, 0, &tp);
  HWND c = combo(op.map);
  // The open hold would catch any undo record that the choices made. After Accept the list of
  // names must still be empty.
  theHold.Begin();
  ASSERT_TRUE(winstub::chooseComboItem(c, 2));
  EXPECT_EQ(op.group, ash);
  ASSERT_TRUE(winstub::chooseComboItem(c, 0));
  EXPECT_EQ(op.group, nullptr) << "item 0 means no group";
  // Item 0 has already cleared the group, so it is set again; otherwise the check for an empty
  // selection would pass without any change.
  op.group = smoke;
  ASSERT_TRUE(winstub::chooseComboItem(c, -1));
  EXPECT_EQ(op.group, nullptr) << "no selection";
  theHold.Accept(u"probe");
  EXPECT_TRUE(maxstub::undoNames().empty());
  op.EndEditParams(nullptr, 1);
}

TEST_F(OperatorRollupTest, ResetPutsTheDefaultSmokeCurveBackAndFitsItsDiagram) {
  ThinkingParticleBirth op;
  op.BeginEditParams(nullptr, 0, &tp);
  CDiagramControl* d = diagram(op.map, 1157);
  ASSERT_NE(d, nullptr);
  op.pblock->SetCount(ThinkingParticleBirth::kSD, 3);
  for (int i = 0; i < 3; ++i) op.pblock->SetValue(ThinkingParticleBirth::kSD, 0, Point3(11.0f + i, 0.5f, 0), i);
  Interval valid;
  // Update copies the altered table into the control, so the reset starts from a diagram that
  // really shows three points.
  ThinkingParticleBirth::uiManager().Update(0, valid, op.map);
  ASSERT_EQ(d->values.count, 3);
  // The default curve spans x from 0.375 to 0.625, so with the axis at 10 to 20 it lies wholly
  // outside the view until the reset fits the range.
  d->setAxisRange(0, 10.0f, 20.0f, false, false);
  // Clicking the button itself covers the route from control 1158 through the page to the smoke
  // table, and not just the reset of the data.
  SendMessageW(GetDlgItem(page(op.map), 1158), BM_CLICK, 0, 0);
  // Entry i: knot j = i / 3, role r = i % 3: x = (j + 4 + (r - 1) x 0.25) x 0.1, y = 1 at j = 1.
  ASSERT_EQ(op.pblock->Count(ThinkingParticleBirth::kSD), 9);
  for (int i = 0; i < 9; ++i) {
    const int j = i / 3, role = i % 3;
    const Point3 p = op.pblock->GetPoint3(ThinkingParticleBirth::kSD, 0, i);
    EXPECT_NEAR(p.x, (j + 4 + (role - 1) * 0.25) * 0.1, 1e-6) << i;
    EXPECT_EQ(p.y, j == 1 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(p.z, 0.0f) << i;
  }
  expectShows(d, op.pblock, ThinkingParticleBirth::kSD);
  float lo = 0, hi = 0;
  d->getAxisRange(0, &lo, &hi);
  // The fitted range must take in the outermost handles, (0 + 4 - 0.25) x 0.1 = 0.375 and (2 + 4 +
  // 0.25) x 0.1 = 0.625. How much margin it adds is left open; an upper end below 10 shows that
  // the old range is gone.
  EXPECT_LE(lo, 0.375f);
  EXPECT_GE(hi, 0.625f);
  EXPECT_LT(hi, 10.0f);
  op.EndEditParams(nullptr, 1);
}

TEST_F(OperatorRollupTest, GroupNoticesRefillOnlyTheEditedOperatorsList) {
  ThinkingParticleBirth op, idle;
  op.BeginEditParams(nullptr, 0, &tp);
  HWND c = combo(op.map);
  PGroup* sparks = tp.addGroup(u"sparks");
  // idle has no page, so its notices must leave the list at 3 items although sparks already
  // exists. It still takes the new group as its own.
  idle.EnumDyn(nullptr, tpstub::kGroupsChangedCode, nullptr);
  idle.EnumDyn(nullptr, tpstub::kGroupCreatedCode, sparks);
  EXPECT_EQ(SendMessageW(c, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(idle.group, sparks);
  op.EnumDyn(nullptr, tpstub::kGroupsChangedCode, nullptr);
  // Now the edited operator gets the notice, and the list is refilled with sparks in it. op has no
  // group yet, so item 0 is selected.
  EXPECT_EQ(SendMessageW(c, CB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 0);
  // A group made for an operator without one: taken and selected.
  PGroup* embers = tp.addGroup(u"embers");
  // No groups-changed notice is sent for embers, so the creation notice alone has to refill the
  // list as well as select the new item 4.
  op.EnumDyn(nullptr, tpstub::kGroupCreatedCode, embers);
  EXPECT_EQ(op.group, embers);
  EXPECT_EQ(comboTexts(c), (std::vector<std::u16string>{u"fire", u"smoke", u"ash", u"sparks", u"embers"}));
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 4);
  op.EndEditParams(nullptr, 1);
  // The page is gone: a notice fills nothing.
  op.EnumDyn(nullptr, tpstub::kGroupsChangedCode, nullptr);
}

TEST_F(OperatorRollupTest, TheMapStaysWithoutBit0AndTheNextOperatorTakesItOver) {
  ThinkingParticleBirth first, second;
  // Moves the middle knot of second's table from (900, 1) to (850, 0.5), so that the control can
  // show which operator's block it is bound to.
  second.pblock->SetValue(ThinkingParticleBirth::kTD, 0, Point3(850, 0.5f, 0), 4);
  first.BeginEditParams(nullptr, 0, &tp);
  IParamMap2* map = first.map;
  ASSERT_NE(map, nullptr);
  HWND p = page(map);
  // With bit 0 clear, first keeps its map and the window stays open, ready for the next Birth.
  first.EndEditParams(nullptr, 0);
  EXPECT_EQ(first.map, map);
  EXPECT_TRUE(IsWindow(p));
  second.BeginEditParams(nullptr, 0, &tp);
  // The same map moves over and first's pointer is cleared, so one operator holds it at a time. If
  // both kept it, ending first later would destroy the page that second is using.
  EXPECT_EQ(second.map, map);
  EXPECT_EQ(first.map, nullptr);
  EXPECT_EQ(map->GetParamBlock(), second.pblock);
  EXPECT_EQ(tp.rollups()->pages().size(), 1u);
  EXPECT_EQ(ThinkingParticleBirth::uiManager().editing, &second);
  expectShows(diagram(map, 1155), second.pblock, ThinkingParticleBirth::kTD);
  // Edits go to the operator now shown.
  CDiagramControl* td = diagram(map, 1155);
  // The value is changed in the control before the notice goes out, because the notice is what
  // brings it into the block, under one undo entry.
  td->values.items[4].y = 0.75f;
  td->notify(CDiagramControl::kNotifyRescaleEnd, 0);
  EXPECT_EQ(maxstub::undoNames(), std::vector<MSTR>{u"Transform points"});
  EXPECT_FLOAT_EQ(second.pblock->GetPoint3(ThinkingParticleBirth::kTD, 0, 4).y, 0.75f);
  // Entry 4 of first still has the default y of 1, so the edit reached only the block now bound to
  // the map.
  EXPECT_FLOAT_EQ(first.pblock->GetPoint3(ThinkingParticleBirth::kTD, 0, 4).y, 1.0f);
  first.EndEditParams(nullptr, 1);  // holds nothing any more
  EXPECT_TRUE(IsWindow(p));
  second.EndEditParams(nullptr, 1);
  EXPECT_FALSE(IsWindow(p));
}

TEST_F(OperatorRollupTest, AnOperatorDeletedWithItsPageOpenTakesThePage) {
  // Allocated with new because DeleteThis disposes of the operator itself; op must not be used
  // after that call.
  auto* op = new ThinkingParticleBirth;
  op->BeginEditParams(nullptr, 0, &tp);
  HWND p = page(op->map);
  // Leaves the page open with the operator still holding the map, so removing it falls to the
  // deletion.
  op->EndEditParams(nullptr, 0);
  ASSERT_TRUE(IsWindow(p));
  op->DeleteThis();
  EXPECT_FALSE(IsWindow(p));
  EXPECT_TRUE(tp.rollups()->pages().empty());
  // The next operator opens a page of its own.
  ThinkingParticleBirth next;
  next.BeginEditParams(nullptr, 0, &tp);
  // A pointer left behind by the deleted operator would show up here, since an existing map is
  // handed on instead of a new one being made.
  EXPECT_NE(next.map, nullptr);
  next.EndEditParams(nullptr, 1);
}

TEST_F(OperatorRollupTest, SampleAndForcePagesHaveTheirControlsAndNoProcedure) {
  ThinkingParticleSample sample;
  sample.BeginEditParams(nullptr, 0, &tp);
  ASSERT_NE(sample.map, nullptr);
  EXPECT_EQ(sample.map->GetUserDlgProc(), nullptr);
  expectControls(page(sample.map), {{-1, kStatic, u"Solvane Simulator:"}, {1091, u"CustButton", nullptr}});
  EXPECT_EQ(tp.rollups()->pages()[0].title, u"SolvaneFX TP Sample");

  ThinkingParticleForce force;
  // Sample's page is still open. Maps are handed over between operators of one class, not between
  // classes, so the host ends up with two pages in the order they were opened.
  force.BeginEditParams(nullptr, 0, &tp);
  ASSERT_NE(force.map, nullptr);
  EXPECT_EQ(force.map->GetUserDlgProc(), nullptr);
  expectControls(page(force.map), {{-1, kStatic, u"Solvane Simulator:"},
                                   {1091, u"CustButton", nullptr},
                                   {-1, kStatic, u"Influence (%)"},
                                   {1092, kEdit, nullptr},
                                   {1093, kSpin, nullptr},
                                   {-1, kStatic, u"Infl. Variation"},
                                   {1094, kEdit, nullptr},
                                   {1095, kSpin, nullptr},
                                   {-1, kStatic, u"Seed"},
                                   {1142, kEdit, nullptr},
                                   {1143, kSpin, nullptr},
                                   {1080, kButton, u"Ignore Time Scale"},
                                   {1081, kButton, u"Affect Orientation"},
                                   {1082, kButton, u"Delete Particles Outside"}});
  ASSERT_EQ(tp.rollups()->pages().size(), 2u);
  EXPECT_EQ(tp.rollups()->pages()[1].title, u"SolvaneFX TP Force");
  RECT r{};
  GetWindowRect(page(force.map), &r);
  // 130 * 13 / 8 = 211.25, cut to 211 pixels.
  EXPECT_EQ(r.bottom - r.top, 130 * 13 / 8);
  sample.EndEditParams(nullptr, 1);
  force.EndEditParams(nullptr, 1);
  EXPECT_TRUE(tp.rollups()->pages().empty());
  // Without a rollup host there is no page.
  ThinkingParticleSample lone;
  // With a null host BeginEditParams must return without making a map, so there is nothing to end
  // afterwards.
  lone.BeginEditParams(nullptr, 0, nullptr);
  EXPECT_EQ(lone.map, nullptr);
}

}  // namespace
