// The abort operations: one message and one abort request per flag, nothing shown without a
// progress object, and the out-of-memory abort with and without host globals.
#include <gtest/gtest.h>
#include "max/SolLumoExports.h"
#include <windows.h>
#include <HostGlobals.h>
#include <string>
#include "CountingProgressHelper.h"
#include "Log.h"
#include "TempDir.h"
#include "max/RenderAbort.h"

namespace {

// The flag works as a latch: the first call takes it from 0 to 1, shows its text and asks the
// helper to abort, and the second finds it set and does nothing, so lastError stays "first".
TEST(RenderAbort, OnceThenNothing) {
  soltest::CountingProgressHelper helper;
  soltest::HelperScope scope(&helper);
  int64_t flag = 0;
  abortRenderOnce(&flag, "first");
  abortRenderOnce(&flag, "second");
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(helper.errors.load(), 1);
  EXPECT_EQ(helper.lastError, "first");
  EXPECT_EQ(helper.abortCalls.load(), 1);
  EXPECT_EQ(helper.lastAbort.load(), 1);

  // The latch belongs to the flag, not to the helper: a fresh flag brings a second abort request,
  // 1 to 2, although this helper has already been asked once.
  int64_t quiet = 0;
  abortRenderOnce(&quiet, nullptr);
  EXPECT_EQ(helper.errors.load(), 1) << "no message, nothing shown";
  EXPECT_EQ(helper.abortCalls.load(), 2);

  // Two requests have been made by now, yet the answer is still false: it follows the progress
  // object's own aborted state, not the flags or the request count.
  EXPECT_FALSE(isRenderAborted());
  helper.aborted = true;
  EXPECT_TRUE(isRenderAborted());
}

TEST(RenderAbort, WithoutProgressObjectTheFlagIsStillSet) {
  const std::string log = soltest::makeTempDir("abort") + "/a.log";
  setLogFilePath(log.c_str(), 1);
  int64_t flag = 0;
  // The log is compared as a whole below, so a second line from the repeated call would fail the
  // test.
  abortRenderOnce(&flag, "no helper");
  abortRenderOnce(&flag, "no helper again");
  EXPECT_EQ(flag, 1);
  EXPECT_FALSE(isRenderAborted());
  EXPECT_EQ(soltest::readFile(log), "[ERROR] no helper\n");
}

TEST(RenderAbort, OutOfMemoryOnTheHostFlagOrTheLibrarysOwn) {
  soltest::CountingProgressHelper helper;
  soltest::HelperScope scope(&helper);
  HostGlobals globals;
  // With globals passed in, the latch is globals.abortFlag, which starts a new count for this
  // test.
  solLumoPassGlobals(nullptr, &globals, nullptr, nullptr);
  abortRenderOutOfMemory();
  abortRenderOutOfMemory();
  EXPECT_EQ(globals.abortFlag, 1);
  EXPECT_EQ(helper.errors.load(), 1);
  EXPECT_EQ(helper.lastError,
            "Out of memory during volumetric rendering initialization.\nPlease disable the Volume Light Cache, do "
            "not use Grid-based Self-shadowing, and render again.");

  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
  const std::string log = soltest::makeTempDir("oom") + "/o.log";
  setLogFilePath(log.c_str(), 1);
  // Needs the library's own flag to be still unset: one already set would leave both helper counts
  // at 1.
  abortRenderOutOfMemory();
  abortRenderOutOfMemory();
  EXPECT_EQ(helper.abortCalls.load(), 2) << "one abort on the library's own flag";
  EXPECT_EQ(helper.errors.load(), 2);
  EXPECT_EQ(soltest::readFile(log), "[ERROR] Render aborted without host globals: out of memory\n");
}

}  // namespace
