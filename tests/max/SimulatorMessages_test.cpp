// The message table's arguments (the node's name, the product name, the number, the list) and
// a muted message that is only logged.
#include <gtest/gtest.h>
#include "max/SolLumoExports.h"
#include <windows.h>
#include <UIThreadIds.h>
#include <max/inode.h>
#include <string>
#include "Log.h"
#include "TempDir.h"
#include "max/ISimulatorParams.h"
#include "max/SimulatorMessages.h"

namespace {

// Checks simulator messages from table lookup to posting. The helper here joins lookup by id and
// variant to formatting, so the text tests compare finished strings, while the type test reads the
// table entries directly. The last test posts messages through a simulator whose parameter block
// mutes one of them, and uses the return value and the log file to tell a muted message from one
// that can't be found or has no simulator.
std::string text(int id, INode* node, int number = 0, const char* extra = nullptr, int variant = 0) {
  const SimulatorMessage* m = findSimulatorMessage(id, variant);
  // A marker string lets an unknown id be checked with the same comparison as a real text, and
  // keeps the null entry from being dereferenced.
  if (!m) return "<none>";
  return formatSimulatorMessage(*m, node, number, extra).text();
}

TEST(SimulatorMessages, ArgumentsAreFilledInOrder) {
  maxstub::Node node(u"Fire\u00e902", 0x4201);  // a name outside ASCII goes out as UTF-8
  // The literal is split after \xa9 because a hex escape takes in every hex digit that follows, so
  // the 0 and 2 of the name would otherwise become part of it.
  EXPECT_EQ(text(9, &node),
            "Fire\xc3\xa9" "02: Using the Progressive sampler with the Volume Light Cache will slow down the rendering "
            "considerably.\nThe Volume Light Cache will not be used for this render.");
  EXPECT_EQ(text(9, nullptr).substr(0, 8), ": Using ") << "no node: an empty name";
  EXPECT_EQ(text(15, &node),
            "Fire\xc3\xa9" "02: Rendering in GI mode without using the SolvaneFX Fire Lights will produce incorrect "
            "illumination unless you turn off 'Max ray intens' in Lumo.");
  EXPECT_EQ(text(1, &node, 384),
            "Fire\xc3\xa9" "02: To get better results with Volumetric Geometry mode rendering,\nyou may need to "
            "increase the Max transparency levels of Lumo to about 384.");
  EXPECT_EQ(text(39, &node, 128),
            "To get better results with Volumetric mode rendering for many instances,\nyou may need to increase "
            "the Max transparency levels of Lumo above 128.")
      << "no node name where the text has no \"%s: \"";
  // The variant picks between texts that share an id: for id 7, variant 1 names the 'Age' channel
  // and the default 0 names 'ID'. Variant 2 doesn't exist, and its lookup gives null.
  EXPECT_EQ(text(7, nullptr, 0, "Smoke01, Smoke02", 1),
            "The following particle systems must be simulated with an 'Age' channel or their playback will be "
            "choppy:\n    Smoke01, Smoke02");
  EXPECT_EQ(text(7, nullptr, 0, "A"),
            "The following particle systems must be simulated with an 'ID' channel or their playback will be "
            "choppy:\n    A");
  EXPECT_EQ(text(2, nullptr), "<none>");
  EXPECT_EQ(findSimulatorMessage(7, 2), nullptr);
}

TEST(SimulatorMessages, TypesAndIdsOfTheTable) {
  const int errors[] = {11, 14, 24, 25, 40};
  const int warnings[] = {1, 3, 7, 9, 10, 15, 22, 32, 34, 35, 36, 37, 39};
  for (int id : errors) {
    // A fatal check, because the next line dereferences the entry.
    ASSERT_NE(findSimulatorMessage(id), nullptr) << id;
    EXPECT_EQ(findSimulatorMessage(id)->type, 2) << id;
  }
  for (int id : warnings) {
    ASSERT_NE(findSimulatorMessage(id), nullptr) << id;
    EXPECT_EQ(findSimulatorMessage(id)->type, 1) << id;
  }
}

// Answers "dontshow" from its own block.
class MutingSimulator final : public ISimulatorParams {
 public:
  // Each element holds the mute bits of 32 ids, so two elements reach ids 0 to 63. The message
  // muted below, 35, needs the second one: 35 = 1 x 32 + 3.
  MutingSimulator() { dontShow = block.addParam(u"dontshow", TYPE_INT_TAB, {0, 0}); }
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
  // Answers whatever name is asked for, and blockOut must not be null. The block handed out is a
  // member, so it lives only as long as this simulator.
  short findParam(const char*, IParamBlock2** blockOut) override {
    *blockOut = &block;
    return dontShow;
  }
  void frameChanged() override {}

  maxstub::ParamBlock block;
  ParamID dontShow;
};

TEST(SimulatorMessages, AMutedMessageIsOnlyLogged) {
  UIThreadIds ids{};
  // Names the thread running the test as the main thread before any message is posted.
  ids.mainThreadId = GetCurrentThreadId();
  solLumoPassGlobals(nullptr, nullptr, nullptr, &ids);
  const std::string log = soltest::makeTempDir("msg") + "/m.log";
  setLogFilePath(log.c_str(), 1);
  MutingSimulator sim;
  sim.block.SetValue(sim.dontShow, 0, 1 << 3, 1);  // id 35 = element 1, bit 3
  maxstub::Node node(u"Sim", 0x4202);
  EXPECT_EQ(postSimulatorMessageById(&sim, &node, 35), 2);
  EXPECT_EQ(postSimulatorMessageById(&sim, &node, 2), 2) << "no such message";
  // Id 9 is in the table, so here it is the absent simulator that decides the result, not a failed
  // lookup.
  EXPECT_EQ(postSimulatorMessageById(nullptr, nullptr, 9), 2) << "no simulator: no block, nothing shown";
  // Three posts but a single line: neither the unknown id nor the call without a simulator writes
  // to the log.
  EXPECT_EQ(soltest::readFile(log),
            "Message (Muted): The 'Create Fire Lights' option is not supported for instanced 'Simulator' nodes\n");
  // Replaces the pointer to the local ids before that variable goes out of scope.
  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
