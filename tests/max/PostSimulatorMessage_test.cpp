// The bridge's messages about a simulator node and the records handed over at set-up.
#include <gtest/gtest.h>
#include <windows.h>
#include <UIThreadIds.h>
#include <string>
#include "HostRecords.h"
#include "Log.h"
#include "max/PostSimulatorMessage.h"
#include "TempDir.h"
#include "cache/FrameDataArray.h"

// A message about a simulator goes to a dialog on a UI thread, and ticking its box stores a mute
// bit in the simulator's own parameter block, which later calls read first. Whether the calling
// thread counts as a UI thread comes from the record passed in here. That record is kept by
// pointer, so it must outlive its use, and the tests pass null before their local one goes away.
extern "C" void solLumoPassGlobals(HINSTANCE module, HostGlobals* globals, FrameDataArray* registry,
                                   UIThreadIds* threads);

namespace {
// A simulator that knows only its "dontshow" setting.
class Simulator final : public ISimulatorParams {
 public:
  // The table starts with a single zero entry, so a message number of 32 or more forces it to
  // grow.
  Simulator() { dontShow = block.addParam(u"dontshow", TYPE_INT_TAB, {0}); }
  float smokeTransparencyScale(SolvaneFrameData*) override { return 1; }
  int getInt(const char*, double, int) override { return 0; }
  float getFloat(const char*, double, int) override { return 0; }
  Point3 getPoint3(const char*, double, int) override { return Point3(); }
  SOLUtils::SolString getString(const char*, double, int) override { return SOLUtils::SolString(); }
  Texmap* getTexmap(const char*, double, int) override { return nullptr; }
  INode* getNode(const char*, double, int) override { return nullptr; }
  int getNodeCount(const char*) override { return 0; }
  void setFloat(const char*, double, float, int) override {}
  void setInt(const char*, double, int, int) override {}
  // The name is recorded so the test can see which setting was looked up, and the block is handed
  // out for the caller to change.
  short findParam(const char* name, IParamBlock2** blockOut) override {
    asked = name;
    *blockOut = &block;
    return dontShow;
  }
  void frameChanged() override {}

  maxstub::ParamBlock block;
  ParamID dontShow;
  std::string asked;
};
}  // namespace

TEST(PostSimulatorMessage, MutesThroughTheDontShowSetting) {
  UIThreadIds ids{};
  // Matching the second id alone is enough to make this a UI thread.
  ids.secondThreadId = GetCurrentThreadId();
  solLumoPassGlobals(nullptr, nullptr, nullptr, &ids);
  const std::string log = soltest::makeTempDir("post") + "/p.log";
  setLogFilePath(log.c_str(), 1);
  Simulator sim;
  winstub::clearDialogCloses();
  // The queued close answers the dialog with its box ticked, which is what mutes the message.
  winstub::queueDialogClose(winstub::DialogClose::CheckAndOk);
  EXPECT_EQ(postSimulatorMessage(&sim, "no velocity", 40, 1, nullptr, nullptr), 1);
  EXPECT_EQ(sim.asked, "dontshow");
  ASSERT_EQ(sim.block.Count(sim.dontShow), 2);
  // Message 40 lands in entry 40 / 32 = 1 at bit 40 % 32 = 8, hence a count of 2 and the value 1
  // << 8.
  EXPECT_EQ(sim.block.GetInt(sim.dontShow, 0, 1), 1 << 8);
  // The same message now returns 2 and logs only the muted line.
  EXPECT_EQ(postSimulatorMessage(&sim, "no velocity", 40, 1, nullptr, nullptr), 2);
  EXPECT_EQ(soltest::readFile(log), "[WARNING] no velocity\nMessage (Muted): no velocity\n");
  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(postSimulatorMessage(&sim, "off the UI thread", 41, 2, nullptr, nullptr), 2);
}

TEST(PassGlobals, StoresThePointersWithoutCopying) {
  UIThreadIds ids{};
  FrameDataArray registry;
  // The module and globals addresses are invented, which works because they are only stored and
  // compared.
  auto* module = reinterpret_cast<HINSTANCE>(0x1234);
  auto* globals = reinterpret_cast<HostGlobals*>(0x40);
  solLumoPassGlobals(module, globals, &registry, &ids);
  EXPECT_EQ(libraryModule(), module);
  EXPECT_EQ(hostGlobals(), globals);
  EXPECT_EQ(getFrameRegistry(), &registry);
  EXPECT_FALSE(isUIThread());
  ids.mainThreadId = GetCurrentThreadId();  // read in place
  EXPECT_TRUE(isUIThread());
  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(isUIThread());
  EXPECT_EQ(libraryModule(), nullptr);
  EXPECT_NE(getFrameRegistry(), &registry);  // the library's own again
}
