// The bounds pass on the calling thread: bad particles (non-finite or |(y + x) + z| >= 100000
// in single precision) are counted and left out, the others make the box.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>
#include "cache/MTComputeParticlesBbox.h"
#include "cache/SolvaneFramePartSys.h"

namespace {
void setPositions(SolvaneFramePartSys& s, const std::vector<float>& xyz) {
  s.count = int32_t(xyz.size() / 3);
  ASSERT_TRUE(s.setRawChannel(ParticleChannels::Position, xyz.data(), int64_t(xyz.size()) * 4));
}
}  // namespace

TEST(MTComputeParticlesBbox, BadParticlesAreCountedAndLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  SolvaneFramePartSys s;
  setPositions(s, {
                      1, 2, 3,                 // good
                      -4, 5, 0.5f,             // good
                      nan, 0, 0,               // bad: not a number
                      inf, 0, 0,               // bad: infinite
                      100000, 0, 0,            // bad: the sum reaches 100000
                      99999, 0, 0.5f,          // good: 99999.5
                      -60000, -40000, 0,       // bad: -100000
                      1e12f, 99000, -1e12f,    // bad: y + x rounds to x + 131072 first
                      1e12f, -1e12f, 99000,    // good: y + x is 0, the sum 99000
                      3e38f, 3e38f, -3e38f,    // bad: y + x overflows
                  });
  MTComputeParticlesBbox pass(&s);
  ASSERT_TRUE(pass.run());
  EXPECT_EQ(pass.badCount(), 6);
  const MTComputeParticlesBbox::Box b = pass.mergedBox();
  const float want[6] = {-4, -1e12f, 0.5f, 1e12f, 5, 99000};
  for (int a = 0; a < 6; ++a) EXPECT_EQ(b.v[a], want[a]) << a;
}

TEST(MTComputeParticlesBbox, NoPositionsNoBounds) {
  SolvaneFramePartSys s;
  s.count = 4;
  MTComputeParticlesBbox pass(&s);
  EXPECT_FALSE(pass.run());
  EXPECT_EQ(pass.badCount(), 0);
  EXPECT_EQ(pass.mergedBox().v[0], 1e20f);
  EXPECT_EQ(pass.mergedBox().v[3], -1e20f);
}
