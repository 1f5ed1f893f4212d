// The Birth operator's step over a frame that the host's loader reads from a grid written here:
// every draw is replayed with a generator of our own, so positions, lives, sizes and masses are
// computed, not copied from a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include <tp/helpernodes.h>
#include <tp/tpsdk.h>
#include "BirthStep.h"
#include "FrameAccess.h"
#include "KelWriter.h"
#include "PackedGridWriter.h"
#include "TPDoubles.h"
#include "TPExports.h"
#include "TPFrameLoader.h"
#include "TempDir.h"
#include "ThinkingParticleBirth.h"

namespace {

using B = ThinkingParticleBirth;
constexpr int kNX = 3, kNY = 2, kNZ = 2, kCells = kNX * kNY * kNZ;
// Two cells per object unit, shifted by half a cell: grid g is world (g - 0.5) / 2.
constexpr float kTransform[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0.5f, 0.5f, 0.5f};

// Undoes kTransform by hand, so the expected positions owe nothing to the operator's own mapping:
// grid 0 is world -0.25 and grid 2 is world 0.75.
Point3 gridToWorld(double x, double y, double z) {
  return Point3(float((x - 0.5) / 2), float((y - 0.5) / 2), float((z - 0.5) / 2));
}

// Temperature (1) of cell (x, y, z) is 100 x (x + 3y + 6z); smoke (2) is 0.5.
std::string writeFrame() {
  std::vector<float> temp, smoke;
  for (int z = 0; z < kNZ; ++z)
    for (int y = 0; y < kNY; ++y)
      for (int x = 0; x < kNX; ++x) {
        // With three cells in x and six in a layer, x + 3y + 6z is the X-fastest index, so cell i
        // holds 100 x i, from 0 to 1100. The lookup test builds on that.
        temp.push_back(100.0f * float(x + 3 * y + 6 * z));
        smoke.push_back(0.5f);
      }
  host::EncodeOptions lossless;
  lossless.lossless = true;
  lossless.blockValues = 50;
  host::PackedGridWriter grid;
  grid.addCodecChannel(1, temp.data(), int64_t(temp.size()), lossless);
  grid.addCodecChannel(2, smoke.data(), int64_t(smoke.size()), lossless);
  const int32_t cells[3] = {kNX, kNY, kNZ};
  host::KelWriter w(6);
  w.tagChannelMask((1 << 1) | (1 << 2));
  w.tagTransform(kTransform);
  w.tagGrid(cells, grid.words());
  w.tagFrameNumber(0);
  w.tagTimeScale(1.0f);
  const std::string dir = soltest::makeTempDir("tpbirth");
  w.write(dir + "/birth_0000.kel");
  return dir + "/birth_####.kel";
}

// A float output whose read always fails.
class Failing final : public DynOP {
 public:
  BOOL InitInOutputs(InOutNode* node) override {
    node->AddOutput(tpstub::kFloatPort, u"Value", 6, 0);
    return TRUE;
  }
  int Calculate(int, void*, InOutNode*, DYN*) override { return 0; }
};

struct Born {
  Point3 p;
  int life;
  float size, mass;
};

// The default set-up accepts all twelve cells: the temperature curve is flat at 1, smoke is off
// and the rate keeps its default.
class BirthStep : public ::testing::Test {
 public:
  void SetUp() override {
    static const std::string pattern = writeFrame();
    sim.cache.pattern = pattern;
    maxstub::setTicksPerFrame(160);
    setFrameLoader(&loader);
    // Frames stay cached between steps, so one left by an earlier test is dropped before it can be
    // sampled here.
    releaseCachedFrames();
    pb = op.GetParamBlock(0);
    maxstub::pickNode(pb, B::kNode, &sim.node);
    pb->SetValue(B::kUseS, 0, 0);
    setCurve(B::kTD, 1.0f);
    dyn.system = &system;
    dyn.time = 0;
    dyn.elapsedTicks = 160;
  }
  void TearDown() override {
    // The cached frames came from this fixture's loader, which dies with the fixture. They go back
    // while it is still installed, and the global pointer is cleared afterwards.
    releaseCachedFrames();
    setFrameLoader(nullptr);
    birth::candidateGrowthHook = nullptr;
  }
  // A flat curve at h (three knots, x 0 to 2000).
  void setCurve(ParamID id, float h) {
    // Nine points are three knots with a handle on each side; entries 1, 4 and 7 are the knots, at
    // x 250, 1000 and 1750. Since all heights are equal, the table gives h whatever value is
    // sampled.
    pb->SetCount(id, 9);
    for (int i = 0; i < 9; ++i) pb->SetValue(id, 0, Point3(float(i) * 250.0f, h, 0.0f), i);
  }
  void step() { tpstub::run(&node, &dyn); }
  Born born(int id) { return {system.Position(id), system.life(id), system.size(id), system.Mass(id)}; }
  static void expectNear(const Point3& a, const Point3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
  }

