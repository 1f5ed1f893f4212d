// The port tables of the three operators as Thinking Particles builds their nodes: the
// automatic inputs first, then the declared ports with their type codes and flags, and the
// names GetInOutputName gives for each port.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ThinkingParticleBirth.h"
#include "ThinkingParticleForce.h"
#include "ThinkingParticleSample.h"

namespace {

// Builds a node around each operator, compares the ports found on it with literal rows, and then
// checks the fixed answers the operators give about themselves. Constructing an InOutNode from an
// operator fills its port lists, which the stub exposes for reading. expectPorts compares the
// lists by index and also asks the operator for each name, so the node and the operator have to
// agree on the numbering.
struct PortRow {
  const char16_t* name;
  int type;   // -1: automatic (any type)
  int flags;  // checked for declared ports
};

std::u16string text(const MCHAR* s) { return s ? std::u16string(s) : u"(null)"; }

void expectPorts(DynOP& op, const std::vector<PortRow>& ins, const std::vector<PortRow>& outs) {
  InOutNode node(&op);
  const auto& inputs = tpstub::inputs(&node);
  const auto& outputs = tpstub::outputs(&node);
  ASSERT_EQ(inputs.size(), ins.size());
  for (size_t i = 0; i < ins.size(); ++i) {
    EXPECT_EQ(inputs[i].name, ins[i].name) << i;
    // A negative type in the row marks a port that the operator did not declare. Its type and
    // flags are not compared, so the 0 given as flags there has no effect.
    EXPECT_EQ(inputs[i].automatic, ins[i].type < 0) << i;
    if (ins[i].type >= 0) {
      EXPECT_EQ(inputs[i].type, ins[i].type) << i;
      EXPECT_EQ(inputs[i].flags, ins[i].flags) << i;
    }
    // The index counts the automatic inputs too: Birth's On is input 1, after Time. The last
    // argument picks the side, TRUE for inputs and FALSE for outputs.
    EXPECT_EQ(text(op.GetInOutputName(&node, int(i), TRUE)), ins[i].name) << i;
  }
  ASSERT_EQ(outputs.size(), outs.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    EXPECT_EQ(outputs[i].name, outs[i].name) << i;
    EXPECT_EQ(outputs[i].type, outs[i].type) << i;
    EXPECT_EQ(outputs[i].flags, outs[i].flags) << i;
    EXPECT_EQ(outputs[i].reserved, 0) << i;
    EXPECT_EQ(text(op.GetInOutputName(&node, int(i), FALSE)), outs[i].name) << i;
  }
  // One past the end must give null on both sides. Force has no outputs, so for it index 0 is
  // already past the end.
  EXPECT_EQ(op.GetInOutputName(&node, int(ins.size()), TRUE), nullptr);
  EXPECT_EQ(op.GetInOutputName(&node, int(outs.size()), FALSE), nullptr);
  EXPECT_EQ(op.GetInOutputName(&node, -1, TRUE), nullptr);
}

TEST(OperatorPorts, Birth) {
  ThinkingParticleBirth op;
  EXPECT_EQ(op.AutoOnOffInput(), 0) << "no automatic On: Birth declares its own";
  expectPorts(op,
              {{u"Time", -1, 0},
               {u"On", 23, 4},
               {u"Particle", 1, 4},
               {u"Position", 2, 4},
               {u"Birth Rate", 25, 4},
               {u"Seed", 27, 4},
               {u"Lifespan", 27, 4},
               {u"Lifespan Variation", 25, 4},
               {u"Size", 25, 4},
               {u"Size Variation", 25, 4},
               {u"Mass", 25, 4},
               {u"Mass Variation", 25, 4}},
              {{u"*Born Particle", 1, 6}, {u"*Particle Frame Counter", 27, 6}, {u"*Particle Animation Counter", 27, 6}});
}

TEST(OperatorPorts, Sample) {
  ThinkingParticleSample op;
  // With a non-zero answer an automatic On stands ahead of Time, so the declared ports start at
  // index 2; in Birth they start at 1.
  EXPECT_NE(op.AutoOnOffInput(), 0);
  expectPorts(op, {{u"On", -1, 0}, {u"Time", -1, 0}, {u"Position", 2, 12}},
              {{u"Velocity", 3, 6},
               {u"Smoke", 25, 6},
               {u"Temperature", 25, 22},
               {u"Fuel", 25, 22},
               {u"Color", 20, 22},
               {u"Viscosity", 25, 22},
               {u"Speed", 25, 22}});
}

TEST(OperatorPorts, Force) {
  ThinkingParticleForce op;
  EXPECT_NE(op.AutoOnOffInput(), 0);
  expectPorts(op, {{u"On", -1, 0}, {u"Time", -1, 0}, {u"Particle", 1, 12}, {u"Influence", 25, 4}, {u"Seed", 27, 4}},
              {});
}

// The remaining answers of the operation table.
TEST(OperatorPorts, Identity) {
  ThinkingParticleBirth birth;
  ThinkingParticleSample sample;
  ThinkingParticleForce force;
  // Only name, class id and type differ between the operators; the other answers in the loop are
  // the same for all three.
  struct Case {
    DynOP* op;
    const char16_t* name;
    Class_ID id;
    int type;
  };
  const Case cases[] = {
      {&birth, u"SolvaneFX TP Birth", Class_ID(0x752A4041, 0xB72D7B7F), 7},
      {&sample, u"SolvaneFX TP Sample", Class_ID(0x75CA4C21, 0xB72D7170), 0},
      {&force, u"SolvaneFX TP Force", Class_ID(0x155A4C21, 0xB72D7471), 0},
  };
  for (const Case& c : cases) {
    MSTR name;
    c.op->GetClassName(name);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(text(c.op->GetName()), c.name);
    EXPECT_EQ(c.op->ClassID(), c.id);
    EXPECT_EQ(c.op->Version(), 1);
    EXPECT_EQ(c.op->Convert(), nullptr);
    EXPECT_EQ(c.op->Type(), c.type);
    // The arguments are -1 and null pointers, so Calculate must answer 1 here without reading
    // through any of them.
    EXPECT_EQ(c.op->Calculate(-1, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(c.op->NumRefs(), 1);
    EXPECT_EQ(c.op->NumParamBlocks(), 1);
  }
  EXPECT_EQ(sample.EnumDyn(nullptr, 1007, nullptr), 0);
  // The flag is cleared before each call; otherwise a value left from construction or from the
  // previous call would hide what the code did. 1007 must set it and 1004 must leave it clear.
  force.reseed = false;
  EXPECT_EQ(force.EnumDyn(nullptr, 1007, nullptr), 0);
  EXPECT_TRUE(force.reseed);
  force.reseed = false;
  force.EnumDyn(nullptr, 1004, nullptr);
  EXPECT_FALSE(force.reseed) << "only the reset re-seeds";
}

}  // namespace
