// The set-up and release exports: the thread manager registered once per cycle, the progress
// object between them, the log opened; calls out of order logged and without effect.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "GlobalThreadManager.h"
#include "Log.h"
#include "max/SolLumoExports.h"
#include "SolString.h"
#include "TempDir.h"
#include "max/RenderProgressHelper.h"

namespace {

// Drives the renderer's set-up and release exports against a throwaway directory that stands in
// for the system drive. The fixture opens an early log there and notes how many thread managers
// are already registered. The tests then judge each call by the helper, the manager, the count
// relative to that baseline, and the text of whichever log was open at the time. One test runs
// set-up and release in their proper order twice; the other repeats and misorders them.
class LumoGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive = soltest::makeTempDir("drive");
    // The log opened by set-up is looked for under this directory, so the variable must be in
    // place before any test calls set-up.
    setenv("SystemDrive", drive.c_str(), 1);
    early = drive + "/early.log";
    setLogFilePath(early.c_str(), 1);
    // Counts are compared with this baseline instead of with zero, so managers registered
    // elsewhere in the process don't disturb the tests.
    registrations = SOLUtils::getGlobalThreadManagerCount();
  }
  void TearDown() override {
    setLogFilePath("", 0);
    unsetenv("SystemDrive");
  }
  // The log that set-up opens.
  std::string openedLog() const { return soltest::readFile(drive + "/SolvaneFX/" + logName()); }
  static std::string logName() {
    SOLUtils::SolString host;
    return std::string("SolvaneFX ") + getHostApplicationName(host).text() + ".log";
  }

  std::string drive, early;
  int registrations = 0;
};

TEST_F(LumoGlobalsTest, EachCycleRegistersItsManagerOnceAndHoldsTheHelper) {
  // The second pass proves that release brings back the state that set-up starts from.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    EXPECT_EQ(getLumoProgressHelper(), nullptr);
    EXPECT_EQ(SOLUtils::getGlobalThreadManager(), nullptr);
    solLumoInitLumoSpecificGlobals();
    EXPECT_NE(getLumoProgressHelper(), nullptr);
    EXPECT_EQ(getLumoProgressHelper(), renderProgressHelper());
    EXPECT_NE(SOLUtils::getGlobalThreadManager(), nullptr);
    EXPECT_EQ(SOLUtils::getGlobalThreadManagerCount(), registrations + 1);
    // A null path serves as a query here: the call returns the path that set-up has put in force.
    EXPECT_EQ(std::string(setLogFilePath(nullptr, 0)), drive + "/SolvaneFX/" + logName());
    solLumoReleaseLumoSpecificGlobals();
    EXPECT_EQ(getLumoProgressHelper(), nullptr);
    EXPECT_EQ(renderProgressHelper(), nullptr);
    EXPECT_EQ(SOLUtils::getGlobalThreadManager(), nullptr);
    EXPECT_EQ(SOLUtils::getGlobalThreadManagerCount(), registrations);
  }
  // The log only appends: no banner, no header.
  EXPECT_EQ(openedLog(), "");
}

TEST_F(LumoGlobalsTest, CallsOutOfOrderAreLoggedAndChangeNothing) {
  solLumoReleaseLumoSpecificGlobals();
  EXPECT_EQ(SOLUtils::getGlobalThreadManagerCount(), registrations);
  // Set-up has not run yet, so the error lands in the fixture's early log.
  EXPECT_EQ(soltest::readFile(early),
            "[ERROR] solLumoReleaseLumoSpecificGlobals called without solLumoInitLumoSpecificGlobals; ignored\n");

  solLumoInitLumoSpecificGlobals();
  RenderProgressHelper* helper = getLumoProgressHelper();
  LumoUtils::ThreadManager* manager = SOLUtils::getGlobalThreadManager();
  solLumoInitLumoSpecificGlobals();
  EXPECT_EQ(getLumoProgressHelper(), helper);
  EXPECT_EQ(SOLUtils::getGlobalThreadManager(), manager);
  EXPECT_EQ(SOLUtils::getGlobalThreadManagerCount(), registrations + 1);
  EXPECT_EQ(openedLog(), "[ERROR] solLumoInitLumoSpecificGlobals called again without a release; ignored\n");

  solLumoReleaseLumoSpecificGlobals();
  // The second release has nothing left to undo, so the count must stay at the baseline, not drop
  // one below it.
  solLumoReleaseLumoSpecificGlobals();
  EXPECT_EQ(SOLUtils::getGlobalThreadManagerCount(), registrations);
  EXPECT_EQ(getLumoProgressHelper(), nullptr);
  EXPECT_EQ(openedLog(),
            "[ERROR] solLumoInitLumoSpecificGlobals called again without a release; ignored\n"
            "[ERROR] solLumoReleaseLumoSpecificGlobals called without solLumoInitLumoSpecificGlobals; ignored\n");
}

}  // namespace
