// The stand-in host's runs: resets and frame starts, motion and life, death, groups, and the
// change target of an added operator.
#include <gtest/gtest.h>
#include <tp/helpernodes.h>
#include <tp/scene.h>
#include "TestOperators.h"

namespace {
using tptest::Emitter;
using tptest::Probe;

// Runs small scenes over a range of ticks and compares what the operators saw with exact lists. A
// test adds operators to sets, calls run with a first time, a last time and a number of steps per
// frame, and then reads logs or particle ids. Operators of type 7 step once with particle -1,
// while the others step once for each live particle in the groups of their set. The frame length
// is a global setting, so the fixture puts it back to 160 ticks around each test.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override { maxstub::setTicksPerFrame(160); }
  void TearDown() override { maxstub::setTicksPerFrame(160); }
  tpstub::Scene scene;
};

TEST_F(SceneTest, ResetOncePerResetAndFrameStartBeforeEachFramesSteps) {
  std::vector<std::string> log;
  // The second probe has type 0 and its set has no groups, so it gets notifications but no steps.
  Probe gen(&log, "g", 7), other(&log, "o");
  const int s = scene.addSet();
  scene.addOperator(s, &gen);
  scene.addOperator(s, &other);
  // Two steps per 160-tick frame fall at 0, 80, 160 and 240. Frames start at 0 and 160, so 1004
  // comes twice, and 1007 comes once ahead of the first.
  ASSERT_TRUE(scene.run(0, 240, 2));
  EXPECT_EQ(log, (std::vector<std::string>{"g:1007", "o:1007", "g:1004", "o:1004", "g:step@0/-1", "g:step@80/-1",
                                            "g:1004", "o:1004", "g:step@160/-1", "g:step@240/-1"}));
  log.clear();
  ASSERT_TRUE(scene.run(320, 320, 1));  // goes on: no reset
  EXPECT_EQ(log, (std::vector<std::string>{"g:1004", "o:1004", "g:step@320/-1"}));
  EXPECT_EQ(scene.resetCount(), 1);
  log.clear();
  ASSERT_TRUE(scene.run(320, 320, 1));  // the same time again: back in time
  EXPECT_EQ(log, (std::vector<std::string>{"g:1007", "o:1007", "g:1004", "o:1004", "g:step@320/-1"}));
  ASSERT_TRUE(scene.run(0, 0, 1));
  // The first run, the repeat of 320 and the jump back to 0 make three; the run that went on from
  // 240 adds none.
  EXPECT_EQ(scene.resetCount(), 3);
}

TEST_F(SceneTest, FrameStartDataCarriesTheFrameList) {
  struct Joiner : DynOP {
    int EnumDyn(InOutNode* node, int code, void* data) override {
      if (code != 1004) return 0;
      auto* fs = static_cast<tpstub::FrameStart*>(data);
      seenNode = fs->node == node;
      if (fs->dyn && fs->dyn->calculateList) fs->dyn->calculateList->Add(fs->node);
      return 0;
    }
    bool seenNode = false;
  } joiner;
  InOutNode* n = scene.addOperator(scene.addSet(), &joiner);
  ASSERT_TRUE(scene.run(0, 0, 1));
  EXPECT_TRUE(joiner.seenNode);
  // The entry added during the frame start must still be in the list after run returns.
  ASSERT_EQ(scene.frameList().Count(), 1);
  EXPECT_EQ(scene.frameList().node(0), n);
}

TEST_F(SceneTest, MotionAndLife) {
  PGroup* g = scene.addGroup(u"G");
  Emitter e;
  e.velocity = Point3(0.5f, -1, 2);
  e.life = 480;
  e.group = g;
  tpstub::ParticleData data;
  tpstub::Recorder rec({{tpstub::kPointPort, u"Position"}, {tpstub::kParticlePort, u"Particle"}});
  // The emitter's set comes before the recorder's, so a particle born at 0 is already recorded in
  // the step at 0.
  scene.addOperator(scene.addSet(), &e);
  const int s = scene.addSet({g});
  scene.addOperator(s, &data);
  scene.addOperator(s, &rec);
  ASSERT_TRUE(scene.connect(&data, 1, &rec, rec.port(0)));
  ASSERT_TRUE(scene.connect(&data, 0, &rec, rec.port(1)));
  ASSERT_TRUE(scene.run(0, 160 * 5, 2));  // steps of 80 ticks
  // Born at 0 with 480 ticks: seen at 0, 80, ..., 400, dead after the step at 400.
  ASSERT_EQ(rec.rows().size(), 6u);
  for (size_t k = 0; k < rec.rows().size(); ++k) {
    const auto& row = rec.rows()[k];
    EXPECT_EQ(row.time, TimeValue(80 * k));
    EXPECT_EQ(row.particle, 0);
    EXPECT_EQ(row.values[1].i, 0);
    // At k = 3, d is 240 and the position is (120, -240, 480). These products are exact in float,
    // so plain equality is enough.
    const float d = 80.0f * float(k);
    EXPECT_EQ(row.values[0].p, Point3(0.5f * d, -d, 2 * d)) << k;
  }
  EXPECT_FALSE(scene.system().alive(0));
  EXPECT_EQ(scene.system().life(0), 0);
}

