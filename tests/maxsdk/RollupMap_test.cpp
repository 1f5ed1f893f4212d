// Rollup maps: the page made from a module's dialog template in a host, the procedure's
// messages in order with the host's time, a parameter's controls enabled, a new block shown,
// and the page and procedure gone with the map.
#include <gtest/gtest.h>
#include <max/iparamb2.h>
#include <max/iparamm2.h>
#include <max/maxapi.h>
#include <string>
#include <vector>
#include "DialogTemplate.h"

using testing_dialog::Control;

namespace {

// A made-up handle that serves as the key under which the templates are registered and looked up.
const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(uintptr_t(0x7100));
constexpr WORD kPage = 1508, kSmallPage = 1507;
constexpr int kCheck = 1080, kEdit = 1161, kSpinner = 1162, kButton = 1091;

// Records what reaches it, with the map's block at each Update.
class Recorder final : public ParamMap2UserDlgProc {
 public:
  // The log belongs to the fixture and outlives the recorder, so the entry made while the recorder
  // is being deleted can still be read.
  explicit Recorder(std::vector<std::string>* log) : log(log) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM, LPARAM) override {
    if (msg == WM_INITDIALOG || msg == WM_DESTROY) {
      log->push_back((msg == WM_INITDIALOG ? "init " : "destroy ") + std::to_string(t));
      // The map has to know its window already during WM_INITDIALOG and still during WM_DESTROY.
      EXPECT_EQ(map->GetHWnd(), hWnd);
    }
    return 0;
  }
  // The map ends its procedure through this call, so a recorder handed to a map must come from new
  // and must not be used after the map is destroyed. The entry is written first because the log
  // pointer goes with the object.
  void DeleteThis() override {
    log->push_back("delete");
    delete this;
  }
  int Update(TimeValue t, Interval&, IParamMap2* map) override {
    log->push_back("update " + std::to_string(t));
    blocks.push_back(map->GetParamBlock());
    return 0;
  }
  std::vector<std::string>* log;
  std::vector<IParamBlock2*> blocks;
};

class RollupMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ids have to match those in desc below, since that is how a parameter finds its controls.
    // The edit and the spinner carry the same class value as the check box; the tests ask only
    // whether they exist and are enabled.
    const auto page = testing_dialog::buildTemplate(
        WS_CHILD | WS_VISIBLE, 108, 60,
        {Control{u"", 0x0082, 1, WS_VISIBLE, 4, 4, 100, 8, u"Solvane Simulator:"},
         Control{u"", 0x0080, kButton, WS_VISIBLE, 4, 14, 100, 12, u"None"},
         Control{u"", 0x0080, kCheck, WS_VISIBLE | BS_AUTOCHECKBOX, 4, 28, 100, 10, u"Temperature"},
         Control{u"", 0x0080, kEdit, WS_VISIBLE, 4, 40, 40, 10, u""},
         Control{u"", 0x0080, kSpinner, WS_VISIBLE, 46, 40, 8, 10, u""}},
        u"MS Shell Dlg");
    winstub::addDialogTemplate(kModule, kPage, page.data(), page.size());
    const auto small = testing_dialog::buildTemplate(WS_CHILD | WS_VISIBLE, 108, 29, {}, u"MS Shell Dlg");
    winstub::addDialogTemplate(kModule, kSmallPage, small.data(), small.size());
    // A time other than 0 shows in the log strings that the procedure gets the host's time.
    maxstub::setTime(480);
  }
  void TearDown() override {
    // Templates and time are held outside the fixture and would otherwise carry over into the next
    // test.
    winstub::removeDialogTemplates(kModule);
    maxstub::setTime(0);
  }

  // The parameters cover three cases for Enable: number 0 has one control, number 1 has two and
  // number 2 has none.
  ParamBlockDesc2 desc{1, u"block", 0, nullptr, 0, 0, kPage, nullptr,
                       {ParamDef(0, u"useT", TYPE_BOOL).withUI(TYPE_SINGLECHECKBOX, {kCheck}),
                        ParamDef(1, u"rate", TYPE_FLOAT).withUI(TYPE_SPINNER, {kEdit, kSpinner}, EDITTYPE_FLOAT),
                        ParamDef(2, u"curve", TYPE_POINT3_TAB)}};
  // Both blocks keep to the one descriptor, which is declared before them and so is destroyed
  // after them.
  maxstub::ParamBlock block{&desc};
  maxstub::ParamBlock other{&desc};
  std::vector<std::string> log;
};

