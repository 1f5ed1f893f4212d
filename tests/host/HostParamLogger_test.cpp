// The parameter logger as the host uses it: the host's subclass over stand-in parameter
// blocks, the trace format, frame handling, arrays, the node pseudo-block and the locale.
#include <gtest/gtest.h>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>
#include "HostGlobals.h"
#include "TempDir.h"
#include "max/maxapi.h"

namespace {

// Drives the parameter logger over stub parameter blocks and compares the whole trace file with
// the expected text. Each section opens with this bar, the frame number and the object's name,
// followed by name=value lines. The logger remembers the values it has seen per block, so a later
// frame writes just what changed, and the order of calls in a test decides what its trace
// contains. Scene supplies a fresh logger, two blocks and a file of its own.
const std::string kBar = "_____________________";  // 21 underscores

struct Scene {
  HostGlobals globals;
  // Refers into globals, so globals has to be declared first.
  HostParamLogger& logger = globals.paramLogger;
  maxstub::ParamBlock main, extra;
  ParamID radius, count, ramp, flag;
  maxstub::Object fire{GEOMOBJECT_CLASS_ID};
  maxstub::Node node{u"Fire01", 77};
  std::string file;

  Scene() {
    maxstub::setTicksPerFrame(160);
    radius = main.addParam(u"radius", TYPE_FLOAT, {1.5});
    count = main.addParam(u"count", TYPE_INT, {3});
    ramp = main.addParam(u"ramp", TYPE_FLOAT_TAB, {1.5, 2});
    flag = extra.addParam(u"flag", TYPE_BOOL, {1});
    fire.blocks = {&main, &extra};
    file = soltest::makeTempDir("plog") + "/params.log";
    logger.path = file.c_str();
  }
  // index picks one of the object's blocks, 0 for main and 1 for extra; -1 logs them all.
  void log(int index, TimeValue t) { logger.logReferenceMaker(&fire, index, t, u"Fire01", 77); }
  std::string text() const { return soltest::readFile(file); }
};

}  // namespace

TEST(HostParamLogger, LoggerLiesAtItsSharedOffset) {
  HostGlobals g;
  const char* base = reinterpret_cast<const char*>(&g);
  // Offsets are measured in bytes from the start of the object, so adding, moving or resizing a
  // field ahead of these in HostGlobals breaks this test.
  EXPECT_EQ(reinterpret_cast<const char*>(&g.previewMode) - base, 11);
  EXPECT_EQ(reinterpret_cast<const char*>(&g.abortFlag) - base, 16);
  EXPECT_EQ(reinterpret_cast<const char*>(&g.paramLogger) - base, 184);
}

TEST(HostParamLogger, FirstFrameSameFrameChangedFrame) {
  Scene s;
  // 327 ticks at 160 per frame lie 7 ticks into frame 2, and the trace says F2.
  s.log(0, 2 * 160 + 7);  // inside frame 2
  const std::string first = kBar + "F2\nFire01\nradius=1.5\ncount=3\nramp=2 -> 1.5,2,\n";
  EXPECT_EQ(s.text(), first);
  EXPECT_EQ(s.main.openDescriptors(), 0);  // the descriptor went back to the block

  s.log(0, 2 * 160);
  EXPECT_EQ(s.text(), first);

  s.main.SetValue(s.radius, 3 * 160, 2.25f);
  s.main.SetValue(s.ramp, 3 * 160, 4.0f, 1);
  s.log(0, 3 * 160);
  // count did not change and is left out. The array is written whole, with its length, though just
  // its second element changed.
  EXPECT_EQ(s.text(), first + kBar + "F3\nFire01\nradius=2.25\nramp=2 -> 1.5,4,\n");
}

TEST(HostParamLogger, EmptyPathComputesAndWritesNothing) {
  Scene s;
  s.logger.path = "";
  s.log(-1, 0);
  EXPECT_EQ(s.logger.entries.count, 0);
  EXPECT_EQ(s.main.openDescriptors(), 0);
  EXPECT_EQ(s.text(), "");
}