  // The replayed cell candidates of one step: accept(cell, r) decides; answers world positions.
  std::vector<Point3> replayCells(TP_Random48& r, const std::function<bool(int, double)>& accept) {
    std::vector<Point3> out;
    for (int z = 0, i = 0; z < kNZ; ++z)
      for (int y = 0; y < kNY; ++y)
        for (int x = 0; x < kNX; ++x, ++i) {
          // The test draw is taken for each cell, accepted or not, but the three jitter draws only
          // after acceptance. A rejected cell therefore uses one draw and an accepted one four; a
          // replay that differed here would be out of step from that cell on.
          const double d = r.drand48();
          if (!accept(i, d)) continue;
          const double a = r.drand48(), b = r.drand48(), c = r.drand48();
          // The first jitter draw moves z, the second y and the third x, each by -0.5 up to 0.5 of
          // a cell. Cell x = 1 with c = 0.75 lies at grid 1.25, which is world 0.375.
          out.push_back(gridToWorld(float(x + c - 0.5), float(y + b - 0.5), float(z + a - 0.5)));
        }
    return out;
  }

  tptest::SimulatorScene sim{7};
  host::TPFrameLoader loader;
  B op;
  IParamBlock2* pb = nullptr;
  InOutNode node{&op};
  MasterSystem system;
  DYN dyn;
};

TEST(BirthLookup, IndexFormulaAndDegenerateInputs) {
  struct Case {
    float v, min, max;
    int index;
  } cases[] = {
      {0.0f, 0.0f, 1024.0f, 0},      {0.49f, 0.0f, 1024.0f, 0},    {0.5f, 0.0f, 1024.0f, 1},
      {511.6f, 0.0f, 1024.0f, 512},  {1024.0f, 0.0f, 1024.0f, 1023}, {-5.0f, 0.0f, 1.0f, 0},
      {3.0f, 2.0f, 2.0f, 0},         {3.0f, 2.0f, 1.0f, 0},        {NAN, 0.0f, 1.0f, 0},
      {1.0f, -INFINITY, 1.0f, 0},    {1.0f, 0.0f, INFINITY, 0},    {INFINITY, 0.0f, 1.0f, 1023},
      {-INFINITY, 0.0f, 1.0f, 0},    {1e30f, -3e38f, 3e38f, 512},
  };
  for (const Case& c : cases) EXPECT_EQ(birth::lookupIndex(c.v, c.min, c.max), c.index) << c.v << " " << c.min;
}

TEST_F(BirthStep, EveryCellOnceInXFastestOrderWithTheReplayedJitter) {
  step();
  TP_Random48 r;
  // The fixture sets no seed, and the step then draws from seed 0; the replay has to start there
  // too.
  r.srand48(0);
  const std::vector<Point3> expect = replayCells(r, [](int, double) { return true; });
  ASSERT_EQ(system.count(), kCells);
  for (int i = 0; i < kCells; ++i) {
    expectNear(system.Position(i), expect[size_t(i)]);
    // Within half a cell of the cell's centre, mapped back through the grid transform.
    const Point3 g = system.Position(i) * 2.0f + Point3(0.5f, 0.5f, 0.5f);
    const int x = i % kNX, y = (i / kNX) % kNY, z = i / (kNX * kNY);
    EXPECT_LE(std::fabs(g.x - float(x)), 0.5f + 1e-5f);
    EXPECT_LE(std::fabs(g.y - float(y)), 0.5f + 1e-5f);
    EXPECT_LE(std::fabs(g.z - float(z)), 0.5f + 1e-5f);
  }
  EXPECT_EQ(op.frameCounter, kCells);
  EXPECT_EQ(op.animationCounter, kCells);
}

TEST_F(BirthStep, HalfRateKeepsTheCellsWhoseFirstDrawIsAtMostAHalf) {
  pb->SetValue(B::kRatePercent, 0, 50.0f);
  step();
  TP_Random48 r;
  r.srand48(0);
  const std::vector<Point3> expect = replayCells(r, [](int, double d) { return d <= 0.5; });
  ASSERT_EQ(system.count(), int(expect.size()));
  ASSERT_GT(expect.size(), 0u);
  ASSERT_LT(expect.size(), size_t(kCells));
  for (size_t i = 0; i < expect.size(); ++i) expectNear(system.Position(int(i)), expect[i]);
}

TEST_F(BirthStep, CombineModes) {
  // These heights tell the modes apart: mode 0 adds to 0.9, mode 1 multiplies to 0.18 and mode 2
  // gives 0.6, the greater. The rate scales the result, so mode 0 at 50% is 0.45. With both
  // channels off, modes 0 and 2 give 0, while mode 1 starts from 1 and leaves the rate to decide.
  const float h1 = 0.3f, h2 = 0.6f;
  // threshold: what the first draw of a cell must not pass.
  struct Case {
    int combine;
    bool channels;
    float rate;
    double threshold;
  } cases[] = {
      {0, true, 100, double(h1 + h2)},       {0, true, 50, double(h1 + h2) * 0.5},
      {1, true, 100, double(h1 * h2)},       {2, true, 100, h2},
      {0, false, 100, 0.0},                  {2, false, 100, 0.0},
      {1, false, 40, 0.4},
  };
  for (const Case& c : cases) {
    // Clearing restarts the particle ids at 0, and the reset returns the generator to its seed, so
    // each case compares with a fresh replay.
    system.clear();
    op.EnumDyn(&node, tpstub::kResetCode, nullptr);
    pb->SetValue(B::kCombine, 0, c.combine);
    pb->SetValue(B::kRatePercent, 0, c.rate);
    pb->SetValue(B::kUseT, 0, c.channels ? 1 : 0);
    pb->SetValue(B::kUseS, 0, c.channels ? 1 : 0);
    setCurve(B::kTD, h1);
    setCurve(B::kSD, h2);
    step();
    TP_Random48 r;
    r.srand48(0);
    const std::vector<Point3> expect = replayCells(r, [&](int, double d) { return d <= c.threshold; });
    ASSERT_EQ(system.count(), int(expect.size())) << c.combine << " " << c.channels << " " << c.rate;
    for (size_t i = 0; i < expect.size(); ++i) expectNear(system.Position(int(i)), expect[i]);
  }
}

TEST_F(BirthStep, TheSampledValuePicksTheTableEntry) {
  // A straight line through (0, 1) and (1100, 0), handles included, so the x range is the
  // points' [-100, 1200]: temperature v picks entry i = floor((v + 100) x 1024 / 1300 + 0.5),
  // which holds the line at x = -100 + i x 1300 / 1023.
  const float xs[6] = {-100, 0, 100, 1000, 1100, 1200};
  // Two knots, at entries 1 and 4; the other four points are handles. Lying on the same line, they
  // keep the curve straight but widen the x range the table spans.
  pb->SetCount(B::kTD, 6);
  for (int i = 0; i < 6; ++i) pb->SetValue(B::kTD, 0, Point3(xs[i], 1.0f - xs[i] / 1100.0f, 0.0f), i);
  step();
  TP_Random48 r;
  r.srand48(0);
  const std::vector<Point3> expect = replayCells(r, [](int cell, double d) {
    const double v = 100.0 * cell;  // temperature of cell i in X-fastest order
    // The lookup multiplies by 1024 while the entries are 1300 / 1023 apart, so an entry's x is
    // not quite v. Cell 5 has v = 500: 600 x 1024 / 1300 + 0.5 is 473.1, entry 473 lies at x =
    // 501.08, and the threshold is 0.5445.
    const double index = std::min(1023.0, std::floor((v + 100.0) * 1024.0 / 1300.0 + 0.5));
    return d <= 1.0 - (-100.0 + index * 1300.0 / 1023.0) / 1100.0;
  });
  ASSERT_EQ(system.count(), int(expect.size()));
  ASSERT_GT(expect.size(), 1u);
  ASSERT_LT(expect.size(), size_t(kCells));
  for (size_t i = 0; i < expect.size(); ++i) expectNear(system.Position(int(i)), expect[i]);
}

TEST_F(BirthStep, PerSecondOwesWhatTheRateHasReached) {
  pb->SetValue(B::kRateType, 0, 1);
  pb->SetValue(B::kRatePerSec, 0, 25.0f);
  for (int k = 1; k <= 30; ++k) {
    dyn.time = dyn.elapsedTicks = 160 * k;
    step();
    // In integers this is 4000k / 4800: nothing is owed after frame 1, one after frame 2 and 25
    // after the full second. Rounding the total down, rather than each frame's share of 0.83,
    // keeps the fractions from being lost.
    EXPECT_EQ(system.count(), 25 * 160 * k / 4800) << k;
  }
  EXPECT_EQ(system.count(), 25);
}

TEST_F(BirthStep, PerSecondStrideAndTheRestOwedLater) {
  pb->SetValue(B::kRateType, 0, 1);
  pb->SetValue(B::kRatePerSec, 0, 5.0f);
  dyn.time = 160;
  dyn.elapsedTicks = 4800;
  step();
  TP_Random48 r;
  r.srand48(0);
  const std::vector<Point3> cand = replayCells(r, [](int, double) { return true; });
  ASSERT_EQ(system.count(), 5);
  EXPECT_EQ(op.lastCandidates, 12);  // all accepted, five born
  // Five births are spread over twelve candidates at a stride of 2.4, rounded down: candidates 0,
  // 2, 4, 7 and 9.
  const double c = 12.0 / 5.0;
  for (int j = 0; j < 5; ++j) expectNear(system.Position(j), cand[size_t(int(j * c))]);

  // 100 owed, 12 accepted: all born, and the rest the next step.
  system.clear();
  // What is owed is the rate's total less the births counted so far, so the counter goes back to 0
  // before the new rate is tried.
  op.EnumDyn(&node, tpstub::kResetCode, nullptr);
  pb->SetValue(B::kRatePerSec, 0, 100.0f);
  tpstub::forget(&node);
  step();
  EXPECT_EQ(system.count(), kCells);
  dyn.time = 320;
  // Two seconds owe 200, of which twelve are born; of the 188 still due, the step can give no more
  // than its twelve candidates.
  dyn.elapsedTicks = 9600;
  step();
  EXPECT_EQ(system.count(), 2 * kCells);
}

TEST_F(BirthStep, PositionWinsOverParticleWithOneDrawAndNoJitter) {
  tpstub::Constant at(Point3(0.3f, 0.2f, 0.1f));
  InOutNode atNode(&at);
  tpstub::ParticleData data;
  InOutNode dataNode(&data);
  ASSERT_TRUE(tpstub::connect(&atNode, 0, &node, 3));
  ASSERT_TRUE(tpstub::connect(&dataNode, 0, &node, 2));
  pb->SetValue(B::kSizeVariation, 0, 50.0f);
  step();
  ASSERT_EQ(system.count(), 1);
  expectNear(system.Position(0), Point3(0.3f, 0.2f, 0.1f));
  TP_Random48 r;
  r.srand48(0);
  // A single candidate takes its test draw but no jitter draws, so r1, the life draw, is the
  // second of the sequence. It has to be used up although the size is what varies here, or r2
  // would be the wrong number.
  r.drand48();  // the test
  r.drand48();  // r1
  const double r2 = r.drand48();
  EXPECT_FLOAT_EQ(system.size(0), float(1.0 - r2 * 0.5));
}

TEST_F(BirthStep, AParticleOnItsPortIsOneCandidateAtItsPosition) {
  // The incoming particle has id 0 and counts in the system, so the one born from it is id 1 and
  // the total is 2.
  int id = -1;
  ASSERT_EQ(system.create(1, &id), 1);
  system.SetPosition(id, Point3(0.25f, 0.4f, 0.1f));
  tpstub::ParticleData data;
  InOutNode dataNode(&data);
  ASSERT_TRUE(tpstub::connect(&dataNode, 0, &node, 2));
  dyn.particle = id;
  step();
  ASSERT_EQ(system.count(), 2);
  expectNear(system.Position(1), Point3(0.25f, 0.4f, 0.1f));
  EXPECT_EQ(op.animationCounter, 1);
}

TEST_F(BirthStep, LifeSizeAndMassFollowTheReplayedDraws) {
  // 25 frames at 160 ticks: exactly 4000.
  tpstub::Constant at(Point3(0, 0, 0));
  InOutNode atNode(&at);
  ASSERT_TRUE(tpstub::connect(&atNode, 0, &node, 3));
  step();
  ASSERT_EQ(system.count(), 1);
  EXPECT_EQ(system.life(0), 4000);

  system.clear();
  op.EnumDyn(&node, tpstub::kResetCode, nullptr);
  tpstub::forget(&node);
  pb->SetValue(B::kLifespan, 0, 30);
  pb->SetValue(B::kLifespanVariation, 0, 40.0f);
  pb->SetValue(B::kSize, 0, 2.0f);
  pb->SetValue(B::kSizeVariation, 0, 20.0f);
  pb->SetValue(B::kMass, 0, 3.0f);
  pb->SetValue(B::kMassVariation, 0, 10.0f);
  step();
  TP_Random48 r;
  r.srand48(0);
  r.drand48();
  const double r1 = r.drand48(), r2 = r.drand48(), r3 = r.drand48();
  const double L = 30 * 160;
  // Variation only takes away: 30 frames are 4800 ticks and 40% of that is 1920, so the life lies
  // between 2880 and 4800, cut to whole ticks. Size runs from 1.6 to 2 and mass from 2.7 to 3 in
  // the same way, each with its own draw.
  EXPECT_EQ(system.life(0), int(L - r1 * (L * 0.4)));
  EXPECT_FLOAT_EQ(system.size(0), float(2.0 - r2 * (0.2 * 2.0)));
  EXPECT_FLOAT_EQ(system.Mass(0), float(3.0 - r3 * (0.1 * 3.0)));
}

TEST_F(BirthStep, HandOverShowsEachBornParticleOnce) {
  tpstub::Recorder rec({{tpstub::kParticlePort, u"id"}, {tpstub::kIntPort, u"frame"}, {tpstub::kIntPort, u"anim"}});
  InOutNode recNode(&rec);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(tpstub::connect(&node, k, &recNode, rec.port(k)));
  op.animationCounter = 5;  // the animation counter counts on from here
  step();
  ASSERT_EQ(rec.rows().size(), size_t(kCells));
  for (int j = 0; j < kCells; ++j) {
    const auto& v = rec.rows()[size_t(j)].values;
    ASSERT_TRUE(v[0].read && v[1].read && v[2].read);
    EXPECT_EQ(v[0].i, j);
    // The counters already include the particle being shown: the first row reads 1 for the frame
    // and, having started from 5, 6 for the animation.
    EXPECT_EQ(v[1].i, j + 1);
    EXPECT_EQ(v[2].i, j + 6);
  }
  EXPECT_EQ(op.lastBorn, -1);
  EXPECT_EQ(op.calculateList->Count(), 0);
  // 77 marks an untouched output. Once the hand-over is finished there is no current particle, so
  // Calculate succeeds but writes nothing.
  int32_t out = 77;
  for (int type = 0; type < 3; ++type) {
    EXPECT_EQ(op.Calculate(type, &out, &node, &dyn), 1);
    EXPECT_EQ(out, 77);
  }
}

TEST_F(BirthStep, CountersResetsAndTheGroup) {
  PGroup g(u"born");
  op.group = &g;
  step();
  ASSERT_EQ(system.count(), kCells);
  for (int i = 0; i < kCells; ++i) EXPECT_EQ(system.group(i), &g);
  std::vector<Point3> first;
  for (int i = 0; i < kCells; ++i) first.push_back(system.Position(i));
  op.group = nullptr;
  tpstub::FrameStart start{&node, &dyn};
  // A frame start clears the frame counter alone; the animation counter runs on until the reset.
  op.EnumDyn(&node, tpstub::kFrameStartCode, &start);
  EXPECT_EQ(op.frameCounter, 0);
  EXPECT_EQ(op.animationCounter, kCells);
  op.EnumDyn(&node, tpstub::kResetCode, nullptr);
  EXPECT_EQ(op.animationCounter, 0);
  system.clear();
  tpstub::forget(&node);
  step();
  ASSERT_EQ(system.count(), kCells);
  for (int i = 0; i < kCells; ++i) {
    expectNear(system.Position(i), first[size_t(i)]);
    EXPECT_EQ(system.group(i), nullptr);
  }
}

TEST_F(BirthStep, NothingIsBornWithoutNodeOrFrame) {
  pb->SetValue(B::kNode, 0, static_cast<INode*>(nullptr));
  step();
  EXPECT_EQ(system.count(), 0);
  maxstub::pickNode(pb, B::kNode, &sim.node);
  setFrameLoader(nullptr);
  step();
  EXPECT_EQ(system.count(), 0);
  setFrameLoader(&loader);
  sim.cache.pattern = "/nonexistent/none_####.kel";
  dyn.time = 160;  // a time not cached yet
  step();
  EXPECT_EQ(system.count(), 0);
  EXPECT_EQ(op.animationCounter, 0);
  EXPECT_EQ(op.frameCounter, 0);
}

TEST_F(BirthStep, OnFalseOrAnUnreadableRateStopsTheStep) {
  tpstub::Constant off(false);
  InOutNode offNode(&off);
  ASSERT_TRUE(tpstub::connect(&offNode, 0, &node, 1));
  step();
  EXPECT_EQ(system.count(), 0);
  tpstub::disconnect(&node, 1);
  Failing failing;
  InOutNode failNode(&failing);
  ASSERT_TRUE(tpstub::connect(&failNode, 0, &node, 4));
  tpstub::forget(&node);
  step();
  EXPECT_EQ(system.count(), 0);
  EXPECT_EQ(op.frameCounter, 0);
}

TEST_F(BirthStep, AnEmptyEnabledCurveTakesNoPart) {
  // Multiply over an empty temperature curve and smoke at 0.5: smoke alone decides.
  pb->SetCount(B::kTD, 0);
  pb->SetValue(B::kUseS, 0, 1);
  setCurve(B::kSD, 0.5f);
  pb->SetValue(B::kCombine, 0, 1);
  step();
  TP_Random48 r;
  r.srand48(0);
  const std::vector<Point3> expect = replayCells(r, [](int, double d) { return d <= 0.5; });
  // Were the empty curve counted as 0, the product would be 0 instead of 0.5.
  EXPECT_EQ(system.count(), int(expect.size()));
}

TEST_F(BirthStep, HugeRatesAndLifespansAndNegativeOwed) {
  pb->SetValue(B::kRateType, 0, 1);
  pb->SetValue(B::kRatePerSec, 0, 1e20f);
  pb->SetValue(B::kLifespan, 0, INT_MAX);
  // The rate owes about 3.3e18 births for this frame, past what an int holds, yet the twelve
  // candidates limit it. INT_MAX frames times 160 ticks is held at INT_MAX instead of wrapping.
  step();
  ASSERT_EQ(system.count(), kCells);
  EXPECT_EQ(system.life(0), INT_MAX);
  // More born than owed: nothing, and no room reserved for a negative count.
  system.clear();
  // The rate owes none yet (25 x 160 / 4800 rounds down to 0), so with 1000 counted the balance is
  // -1000.
  op.animationCounter = 1000;
  pb->SetValue(B::kRatePerSec, 0, 25.0f);
  tpstub::forget(&node);
  step();
  EXPECT_EQ(system.count(), 0);
}

TEST_F(BirthStep, AFailedGrowthDropsWhatWasGatheredAndGoesOn) {
  // Growths come at the 1st candidate (room for 9) and the 10th; the second one fails.
  static int growths;
  growths = 0;
  // Candidates 0 to 8 fill the first room. Number 9 asks for the second growth, is refused, and
  // the whole batch goes with it; number 10 starts over with the third growth, so 10 and 11 are
  // what remains.
  birth::candidateGrowthHook = [] { return ++growths != 2; };
  step();
  TP_Random48 r;
  r.srand48(0);
  const std::vector<Point3> all = replayCells(r, [](int, double) { return true; });
  ASSERT_EQ(system.count(), 2);
  expectNear(system.Position(0), all[10]);
  expectNear(system.Position(1), all[11]);
  // The draws went on in order: r1 of the first born follows the last cell's draws.
  EXPECT_EQ(growths, 3);
}

}  // namespace