TEST_F(RollupMapTest, PageFromTheTemplateGetsInitThenUpdateAndGoesWithTheMap) {
  maxstub::RendParams host;
  const size_t before = winstub::liveWindowCount();
  auto* proc = new Recorder(&log);
  IParamMap2* map = CreateRParamMap2(0, &block, &host, kModule, MAKEINTRESOURCEW(kPage), u"Birth", 0, proc, 4000);
  ASSERT_NE(map, nullptr);
  // Both calls happen inside CreateRParamMap2, with the dialog initialised before the first
  // Update, so a procedure can rely on its controls when it is asked to update.
  EXPECT_EQ(log, (std::vector<std::string>{"init 480", "update 480"}));
  EXPECT_EQ(proc->blocks, std::vector<IParamBlock2*>{&block});
  // The handle is kept apart because map may not be asked for it once it is destroyed.
  HWND page = map->GetHWnd();
  ASSERT_TRUE(IsWindow(page));
  EXPECT_EQ(GetParent(page), host.window());
  EXPECT_TRUE(IsWindowVisible(page));
  for (int id : {1, kButton, kCheck, kEdit, kSpinner}) EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
  ASSERT_EQ(host.pages().size(), 1u);
  EXPECT_EQ(host.pages()[0].title, u"Birth");
  EXPECT_EQ(host.pages()[0].category, 4000);
  EXPECT_EQ(map->GetParamBlock(), &block);

  // Enable reaches every control of the parameter, and only those.
  map->Enable(1, FALSE);
  // Parameter 1 owns the edit and the spinner, so both go grey together while the check box of
  // parameter 0 stays enabled.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, kEdit)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, kSpinner)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, kCheck)));
  map->Enable(1, TRUE);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, kSpinner)));
  map->Enable(2, FALSE);  // no controls: nothing
  map->Enable(0, FALSE);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, kCheck)));

  // Another block is shown at once.
  maxstub::setTime(640);
  // Changing the block runs Update inside the call, at the time just set; no second init is
  // logged.
  map->SetParamBlock(&other);
  EXPECT_EQ(map->GetParamBlock(), &other);
  EXPECT_EQ(log.back(), "update 640");
  EXPECT_EQ(proc->blocks.back(), &other);

  DestroyRParamMap2(map);
  // The window is destroyed before the procedure is deleted, so the procedure still receives
  // WM_DESTROY.
  EXPECT_EQ(log, (std::vector<std::string>{"init 480", "update 480", "update 640", "destroy 640", "delete"}));
  EXPECT_FALSE(IsWindow(page));
  EXPECT_TRUE(host.pages().empty());
  EXPECT_EQ(winstub::liveWindowCount(), before);
  // Null is accepted and does nothing.
  DestroyRParamMap2(nullptr);
}

TEST_F(RollupMapTest, PagesStackAndAMissingTemplateMakesNoMap) {
  maxstub::RendParams host;
  const size_t before = winstub::liveWindowCount();
  // The procedure argument is left out here, as a map works without one.
  IParamMap2* first = CreateRParamMap2(0, &block, &host, kModule, MAKEINTRESOURCEW(kPage), u"A", 0);
  IParamMap2* second = CreateRParamMap2(0, &other, &host, kModule, MAKEINTRESOURCEW(kSmallPage), u"B", 0);
  ASSERT_TRUE(first && second);
  RECT a{}, b{};
  GetWindowRect(first->GetHWnd(), &a);
  GetWindowRect(second->GetHWnd(), &b);
  EXPECT_EQ(b.top, a.bottom);
  EXPECT_EQ(b.left, a.left);
  DestroyRParamMap2(first);
  GetWindowRect(second->GetHWnd(), &b);
  // The rectangle in a was taken before the first page went, so this shows the second page moving
  // up into its place.
  EXPECT_EQ(b.top, a.top);

  auto* proc = new Recorder(&log);
  // Three ways to fail: an id without a template, no module and no host. None of them adds a page
  // to the one left over.
  EXPECT_EQ(CreateRParamMap2(0, &block, &host, kModule, MAKEINTRESOURCEW(1509), u"C", 0, proc), nullptr);
  EXPECT_EQ(CreateRParamMap2(0, &block, &host, nullptr, MAKEINTRESOURCEW(kPage), u"C", 0, proc), nullptr);
  EXPECT_EQ(CreateRParamMap2(0, &block, nullptr, kModule, MAKEINTRESOURCEW(kPage), u"C", 0, proc), nullptr);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(host.pages().size(), 1u);
  // A failed creation neither calls nor deletes the procedure, so it still belongs to the caller
  // and can be passed again, as above, until it is freed here.
  delete proc;
  DestroyRParamMap2(second);
  EXPECT_EQ(winstub::liveWindowCount(), before);
}

}  // namespace
