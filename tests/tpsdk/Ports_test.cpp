// Port layout of a node and the reads of its inputs.
#include <gtest/gtest.h>
#include <tp/helpernodes.h>
#include <cmath>
#include <limits>
#include "TestOperators.h"

namespace {
using tptest::Counter;

// Builds nodes around small operators, links outputs to inputs by index, and reads the inputs
// through a DYN record into local variables. Input indices count the automatic ports first, so
// with a non-zero autoOn the first declared input is 2. A read gives its verdict as the return
// value, and the tests check the variable separately, since a refused read must leave it alone. A
// link belongs to both ends: breaking it, or destroying a node, has to show on the partner as
// well.
TEST(Ports, AutomaticInputsFollowAutoOnOffInput) {
  struct Case {
    int autoOn;
    std::vector<std::u16string> names;
  };
  for (const Case& c : {Case{1, {u"On", u"Time", u"in0", u"in1", u"in2"}}, Case{0, {u"Time", u"in0", u"in1", u"in2"}},
                        Case{5, {u"On", u"Time", u"in0", u"in1", u"in2"}}}) {
    Counter op(c.autoOn, {tpstub::kParticlePort, tpstub::kPointPort, tpstub::kIntPort});
    InOutNode node(&op);
    const auto& in = tpstub::inputs(&node);
    ASSERT_EQ(in.size(), c.names.size());
    // Time is there in all three cases and On only when autoOn is non-zero. With 5, in[2] is
    // compared with types[0]; with 0 that is in[1].
    const size_t autos = c.autoOn ? 2 : 1;
    const int types[] = {tpstub::kParticlePort, tpstub::kPointPort, tpstub::kIntPort};
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(in[i].name, c.names[i]);
      EXPECT_EQ(in[i].automatic, i < autos);
      if (i >= autos) {
        EXPECT_EQ(in[i].type, types[i - autos]);
        EXPECT_EQ(in[i].flags, 4);
      }
    }
    if (c.autoOn) {
      EXPECT_EQ(in[0].type, tpstub::kBoolPort);
    }
    ASSERT_EQ(tpstub::outputs(&node).size(), 1u);
    EXPECT_EQ(tpstub::outputs(&node)[0].flags, 6);
    EXPECT_EQ(tpstub::outputs(&node)[0].reserved, 0);
  }
}

TEST(Ports, UnconnectedOrFailingReadsLeaveTheValue) {
  Counter sink(1, {tpstub::kBoolPort, tpstub::kIntPort, tpstub::kFloatPort, tpstub::kPointPort, tpstub::kParticlePort});
  InOutNode node(&sink);
  DYN dyn;
  bool b = true;
  int i = 42, id = 17;
  float f = 2.5f;
  Point3 p(1, 2, 3);
  for (int port = 0; port < 9; ++port) {  // the automatic ones, the declared ones, and beyond
    EXPECT_FALSE(tpstub::inputConnected(&node, port));
    EXPECT_FALSE(tpstub::readBool(&node, port, &dyn, b));
    EXPECT_FALSE(tpstub::readInt(&node, port, &dyn, i));
    EXPECT_FALSE(tpstub::readFloat(&node, port, &dyn, f));
    EXPECT_FALSE(tpstub::readPoint3(&node, port, &dyn, p));
    EXPECT_FALSE(tpstub::readParticle(&node, port, &dyn, id));
  }
  // Connected to an operator whose answer is 0: the particle-data node outside a particle pass.
  tpstub::ParticleData data;
  InOutNode dataNode(&data);
  // Two automatic inputs come first, so 5 and 6 are the declared point and particle ports,
  // types[3] and types[4].
  ASSERT_TRUE(tpstub::connect(&dataNode, 1, &node, 5));
  ASSERT_TRUE(tpstub::connect(&dataNode, 0, &node, 6));
  EXPECT_TRUE(tpstub::inputConnected(&node, 5));
  EXPECT_TRUE(tpstub::outputConnected(&dataNode, 1));
  EXPECT_FALSE(tpstub::outputConnected(&dataNode, 2));
  EXPECT_FALSE(tpstub::readPoint3(&node, 5, &dyn, p));
  EXPECT_FALSE(tpstub::readParticle(&node, 6, &dyn, id));
  tpstub::Constant one(1.0f);
  InOutNode oneNode(&one);
  ASSERT_TRUE(tpstub::connect(&oneNode, 0, &node, 4));
  // The source could answer 1.0 here, which leaves the null DYN as the one reason for refusal.
  EXPECT_FALSE(tpstub::readFloat(&node, 4, nullptr, f)) << "no evaluation record";
  // A reader that cleared its variable before failing would show up in these comparisons.
  EXPECT_EQ(b, true);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(p, Point3(1, 2, 3));
  EXPECT_EQ(id, 17);
}

