// The message box by thread and quiet mode, its closes and check box, the template it runs,
// and the mute bits kept in an int-array parameter.
#include <gtest/gtest.h>
#include <windows.h>
#include <max/maxapi.h>
#include <UIThreadIds.h>
#include <string>
#include <thread>
#include "HostRecords.h"
#include "Log.h"
#include "ShowMessageBox.h"
#include "SolDlgCtor.h"
#include "TempDir.h"
#include "sol_alloc.h"

using winstub::DialogClose;

namespace {

// Drives showMessageBox and showMessageUnlessMuted against a simulated dialog system. winstub
// queues how a box will close, records its template and lets an observer look at it, while maxstub
// supplies quiet mode and parameter blocks. Outcomes are read from the return code, the dontShow
// flag, the log file and the number of dialog runs. Host records, queued closes and quiet mode are
// global state, so the fixture resets them around each test, and a close must be queued before the
// call that runs the box.
HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x5150);

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = soltest::makeTempDir("msg") + "/s.log";
    setLogFilePath(log.c_str(), 1);
    // Naming the running thread as the main one lets boxes run in the test body; a thread with
    // another id gets no box.
    ids.mainThreadId = GetCurrentThreadId();
    setHostRecords(kModule, nullptr, &ids);
    winstub::clearDialogCloses();
    maxstub::setQuietMode(false);
    // The run counter is not reset between tests, so newRuns() reports the difference from this
    // point.
    runs = winstub::dialogRunCount();
  }
  void TearDown() override {
    // Withdraws the pointer to ids while this fixture still exists.
    setHostRecords(nullptr, nullptr, nullptr);
    winstub::clearDialogCloses();
    maxstub::setQuietMode(false);
  }
  std::string logged() const { return soltest::readFile(log); }
  size_t newRuns() const { return winstub::dialogRunCount() - runs; }

  std::string log;
  UIThreadIds ids{};
  size_t runs = 0;
};

// What the observer saw of the running box.
struct Seen {
  bool called = false;
  HICON icon = nullptr;
  LRESULT defId = 0;
  bool hasCheckBox = false;
  int messageLength = 0;
  std::u16string title;
};
// Global because observe() receives nothing but the window handle; tests that install the observer
// clear this first.
Seen g_seen;

void observe(HWND dialog) {
  g_seen.called = true;
  // Control 4283 holds the icon, 4282 the message text and 4284 the check box.
  g_seen.icon = reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, 4283, STM_GETICON, 0, 0));
  g_seen.defId = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  g_seen.hasCheckBox = GetDlgItem(dialog, 4284) != nullptr;
  g_seen.messageLength = GetWindowTextLengthW(GetDlgItem(dialog, 4282));
  char16_t t[64] = {};
  GetWindowTextW(dialog, t, 64);
  g_seen.title = t;
}

}  // namespace

TEST_F(MessageBoxTest, OffTheUIThreadTheTextIsOnlyLogged) {
  // Neither function is expected to return -5, so a 2 afterwards proves that both calls ran on the
  // thread.
  int r = -5, muted = -5;
  maxstub::ParamBlock block;
  ParamID id = block.addParam(u"dontshow", TYPE_INT_TAB, {0});
  std::thread([&] {
    r = showMessageBox("careful 50%s", kMessageWarning);
    // Bit 3 is clear, so the message is not muted, yet off the UI thread it leaves no log line and
    // returns 2, the result when no box ran.
    muted = showMessageUnlessMuted("not logged", &block, id, 3, 1);
  }).join();
  EXPECT_EQ(r, 2);
  EXPECT_EQ(muted, 2);
  EXPECT_EQ(logged(), "[WARNING] careful 50%s\n");  // the text is data, never a format
  EXPECT_EQ(newRuns(), 0u);
}

TEST_F(MessageBoxTest, QuietModeOnlyLogs) {
  maxstub::setQuietMode(true);
  EXPECT_EQ(showMessageBox("quiet", kMessageError), 2);
  EXPECT_EQ(logged(), "[ERROR] quiet\n");
  EXPECT_EQ(newRuns(), 0u);
}

