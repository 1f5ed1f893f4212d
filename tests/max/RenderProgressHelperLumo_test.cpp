// The renderer progress callback's lookup (3ds Max's current renderer, the class directory,
// the export of the renderer's library, the kept answer) and the progress object over it.
#include <gtest/gtest.h>
#include <UIThreadIds.h>
#include <windows.h>
#include <string>
#include <thread>
#include "HostRecords.h"
#include "Log.h"
#include "LumoRendererScope.h"
#include "RecordingProgress.h"
#include "TempDir.h"
#include "max/RenderProgressHelperLumo.h"
#include "max/RendererProgressCallback.h"

namespace {

// The callback the renderer answers; it lives as long as the process, which keeps it once found.
class RendererCallback final : public soltest::RecordingProgress {
 public:
  // Both the number of calls and the last value are kept, so a test can tell a missing request
  // from one with the wrong value.
  void setAbort(int value) override {
    ++setAborts;
    lastSetAbort = value;
  }
  std::atomic<int> setAborts{0}, lastSetAbort{0};
};
RendererCallback& rendererCallback() {
  static RendererCallback* cb = new RendererCallback;
  return *cb;
}

// A renderer descriptor whose module (3ds Max's own library) has no progress-callback export.
class DescriptorWithoutExport final : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"Other"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  // Carrying the Lumo renderer's class id lets the directory search succeed, so the lookup fails
  // only at the later export step.
  Class_ID ClassID() override { return LUMO_RENDERER_CLASS_ID; }
  const MCHAR* Category() override { return u""; }
  HINSTANCE HInstance() override {
    HMODULE m = nullptr;
    // The module is found from the address of a function inside it. The unchanged-refcount flag
    // means no reference is taken, so nothing has to be released.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&GetCOREInterface), &m);
    return reinterpret_cast<HINSTANCE>(m);
  }
};

// Each row stops the lookup one step further on: at the current renderer, at the class directory,
// at the library's export, or at a null answer. Everything beyond that step is set up to succeed,
// so only the named cause can explain the null.
TEST(RendererProgressCallback, LookupCases) {
  soltest::LumoRendererScope scope;
  RendererCallback& cb = rendererCallback();
  maxstub::Renderer other(Class_ID(0x1234, 0x5678));
  DescriptorWithoutExport noExport;
  struct Case {
    const char* what;
    Renderer* current;  // null: none set, 3ds Max makes its default
    ClassDesc* listed;
    LumoUtils::ProgressCallback* answer;
    bool asksDirectory;
  };
  const Case cases[] = {
      {"no renderer", nullptr, lumostub::rendererClassDesc(), &cb, false},
      {"another renderer class", &other, lumostub::rendererClassDesc(), &cb, false},
      {"no class descriptor", &scope.maxRenderer, nullptr, &cb, true},
      {"no export in the descriptor's library", &scope.maxRenderer, &noExport, &cb, true},
      {"the export answers null", &scope.maxRenderer, lumostub::rendererClassDesc(), nullptr, true},
  };
  // One lookup object serves all failing rows and the success after them, which shows that a
  // failure is not remembered.
  RendererProgressCallbackLookup lookup;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The regular descriptor is taken out first so that the row's own entry, or none, is what the
    // directory offers.
    maxstub::removeClass(lumostub::rendererClassDesc());
    maxstub::addClass(c.listed);
    maxstub::setRenderer(RS_Production, c.current);
    lumostub::setProgressCallback(c.answer);
    for (int round = 0; round < 2; ++round) {  // nothing kept: the second look goes as far
      const int before = maxstub::classLookups();
      EXPECT_EQ(lookup.find(), nullptr);
      EXPECT_EQ(lookup.kept(), nullptr);
      // The directory counter runs on across the test, so the difference is compared: 0 when the
      // current renderer already rules the lookup out, 1 when it is the Lumo one.
      EXPECT_EQ(maxstub::classLookups() - before, c.asksDirectory ? 1 : 0);
    }
    maxstub::removeClass(c.listed);
  }

  maxstub::addClass(lumostub::rendererClassDesc());
  maxstub::setRenderer(RS_Production, &scope.maxRenderer);
  lumostub::setProgressCallback(&cb);
  int before = maxstub::classLookups();
  EXPECT_EQ(lookup.find(), &cb);
  EXPECT_EQ(lookup.kept(), &cb);
  EXPECT_EQ(maxstub::classLookups() - before, 1);
  before = maxstub::classLookups();
  // With the descriptor gone, a fresh search would fail, so getting the callback again proves that
  // it came from the kept answer.
  maxstub::removeClass(lumostub::rendererClassDesc());
  EXPECT_EQ(lookup.find(), &cb);  // kept: the directory is not asked again
  EXPECT_EQ(maxstub::classLookups(), before);
  // Another renderer still has no callback; the kept one stays for when Lumo is back.
  maxstub::setRenderer(RS_Production, &other);
  // The current renderer is checked even when an answer is kept: find gives null while kept still
  // holds the callback.
  EXPECT_EQ(lookup.find(), nullptr);
  EXPECT_EQ(lookup.kept(), &cb);
}