TEST_F(SceneTest, AfterDieNoLaterSinkOrStepSeesTheParticle) {
  PGroup* g = scene.addGroup(u"G");
  Emitter e;
  // Both particles are born in the first step, and none are left for later ones.
  e.perStep = e.left = 2;
  e.group = g;
  struct Killer : DynOP {
    int Calculate(int type, void*, InOutNode*, DYN* dyn) override {
      // The killer sits before the first counter in the same set. Both ids are seen at 0, and at
      // 160, 320 and 480 only particle 0, which gives 0, 1, 0, 0, 0.
      if (type < 0 && dyn->time == 160 && dyn->particle == 1) dyn->system->Die(1);
      return 1;
    }
  } killer;
  tptest::Counter after;
  scene.addOperator(scene.addSet(), &e);
  const int s = scene.addSet({g});
  scene.addOperator(s, &killer);
  scene.addOperator(s, &after);
  tptest::Counter nextSet;
  scene.addOperator(scene.addSet({g}), &nextSet);
  ASSERT_TRUE(scene.run(0, 480, 1));
  EXPECT_EQ(after.particles, (std::vector<int>{0, 1, 0, 0, 0})) << "not even later in the same pass";
  EXPECT_EQ(nextSet.particles, (std::vector<int>{0, 1, 0, 0, 0}));
}

TEST_F(SceneTest, SetsSeeOnlyTheirGroupsAndSubgroups) {
  PGroup* fire = scene.addGroup(u"Fire");
  PGroup* sparks = scene.addGroup(u"Sparks", fire);
  PGroup* smoke = scene.addGroup(u"Smoke");
  // The last emitter gets no group, so neither counter with a group may see its particle.
  Emitter a, b, c, loose;
  a.group = fire;
  b.group = sparks;
  c.group = smoke;
  const int gen = scene.addSet();
  for (Emitter* e : {&a, &b, &c, &loose}) scene.addOperator(gen, e);
  tptest::Counter onFire, onSparks, onNothing;
  scene.addOperator(scene.addSet({fire}), &onFire);
  scene.addOperator(scene.addSet({sparks}), &onSparks);
  // A set without groups selects no particles at all, rather than all of them.
  scene.addOperator(scene.addSet(), &onNothing);
  ASSERT_TRUE(scene.run(0, 0, 1));
  EXPECT_EQ(onFire.particles, (std::vector<int>{a.born[0], b.born[0]}));
  EXPECT_EQ(onSparks.particles, (std::vector<int>{b.born[0]}));
  EXPECT_TRUE(onNothing.particles.empty());

  Tab<PGroup*> groups;
  EXPECT_EQ(scene.particles().EnumDyn(nullptr, 4, &groups), 1);
  ASSERT_EQ(groups.Count(), 3);
  EXPECT_EQ(groups[0], fire);
  EXPECT_EQ(groups[2], smoke);
  EXPECT_TRUE(fire->IsSubGroup(sparks));
  EXPECT_FALSE(sparks->IsSubGroup(fire));
  PGroup* extra = smoke;
  EXPECT_EQ(TBInsertAt(groups, extra, groups.Count(), 10), 3);
  EXPECT_EQ(groups[3], smoke);
}