TEST(Ports, ReadsByType) {
  tpstub::Constant yes(true), seven(7), half(-2.75f), point(Point3(1, -2, 3));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  tpstub::Constant notANumber(nan), huge(3e9f);
  InOutNode nYes(&yes), nSeven(&seven), nHalf(&half), nPoint(&point), nNan(&notANumber), nHuge(&huge);
  Counter sink(1, {tpstub::kBoolPort, tpstub::kIntPort, tpstub::kFloatPort, tpstub::kVectorPort});
  InOutNode node(&sink);
  DYN dyn;
  bool b = false;
  int i = 0;
  float f = 0;
  Point3 p;

  ASSERT_TRUE(tpstub::connect(&nYes, 0, &node, 2));
  EXPECT_TRUE(tpstub::readBool(&node, 2, &dyn, b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(tpstub::readFloat(&node, 2, &dyn, f));
  EXPECT_EQ(f, 1.0f);
  ASSERT_TRUE(tpstub::connect(&nSeven, 0, &node, 3));
  EXPECT_TRUE(tpstub::readInt(&node, 3, &dyn, i));
  EXPECT_EQ(i, 7);
  ASSERT_TRUE(tpstub::connect(&nHalf, 0, &node, 4));
  EXPECT_TRUE(tpstub::readFloat(&node, 4, &dyn, f));
  EXPECT_EQ(f, -2.75f);
  // -2.75 becomes -2 by dropping the fraction; rounding down would give -3.
  EXPECT_TRUE(tpstub::readInt(&node, 4, &dyn, i));
  EXPECT_EQ(i, -2) << "toward zero";
  ASSERT_TRUE(tpstub::connect(&nPoint, 0, &node, 5));
  EXPECT_TRUE(tpstub::readPoint3(&node, 5, &dyn, p));
  EXPECT_EQ(p, Point3(1, -2, 3));

  i = 5;
  for (InOutNode* bad : {&nNan, &nHuge}) {
    // Input 4 already has a source. The new link has to replace it, or readInt would still succeed
    // with -2 from nHalf. NaN has no integer value, and 3e9 is above the int limit of 2147483647.
    ASSERT_TRUE(tpstub::connect(bad, 0, &node, 4));
    EXPECT_FALSE(tpstub::readInt(&node, 4, &dyn, i));
    EXPECT_EQ(i, 5);
  }
  // Types that cannot be read one as the other are not connected, and reads of them fail.
  EXPECT_FALSE(tpstub::connect(&nPoint, 0, &node, 3));
  EXPECT_FALSE(tpstub::connect(&nSeven, 0, &node, 5));
  EXPECT_FALSE(tpstub::connect(&nSeven, 1, &node, 3)) << "no such output";
  EXPECT_FALSE(tpstub::readPoint3(&node, 3, &dyn, p));
  EXPECT_FALSE(tpstub::readParticle(&node, 3, &dyn, i));
  tpstub::disconnect(&node, 3);
  EXPECT_FALSE(tpstub::inputConnected(&node, 3));
  // Disconnecting names the input end only, yet the output end must be free too. This also needs
  // the refused link to input 5 to have left no trace.
  EXPECT_FALSE(tpstub::outputConnected(&nSeven, 0));
}

TEST(Ports, ANodeGoingAwayLeavesItsPartnersUnlinked) {
  tpstub::Constant c(1.0f);
  Counter sink(1, {tpstub::kFloatPort});
  InOutNode node(&sink);
  {
    // Only the node dies at the closing brace; its operator c lives on, so the failed read comes
    // from the removed link.
    InOutNode cn(&c);
    ASSERT_TRUE(tpstub::connect(&cn, 0, &node, 2));
  }
  EXPECT_FALSE(tpstub::inputConnected(&node, 2));
  float f = 3;
  DYN dyn;
  EXPECT_FALSE(tpstub::readFloat(&node, 2, &dyn, f));
}

}  // namespace
