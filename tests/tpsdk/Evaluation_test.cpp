// Pull evaluation cached by time and particle, and the hand-over through calculate lists.
#include <gtest/gtest.h>
#include <tp/helpernodes.h>
#include <tp/scene.h>
#include "TestOperators.h"

namespace {
using tptest::Counter;

// Counting operators are wrapped in nodes and joined by connections, and the number of their runs
// shows when a calculation is repeated. Pulling a value through readFloat, readInt or evaluate
// runs the operator behind it only if it has not yet run for the time and particle in the DYN. The
// scene tests check the same sharing while particles are stepped. A calculate list works the other
// way round: it pushes a run to each listed node whenever it is asked, even for an unchanged time
// and particle.
TEST(Evaluation, AnOperatorReadByTwoSinksRunsOncePerParticle) {
  Counter upstream;
  Counter sinkA(1, {tpstub::kFloatPort}), sinkB(1, {tpstub::kIntPort});
  InOutNode up(&upstream), a(&sinkA), b(&sinkB);
  ASSERT_TRUE(tpstub::connect(&up, 0, &a, 2));
  ASSERT_TRUE(tpstub::connect(&up, 0, &b, 2));
  DYN dyn;
  dyn.time = 320;
  dyn.particle = 4;
  float f = 0;
  int i = 0;
  ASSERT_TRUE(tpstub::readFloat(&a, 2, &dyn, f));
  ASSERT_TRUE(tpstub::readInt(&b, 2, &dyn, i));
  EXPECT_EQ(upstream.runs, 1);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(i, 1);
  dyn.particle = 5;
  ASSERT_TRUE(tpstub::readFloat(&a, 2, &dyn, f));
  ASSERT_TRUE(tpstub::readInt(&b, 2, &dyn, i));
  EXPECT_EQ(upstream.runs, 2) << "the next particle";
  EXPECT_EQ(upstream.particleCalcTime, 320);
  // Both cached times go to the lowest 32-bit value, which matches no time used here, so particle
  // 5 at time 320 is calculated a second time.
  upstream.particleCalcTime = upstream.stepCalcTime = TimeValue(0x80000000);
  ASSERT_TRUE(tpstub::readFloat(&a, 2, &dyn, f));
  ASSERT_TRUE(tpstub::readInt(&b, 2, &dyn, i));
  EXPECT_EQ(upstream.runs, 3) << "cached times reset";
  dyn.time = 480;
  ASSERT_TRUE(tpstub::readFloat(&a, 2, &dyn, f));
  EXPECT_EQ(upstream.runs, 4) << "another time";
  // Particle 5 appears three times: for its first read, after the reset and for the new time 480.
  EXPECT_EQ(upstream.particles, (std::vector<int>{4, 5, 5, 5}));
}

TEST(Evaluation, InASceneTwoSinksShareOneRunPerParticleAndStep) {
  maxstub::setTicksPerFrame(160);
  tpstub::Scene scene;
  PGroup* g = scene.addGroup(u"G");
  tptest::Emitter emitter;
  emitter.perStep = emitter.left = 3;
  // All three particles are emitted in the first step and none are left for later, so each of the
  // five steps works on the same three.
  emitter.group = g;
  Counter shared;
  Counter sinkA(1, {tpstub::kFloatPort}), sinkB(1, {tpstub::kFloatPort});
  const int s = scene.addSet({g});
  for (DynOP* op : std::initializer_list<DynOP*>{&emitter, &shared, &sinkA, &sinkB}) ASSERT_TRUE(scene.addOperator(s, op));
  ASSERT_TRUE(scene.connect(&shared, 0, &sinkA, 2));
  ASSERT_TRUE(scene.connect(&shared, 0, &sinkB, 2));
  // A frame of 160 ticks with two steps per frame gives a step of 80, and both ends of the range
  // are included.
  ASSERT_TRUE(scene.run(0, 320, 2));  // steps at 0, 80, 160, 240, 320
  EXPECT_EQ(emitter.steps, 5);
  // If each sink caused its own run, the count would be 30 and not 15.
  EXPECT_EQ(shared.runs, 5 * 3);
  EXPECT_EQ(sinkA.runs, 5 * 3);
  EXPECT_EQ(sinkB.runs, 5 * 3);
  EXPECT_EQ(std::vector<int>(shared.particles.begin(), shared.particles.begin() + 6), (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST(Evaluation, HandOverRunsEachDownstreamNodeOncePerRunInListOrder) {
  maxstub::setTicksPerFrame(160);
  std::vector<std::string> log;
  tpstub::Scene scene;
  tptest::Emitter emitter;
  emitter.perStep = emitter.left = 2;
  emitter.handOver = true;
  // The emitter feeds a, c and the recorder; a feeds b.
  const int particle = tpstub::kParticlePort;
  tptest::Probe a(&log, "a", 0, particle), b(&log, "b", 0, particle), c(&log, "c", 0, particle);
  tpstub::Recorder born({{particle, u"Born"}});
  const int s = scene.addSet();
  for (DynOP* op : std::initializer_list<DynOP*>{&emitter, &a, &b, &c, &born}) ASSERT_TRUE(scene.addOperator(s, op));
  ASSERT_TRUE(scene.connect(&emitter, 0, &a, 2));
  ASSERT_TRUE(scene.connect(&emitter, 0, &c, 2));
  ASSERT_TRUE(scene.connect(&emitter, 0, &born, born.port(0)));
  ASSERT_TRUE(scene.connect(&a, 0, &b, 2));
  ASSERT_TRUE(scene.run(0, 0, 1));
  // The probes log other events too; only the step entries matter for the order.
  log.erase(std::remove_if(log.begin(), log.end(), [](const std::string& l) { return l.find("step") == std::string::npos; }),
            log.end());
  // The three entries appear twice, once for each emitted particle. b is fed only by a, yet it is
  // handed over as well and runs after a and before c.
  EXPECT_EQ(log, (std::vector<std::string>{"a:step@0/-1", "b:step@0/-1", "c:step@0/-1",  //
                                            "a:step@0/-1", "b:step@0/-1", "c:step@0/-1"}));
  // The four listed nodes are a, b, c and the recorder, for each of the two particles.
  EXPECT_EQ(emitter.listed, (std::vector<int>{4, 4}));
  ASSERT_EQ(born.rows().size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(born.rows()[size_t(k)].values[0].read);
    // The recorder's row k holds the particle that the emitter created k-th, so the hand-over
    // keeps the order of birth.
    EXPECT_EQ(born.rows()[size_t(k)].values[0].i, emitter.born[size_t(k)]);
  }
  EXPECT_EQ(emitter.list->Count(), 0) << "cleared after the loop";
  EXPECT_EQ(emitter.list->node(0), nullptr);
}

TEST(Evaluation, CalculateListAddsOnceAndClears) {
  Counter x, y;
  InOutNode nx(&x), ny(&y);
  TP_CalculateList* list = TP_CreateCalculateList();
  EXPECT_TRUE(list->Add(&nx));
  EXPECT_TRUE(list->Add(&ny));
  // A node already in the list and a null pointer are both refused, and the count stays at 2.
  EXPECT_FALSE(list->Add(&nx));
  EXPECT_FALSE(list->Add(nullptr));
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->node(0), &nx);
  DYN dyn;
  dyn.time = 10;
  list->Calculate(&dyn);
  // Time and particle are unchanged here, so a pull would have been answered from the cache; the
  // list runs its nodes again.
  list->Calculate(&dyn);
  EXPECT_EQ(x.runs, 2) << "each run of the list runs the node";
  EXPECT_EQ(y.runs, 2);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  list->Calculate(&dyn);
  EXPECT_EQ(x.runs, 2);
  // The list is released through its own method and not with delete.
  list->DeleteThis();
}

TEST(Evaluation, AFeedbackLoopReadsWithoutRunningAgain) {
  // r1's step reads r2, whose step reads r1: r1 is running, so it is only read.
  struct Reader : Counter {
    Reader() : Counter(1, {tpstub::kFloatPort}) {}
    int Calculate(int type, void* out, InOutNode* node, DYN* dyn) override {
      // A negative type is the call for the step itself. Reading the input only there keeps plain
      // output requests from pulling the loop again.
      if (type < 0) {
        float f = 0;
        reads += tpstub::readFloat(node, 2, dyn, f) ? 1 : 0;
      }
      return Counter::Calculate(type, out, node, dyn);
    }
    int reads = 0;
  } r1, r2;
  InOutNode n1(&r1), n2(&r2);
  ASSERT_TRUE(tpstub::connect(&n1, 0, &n2, 2));
  ASSERT_TRUE(tpstub::connect(&n2, 0, &n1, 2));
  DYN dyn;
  // Evaluating n1 starts r1's step, which reads n2 and so starts r2's step. That one reads n1,
  // which is still running, and gets its value without another run. Both reads succeed, hence two
  // reads and one run each.
  EXPECT_TRUE(tpstub::evaluate(&n1, &dyn));
  EXPECT_EQ(r1.runs, 1);
  EXPECT_EQ(r2.runs, 1);
  EXPECT_EQ(r1.reads + r2.reads, 2);
  EXPECT_FALSE(tpstub::evaluate(&n1, &dyn)) << "already ran for this time and particle";
}

}  // namespace