TEST_F(SceneTest, AResetClearsParticlesAndRunsAgainAlike) {
  PGroup* g = scene.addGroup(u"G");
  Emitter e;
  e.perStep = 1;
  // A reset does not refill the emitter. The first run uses three births and leaves 97, so the
  // second run has enough to repeat the same pattern.
  e.left = 100;
  e.group = g;
  tptest::Counter c;
  scene.addOperator(scene.addSet(), &e);
  scene.addOperator(scene.addSet({g}), &c);
  ASSERT_TRUE(scene.run(0, 320, 1));
  const std::vector<int> first = c.particles;
  // One birth per step: the counter sees 0, then 0 and 1, then 0, 1 and 2.
  EXPECT_EQ(first, (std::vector<int>{0, 0, 1, 0, 1, 2}));
  c.particles.clear();
  ASSERT_TRUE(scene.run(0, 320, 1));
  EXPECT_EQ(c.particles, first) << "cached times from the first run do not skip steps";
  EXPECT_EQ(scene.system().count(), 3);
}

TEST_F(SceneTest, AddedOperatorHoldsItsBlockAsChangeTarget) {
  struct WithBlock : tptest::Counter {
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? &block : nullptr; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return ref; }
    void SetReference(int, RefTargetHandle t) override { ref = t; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle from, PartID&, RefMessage m, BOOL) override {
      // Only a change sent by the current target clears the cached times; messages from other
      // sources leave them as they are.
      if (m == REFMSG_CHANGE && from == changeTarget) particleCalcTime = stepCalcTime = TIME_NegInfinity;
      return REF_SUCCEED;
    }
    ReferenceTarget* target() const { return changeTarget; }
    maxstub::ParamBlock block;
    ReferenceTarget* ref = nullptr;
  } op;
  // The reference lets messages from the block reach the operator. It does not choose the change
  // target; adding the operator to the scene does that.
  op.ReplaceReference(0, &op.block);
  EXPECT_EQ(op.target(), nullptr);
  ASSERT_TRUE(scene.addOperator(scene.addSet(), &op));
  EXPECT_EQ(op.target(), static_cast<ReferenceTarget*>(&op.block));
  EXPECT_EQ(scene.addOperator(0, &op), nullptr) << "once";
  tptest::Counter stray;
  EXPECT_EQ(scene.addOperator(7, &stray), nullptr) << "no such set";

  op.particleCalcTime = op.stepCalcTime = 160;
  op.block.NotifyDependents(FOREVER, 0, REFMSG_CHANGE);
  // As a 32-bit TimeValue this is the lowest integer, the value of TIME_NegInfinity.
  EXPECT_EQ(op.particleCalcTime, TimeValue(0x80000000));
  EXPECT_EQ(op.stepCalcTime, TimeValue(0x80000000));

  maxstub::ParamBlock other;
  tpstub::setChangeTarget(op, &other);
  op.particleCalcTime = op.stepCalcTime = 160;
  // The reference still stands, so the message arrives, but its sender no longer matches the
  // target and both times stay at 160.
  op.block.NotifyDependents(FOREVER, 0, REFMSG_CHANGE);
  EXPECT_EQ(op.particleCalcTime, 160) << "the block is no longer the target";
  // The block is a member of the operator, so the reference between them is dropped while both are
  // still whole.
  op.DeleteAllRefsFromMe();
}

TEST_F(SceneTest, RefusedRuns) {
  EXPECT_FALSE(scene.run(0, 160, 0));
  // 161 steps in a frame of 160 ticks would make a step shorter than one tick.
  EXPECT_FALSE(scene.run(0, 160, 161));
  maxstub::setTicksPerFrame(0);
  EXPECT_FALSE(scene.run(0, 160, 1));
  maxstub::setTicksPerFrame(160);
  EXPECT_TRUE(scene.run(160, 0, 1)) << "an empty range does nothing";
  EXPECT_EQ(scene.resetCount(), 0);
}

TEST_F(SceneTest, ElapsedTicksRunToTheEndOfTheStep) {
  struct Clock : DynOP {
    int Type() override { return 7; }
    int Calculate(int type, void*, InOutNode*, DYN* dyn) override {
      if (type < 0) seen.push_back({dyn->time, dyn->elapsedTicks, dyn->stepTicks});
      return 1;
    }
    std::vector<std::vector<int>> seen;
  } clock;
  scene.addOperator(scene.addSet(), &clock);
  ASSERT_TRUE(scene.run(160, 320, 2));
  // Elapsed time counts from the start of the run to the end of the current step: at 240 it is 240
  // + 80 - 160 = 160.
  EXPECT_EQ(clock.seen, (std::vector<std::vector<int>>{{160, 80, 80}, {240, 160, 80}, {320, 240, 80}}));
}

}  // namespace