class ProgressHelperTest : public ::testing::Test {
 protected:
  // The callback object is shared by all tests in the process, so its abort value, counters and
  // lines are reset here. The log gets a new directory for each test.
  void SetUp() override {
    log = soltest::makeTempDir("helper") + "/h.log";
    setLogFilePath(log.c_str(), 1);
    ids.mainThreadId = GetCurrentThreadId();
    // The record is stored by address and points into this fixture, so TearDown has to clear it
    // before the fixture is destroyed.
    setHostRecords(nullptr, nullptr, &ids);
    winstub::clearDialogCloses();
    // The dialog count is not reset between tests, so each test compares with this starting value.
    runs = winstub::dialogRunCount();
    RendererCallback& cb = rendererCallback();
    cb.abortValue = 0;
    cb.abortAfterQueries = 0;
    cb.setAborts = 0;
    std::lock_guard<std::mutex> g(cb.linesLock);
    cb.lines.clear();
  }
  void TearDown() override {
    setHostRecords(nullptr, nullptr, nullptr);
    winstub::clearDialogCloses();
  }
  // The lines are copied under the lock because errors can be added from another thread.
  std::vector<std::string> lines() {
    RendererCallback& cb = rendererCallback();
    std::lock_guard<std::mutex> g(cb.linesLock);
    return cb.lines;
  }

  soltest::LumoRendererScope scope;
  std::string log;
  UIThreadIds ids{};
  size_t runs = 0;
  RenderProgressHelperLumo helper;
};

TEST_F(ProgressHelperTest, AbortStateAndRequestsGoToTheCallback) {
  lumostub::setProgressCallback(&rendererCallback());
  EXPECT_FALSE(helper.isAborted());
  rendererCallback().abortValue = 1;
  EXPECT_TRUE(helper.isAborted());
  helper.setAbort(3);
  EXPECT_EQ(rendererCallback().setAborts.load(), 1);
  EXPECT_EQ(rendererCallback().lastSetAbort.load(), 3);
}

// The callback is installed and would report an abort, but a different renderer is current. The
// abort query, the abort request and errors from both kinds of thread must therefore have no
// effect, including on the log.
TEST_F(ProgressHelperTest, WithoutCallbackNoAbortAndNothingShown) {
  rendererCallback().abortValue = 1;
  maxstub::Renderer other(Class_ID(7, 7));
  maxstub::setRenderer(RS_Production, &other);
  lumostub::setProgressCallback(&rendererCallback());
  EXPECT_FALSE(helper.isAborted());
  helper.setAbort(1);
  helper.showError("lost");
  std::thread([&] { helper.showError("lost too"); }).join();
  EXPECT_EQ(rendererCallback().setAborts.load(), 0);
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(winstub::dialogRunCount(), runs);
  EXPECT_EQ(soltest::readFile(log), "");
}

TEST_F(ProgressHelperTest, ErrorsShowAsABoxOnTheUIThreadElseReachTheCallback) {
  lumostub::setProgressCallback(&rendererCallback());
  winstub::queueDialogClose(winstub::DialogClose::Ok);
  // The text holds "%d" and "%s" to show that messages are passed on as plain text. Used as a
  // format string, they would read arguments that do not exist.
  helper.showError("node 100%d%s failed");
  EXPECT_EQ(winstub::dialogRunCount(), runs + 1);
  EXPECT_EQ(soltest::readFile(log), "[ERROR] node 100%d%s failed\n");
  EXPECT_TRUE(lines().empty());

  // From a thread that is not a UI thread the same call opens no dialog, so the count stays at
  // runs + 1 and the callback gets the line instead. The join makes sure it has arrived before the
  // check.
  std::thread([&] { helper.showError("path C:\\50%d%s\\cache"); }).join();
  EXPECT_EQ(winstub::dialogRunCount(), runs + 1);
  EXPECT_EQ(lines(), std::vector<std::string>{"9998:path C:\\50%d%s\\cache"});
}

}  // namespace
