// Scene nodes of the stand-in: the object chain to the base object's interfaces, and the
// object transform in steps with its validity.
#include <gtest/gtest.h>
#include <max/inode.h>

namespace {

TEST(Node, ObjectChainLeadsToTheBaseObjectsInterfaces) {
  int iface = 0;
  maxstub::Object base(GEOMOBJECT_CLASS_ID);
  base.addInterface(0x1234, &iface);
  maxstub::DerivedObject modifiers(&base);
  maxstub::Node node(u"n", 1);
  EXPECT_EQ(node.GetObjectRef(), nullptr);
  node.setObjectRef(&modifiers);
  ASSERT_EQ(node.GetObjectRef(), &modifiers);
  EXPECT_EQ(modifiers.FindBaseObject(), &base);
  EXPECT_EQ(base.FindBaseObject(), &base);
  EXPECT_EQ(modifiers.GetInterface(0x1234), nullptr) << "the stack answers no interface itself";
  // The way to an interface is node, object reference, base object, then the id. Asking the object
  // reference directly fails as soon as a modifier stack sits on top.
  EXPECT_EQ(node.GetObjectRef()->FindBaseObject()->GetInterface(0x1234), &iface);
  EXPECT_EQ(base.GetInterface(0x1235), nullptr);
  // Adding null under an id already in use hides the earlier pointer.
  base.addInterface(0x1234, nullptr);
  EXPECT_EQ(base.GetInterface(0x1234), nullptr) << "the last one added answers";
}

TEST(Node, TransformKeysHoldUntilTheNextWithTheirValidity) {
  maxstub::Node node(u"n", 2);
  // The interval is both input and output: the call narrows what it is given, so it has to start
  // as FOREVER.
  Interval valid = FOREVER;
  EXPECT_TRUE(node.GetObjTMAfterWSM(0, &valid).IsIdentity());
  EXPECT_EQ(valid, FOREVER);

  Matrix3 a, b;
  a.SetTrans(Point3(1, 0, 0));
  b.SetTrans(Point3(2, 0, 0));
  node.setObjTM(a, 100);
  node.setObjTM(b, 200);
  // The cases sit on both sides of the step: 199 is the last tick of the first key and 200 the
  // first of the second. Both ends of an interval are inclusive.
  struct Case {
    TimeValue t;
    float x;
    Interval valid;
  };
  const Case cases[] = {
      {-500, 1, Interval(TIME_NegInfinity, 199)},  // before the first key, the first holds
      {100, 1, Interval(TIME_NegInfinity, 199)},
      {199, 1, Interval(TIME_NegInfinity, 199)},
      {200, 2, Interval(200, TIME_PosInfinity)},
      {9000, 2, Interval(200, TIME_PosInfinity)},
  };
  for (const Case& c : cases) {
    // Fresh for each case, as a reused interval would stay narrowed by the one before.
    Interval v = FOREVER;
    EXPECT_EQ(node.GetObjTMAfterWSM(c.t, &v).GetTrans().x, c.x) << c.t;
    EXPECT_EQ(v, c.valid) << c.t;
  }
  // [150, 250] cut with the second key's range from 200 onwards leaves [200, 250].
  Interval narrow(150, 250);
  node.GetObjTMAfterWSM(220, &narrow);
  EXPECT_EQ(narrow, Interval(200, 250)) << "the validity is intersected";
  EXPECT_EQ(node.GetObjTMAfterWSM(220).GetTrans().x, 2) << "no interval asked";
}

}  // namespace
