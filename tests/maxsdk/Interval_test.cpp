// Interval: forever, empty and intersections.
#include <gtest/gtest.h>
#include <max/maxtypes.h>

namespace {

TEST(Interval, ForeverAndEmpty) {
  // The lowest and highest 32-bit signed values, so each possible time lies inside.
  EXPECT_EQ(FOREVER.Start(), TimeValue(0x80000000));
  EXPECT_EQ(FOREVER.End(), TimeValue(0x7FFFFFFF));
  EXPECT_FALSE(FOREVER.Empty());
  EXPECT_TRUE(NEVER.Empty());
  // NEVER is the single lowest tick at both ends. FOREVER has the same start, so emptiness can't
  // be told from the start alone, nor from equal ends, as the interval (0, 0) below shows.
  EXPECT_EQ(NEVER.Start(), TimeValue(0x80000000));
  EXPECT_EQ(NEVER.End(), TimeValue(0x80000000));
  Interval i(3, 9);
  i.SetEmpty();
  EXPECT_TRUE(i.Empty());
  // The same object goes from empty to infinite, so being empty must not stick.
  i.SetInfinite();
  EXPECT_EQ(i, FOREVER);
  EXPECT_FALSE(Interval(0, 0).Empty()) << "one instant";
}

TEST(Interval, Intersections) {
  struct Case {
    Interval a, b, want;
  };
  // The result runs from the later start to the earlier end: (10, 20) and (15, 30) give (15, 20).
  // For (10, 20) and (21, 30) that would be (21, 20), and such a reversed pair must come back as
  // exactly NEVER.
  const Case cases[] = {
      {FOREVER, Interval(10, 20), Interval(10, 20)},
      {Interval(10, 20), FOREVER, Interval(10, 20)},
      {FOREVER, FOREVER, FOREVER},
      {Interval(10, 20), Interval(15, 30), Interval(15, 20)},
      {Interval(15, 30), Interval(10, 20), Interval(15, 20)},
      {Interval(10, 20), Interval(12, 14), Interval(12, 14)},
      {Interval(10, 20), Interval(20, 30), Interval(20, 20)},  // touching ends share one instant
      {Interval(10, 20), Interval(21, 30), NEVER},
      {Interval(-30, -20), Interval(-10, 0), NEVER},
      {NEVER, FOREVER, NEVER},
      {FOREVER, NEVER, NEVER},
      {NEVER, Interval(TIME_NegInfinity, 5), NEVER},
  };
  for (const Case& c : cases) {
    const Interval got = c.a & c.b;
    EXPECT_EQ(got, c.want) << "[" << c.a.Start() << ", " << c.a.End() << "] & [" << c.b.Start() << ", "
                           << c.b.End() << "] gave [" << got.Start() << ", " << got.End() << "]";
    // The in-place form works on a copy, as the cases are const, and must agree with the operator
    // above.
    Interval narrowed = c.a;
    narrowed &= c.b;
    EXPECT_EQ(narrowed, c.want);
  }
}

TEST(ClassID, ComparesBothParts) {
  EXPECT_EQ(Class_ID(1, 2), Class_ID(1, 2));
  EXPECT_NE(Class_ID(1, 2), Class_ID(1, 3));
  EXPECT_NE(Class_ID(1, 2), Class_ID(2, 2));
  // The first part decides the order: 1 < 2 although 9 > 0.
  EXPECT_TRUE(Class_ID(1, 9) < Class_ID(2, 0));
  EXPECT_EQ(Class_ID(0x752A4041, 0xB72D7B7F).PartB(), 0xB72D7B7Fu);
}

}  // namespace

namespace {

TEST(Interval, InIntervalIncludesBothEnds) {
  struct Case {
    Interval i;
    TimeValue t;
    bool in;
  };
  // NEVER doesn't contain even its own tick, so comparing with both ends is not enough. The
  // reversed (5, 3) rejects 4, which shows that the ends are not swapped into order.
  const Case cases[] = {
      {FOREVER, TIME_NegInfinity, true},
      {FOREVER, 0, true},
      {FOREVER, TIME_PosInfinity, true},
      {NEVER, TIME_NegInfinity, false},
      {NEVER, 0, false},
      {Interval(10, 20), 10, true},
      {Interval(10, 20), 20, true},
      {Interval(10, 20), 15, true},
      {Interval(10, 20), 9, false},
      {Interval(10, 20), 21, false},
      {Interval(0, 0), 0, true},
      {Interval(5, 3), 4, false},
  };
  // The result is a BOOL, so it is compared with FALSE before it meets a C++ bool.
  for (const Case& c : cases)
    EXPECT_EQ(c.i.InInterval(c.t) != FALSE, c.in) << c.i.Start() << ".." << c.i.End() << " at " << c.t;
}

}  // namespace