TEST_F(MessageBoxTest, LevelsAndCloses) {
  struct Case {
    uint32_t flags;
    DialogClose close;
    bool withFlag;
    int result;
    int dontShow;
    const char* line;
  };
  // Escape gives 0, OK gives 1 and a box that fails to run gives -1. The tick counts only together
  // with OK: CheckAndEscape leaves dontShow at 0.
  const Case cases[] = {
      {kMessageError, DialogClose::Escape, true, 0, 0, "[ERROR] m\n"},
      {kMessageWarning, DialogClose::CheckAndEscape, true, 0, 0, "[WARNING] m\n"},
      {kMessageInfo, DialogClose::Ok, true, 1, 0, "[INFO] m\n"},
      {kMessageInfo, DialogClose::CheckAndOk, true, 1, 1, "[INFO] m\n"},
      {kMessageWarning, DialogClose::Ok, false, 1, -7, "[WARNING] m\n"},
      {0, DialogClose::Ok, false, 1, -7, ""},  // other levels are not logged
      {kMessageError, DialogClose::Fail, true, -1, 0, "[ERROR] m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " close " << int(c.close));
    // Setting the path again starts the file empty, so logged() holds just this case's line.
    setLogFilePath(log.c_str(), 1);
    winstub::queueDialogClose(c.close);
    // -7 tells a flag that was not passed from one that the call set to 0 or 1.
    int dontShow = -7;
    EXPECT_EQ(showMessageBox("m", c.flags, c.withFlag ? &dontShow : nullptr), c.result);
    EXPECT_EQ(dontShow, c.dontShow);
    EXPECT_EQ(logged(), c.line);
  }
  EXPECT_EQ(newRuns(), sizeof cases / sizeof cases[0]);
}

TEST_F(MessageBoxTest, TheBoxRunsItsTemplateWithTheModuleAndTheMainWindow) {
  maxstub::setMainWindow(nullptr);
  g_seen = Seen{};
  winstub::setDialogObserver(observe);
  const std::string text(600, 'w');
  // No close is queued, and the box then returns 0, as it does for Escape.
  EXPECT_EQ(showMessageBox(text.c_str(), kMessageWarning, nullptr), 0);
  winstub::setDialogObserver(nullptr);

  // The same dialog written out from its description: title, size, style, controls in order.
  SOLUtils::SolDlgCtor ref;
  ref.setDialog(u"Solvane FX Warning", 0, 0, 391, 102, WS_POPUP | WS_CAPTION | DS_CENTER | DS_FIXEDSYS, 0);
  ref.addControl(SOLUtils::SolDlgCtor::kButton, 1, u"OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 334, 82, 50, 14);
  ref.addControl(SOLUtils::SolDlgCtor::kStatic, 4283, u"", WS_VISIBLE | SS_ICON, 7, 7, 20, 20);
  // Of the 600 characters given, 511 reach the text control, so the reference template is built
  // with that length.
  ref.addControl(SOLUtils::SolDlgCtor::kStatic, 4282, std::u16string(511, u'w').c_str(), WS_VISIBLE, 48, 7, 336, 47);
  int size = 0;
  void* t = ref.buildTemplate(&size);
  ASSERT_NE(t, nullptr);
  // The bytes are copied and the block is released before the checks below, one of which can end
  // the test early.
  const std::vector<unsigned char> expected(static_cast<unsigned char*>(t), static_cast<unsigned char*>(t) + size);
  lufree(t);

  const winstub::DialogRun run = winstub::lastDialogRun();
  EXPECT_EQ(run.templateBytes, expected);
  EXPECT_EQ(run.instance, kModule);
  EXPECT_EQ(run.parent, nullptr);
  EXPECT_NE(run.initParam, 0);

  ASSERT_TRUE(g_seen.called);
  EXPECT_EQ(g_seen.icon, LoadIconW(nullptr, IDI_EXCLAMATION));
  // DM_GETDEFID returns the button id in the low word and DC_HASDEFID in the high word, so this
  // says that OK, id 1, is the default button.
  EXPECT_EQ(g_seen.defId, LRESULT(MAKELONG(1, DC_HASDEFID)));
  EXPECT_FALSE(g_seen.hasCheckBox);
  EXPECT_EQ(g_seen.messageLength, 511);
  EXPECT_EQ(g_seen.title, u"Solvane FX Warning");
}

TEST_F(MessageBoxTest, TheErrorIconAndTheCheckBoxOnRequest) {
  g_seen = Seen{};
  winstub::setDialogObserver(observe);
  int dontShow = 0;
  // Passing a flag pointer is what adds the check box; the test above passes null and gets none.
  showMessageBox("e", kMessageError, &dontShow);
  winstub::setDialogObserver(nullptr);
  EXPECT_EQ(g_seen.icon, LoadIconW(nullptr, IDI_HAND));
  EXPECT_TRUE(g_seen.hasCheckBox);
  EXPECT_EQ(g_seen.title, u"Solvane FX Error");
}

TEST_F(MessageBoxTest, Bit37GrowsTheArrayAndATickedBoxMutesTheMessage) {
  maxstub::ParamBlock block;
  // Bit 37 is entry 1, bit 5 (37 = 32 + 5), which this one-entry array lacks. The 0x11 in entry 0
  // is there to show that growing the array keeps the old bits.
  const ParamID id = block.addParam(u"dontshow", TYPE_INT_TAB, {0x11});
  EXPECT_FALSE(isMessageMuted(&block, id, 37));  // one entry: too short

  winstub::queueDialogClose(DialogClose::Escape);
  // Escape mutes nothing, but the array has already grown to two entries, the new one 0.
  EXPECT_EQ(showMessageUnlessMuted("fire is dim", &block, id, 37, 1), 0);
  ASSERT_EQ(block.Count(id), 2);
  EXPECT_EQ(block.GetInt(id, 0, 1), 0);
  EXPECT_EQ(block.GetInt(id, 0, 0), 0x11);

  winstub::queueDialogClose(DialogClose::CheckAndOk);
  EXPECT_EQ(showMessageUnlessMuted("fire is dim", &block, id, 37, 1), 1);
  EXPECT_EQ(block.GetInt(id, 0, 1), 1 << 5);
  EXPECT_EQ(block.GetInt(id, 0, 0), 0x11);
  EXPECT_TRUE(isMessageMuted(&block, id, 37));
  EXPECT_EQ(newRuns(), 2u);

  setLogFilePath(log.c_str(), 1);
  // The bit is now set, so no further box runs and the text is logged as it stands, its %d
  // included.
  EXPECT_EQ(showMessageUnlessMuted("fire is 100%d dim", &block, id, 37, 1), 2);
  EXPECT_EQ(logged(), "Message (Muted): fire is 100%d dim\n");
  EXPECT_EQ(newRuns(), 2u);
  EXPECT_EQ(block.Count(id), 2);
  EXPECT_EQ(block.GetInt(id, 0, 1), 1 << 5);
}

TEST_F(MessageBoxTest, TypesPickTheLevel) {
  maxstub::ParamBlock block;
  const ParamID id = block.addParam(u"dontshow", TYPE_INT_TAB, {0});
  const struct {
    int type;
    const char* line;
  } cases[] = {{2, "[ERROR] t\n"}, {1, "[WARNING] t\n"}, {0, "[INFO] t\n"}, {7, "[INFO] t\n"}};
  for (const auto& c : cases) {
    setLogFilePath(log.c_str(), 1);
    // With no close queued the box ends as if by Escape, so bit 0 stays clear and the next case is
    // not muted.
    showMessageUnlessMuted("t", &block, id, 0, c.type);
    EXPECT_EQ(logged(), c.line) << c.type;
  }
  EXPECT_EQ(showMessageUnlessMuted("t", nullptr, id, 0, 1), 2);  // no block
}

TEST_F(MessageBoxTest, MuteBitsOfTheArray) {
  maxstub::ParamBlock block;
  // The second entry sets its lowest and highest bits, which are message bits 32 and 63. Bit 64
  // would need a third entry and reads as not muted, while a null block reads as muted.
  const ParamID id = block.addParam(u"dontshow", TYPE_INT_TAB, {0, int(0x80000001u)});
  EXPECT_TRUE(isMessageMuted(nullptr, id, 0));
  EXPECT_FALSE(isMessageMuted(&block, id, 0));
  EXPECT_TRUE(isMessageMuted(&block, id, 32));
  EXPECT_FALSE(isMessageMuted(&block, id, 33));
  EXPECT_TRUE(isMessageMuted(&block, id, 63));
  EXPECT_FALSE(isMessageMuted(&block, id, 64));
}