TEST(HostParamLogger, AllBlocksOfAGeometricObjectEndWithTheNodePseudoBlock) {
  Scene s;
  s.log(-1, 0);
  EXPECT_EQ(s.text(), kBar + "F0\nFire01\nradius=1.5\ncount=3\nramp=2 -> 1.5,2,\n" +  //
                          kBar + "F0\nFire01\nflag=1\n" +                             //
                          kBar + "F0\nFire01\nname=Fire01\nhandle=77\n");
  ASSERT_EQ(s.logger.entries.count, 3);
  // The pseudo-block takes the index after the real blocks, 0 and 1, and carries the node's handle
  // as its id.
  EXPECT_EQ(s.logger.entries.items[2].key, 2);
  EXPECT_EQ(s.logger.entries.items[2].id1, 77u);
}

TEST(HostParamLogger, OtherObjectsAndMissingNodesHaveNoNodePseudoBlock) {
  Scene s;
  maxstub::Object light(0x30);  // not a geometric object
  light.blocks = {&s.extra};
  s.logger.logReferenceMaker(&light, -1, 0, u"Light", 77);
  s.logger.logReferenceMaker(&s.fire, -1, 0, u"Lost", 12345);  // no node with this handle
  EXPECT_EQ(s.text(), kBar + "F0\nLight\nflag=1\n" +                                   //
                          kBar + "F0\nLost\nradius=1.5\ncount=3\nramp=2 -> 1.5,2,\n" +  //
                          kBar + "F0\nLost\nflag=1\n");
}

TEST(HostParamLogger, WholeAnimationRangeStopsBeforeItsEnd) {
  Scene s;
  maxstub::setAnimRange(Interval(0, 3 * 160));
  s.main.SetValue(s.count, 1 * 160, 4);
  // The smallest int as the time asks for the whole animation range instead of one frame. flag
  // does not change over the range, so block 1 gets a single section, at F0.
  s.log(1, int(0x80000000u));
  s.log(0, int(0x80000000u));
  // The range is shared by the whole stub, so it is set back before the check, for the tests that
  // follow.
  maxstub::setAnimRange(Interval(0, 100 * 160));
  EXPECT_EQ(s.text(), kBar + "F0\nFire01\nflag=1\n" +                                   //
                          kBar + "F0\nFire01\nradius=1.5\ncount=3\nramp=2 -> 1.5,2,\n" +  //
                          kBar + "F1\nFire01\ncount=4\n");
}

TEST(HostParamLogger, UnopenableFileStillStoresTheValues) {
  Scene s;
  s.logger.path = (soltest::makeTempDir("plog") + "/missing/p.log").c_str();
  s.log(0, 0);
  ASSERT_EQ(s.logger.entries.count, 1);
  EXPECT_EQ(s.logger.entries.items[0].params.count, 3);
  // Values are kept as if written: the next frame writes only what changed since.
  s.main.SetValue(s.radius, 160, 3.0f);
  s.logger.path = s.file.c_str();
  s.log(0, 160);
  // count and ramp are absent although no file ever received them: the failed write at frame 0 had
  // already stored them.
  EXPECT_EQ(s.text(), kBar + "F1\nFire01\nradius=3\n");
}

// The process locale says "," (set by another thread); the trace still carries points and
// the process locale is left as it was.
TEST(HostParamLogger, CommaLocaleOfTheProcessKeepsPointsInTheTrace) {
  std::string set;
  std::thread([&] {
    const char* r = std::setlocale(LC_ALL, "de_DE.UTF-8");
    // setlocale returns null when the locale is not installed; the empty string then makes the
    // test skip.
    set = r ? r : "";
  }).join();
  if (set.empty()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine (package locales-all)";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%g", 1.5);
  // Proves that the comma is really in force; otherwise the trace check below would pass without
  // testing anything.
  ASSERT_STREQ(probe, "1,5");

  Scene s;
  s.log(0, 0);
  const std::string got = s.text();
  std::snprintf(probe, sizeof probe, "%g", 1.5);
  // Copied into a string because the next setlocale call may overwrite the text it returned.
  const std::string after = std::setlocale(LC_NUMERIC, nullptr);
  // Reset before the checks, so a failure among them does not leave the comma locale to later
  // tests.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(got, kBar + "F0\nFire01\nradius=1.5\ncount=3\nramp=2 -> 1.5,2,\n");
  EXPECT_STREQ(probe, "1,5");
  EXPECT_EQ(after, set);
}
