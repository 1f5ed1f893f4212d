// TP_Random48 against the C library's erand48 from the same 48-bit state.
#include <gtest/gtest.h>
#include <tp/tpsdk.h>
#include <cstdlib>

namespace {

// Draws from TP_Random48 and erand48 side by side and requires equal doubles, with no tolerance,
// because both must run the same 48-bit recurrence.
TEST(Random48, MatchesErand48FromTheSameState) {
  for (long seed : {0L, 1L, 65535L}) {
    TP_Random48 r;
    r.srand48(seed);
    unsigned short x[3] = {0x330E, (unsigned short)(seed & 0xFFFF), (unsigned short)((seed >> 16) & 0xFFFF)};
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.drand48(), erand48(x)) << "seed " << seed << " draw " << i;
  }
}

TEST(Random48, SeedsAboveSixteenBitsAndUnseeded) {
  TP_Random48 r;
  // The expected state of a generator without a seed, lowest word first.
  unsigned short unseeded[3] = {0x330E, 0xABCD, 0x1234};
  for (int i = 0; i < 10; ++i) ASSERT_EQ(r.drand48(), erand48(unseeded));
  r.srand48(0x7654ABCD);
  // The seed fills the upper two words: 0xABCD goes to x[1] and 0x7654 to x[2].
  unsigned short x[3] = {0x330E, 0xABCD, 0x7654};
  for (int i = 0; i < 10; ++i) ASSERT_EQ(r.drand48(), erand48(x));
}

TEST(Random48, GeneratorsKeepTheirOwnState) {
  TP_Random48 a, b, alone;
  a.srand48(7);
  b.srand48(7);
  alone.srand48(7);
  std::vector<double> seen;
  for (int i = 0; i < 50; ++i) {
    seen.push_back(a.drand48());
    b.drand48();
    b.drand48();  // b runs ahead
  }
  for (double v : seen) EXPECT_EQ(v, alone.drand48());
  srand48(7);  // the C library's own generator is not theirs either
  TP_Random48 c;
  c.srand48(7);
  drand48();
  EXPECT_EQ(c.drand48(), seen[0]);
}

TEST(Random48, FramesPerTick) {
  maxstub::setTicksPerFrame(160);
  // At 160 ticks the macro is worth 1/160, so 25 divided by it is 4000; it must follow the setting
  // at run time.
  EXPECT_EQ(int(25 / FRAMEPERTICKS), 4000);
  maxstub::setTicksPerFrame(200);
  EXPECT_EQ(int(25 / FRAMEPERTICKS), 5000);
  maxstub::setTicksPerFrame(160);
}

}  // namespace
