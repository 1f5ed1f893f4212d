// The ramp index and the fast exponential and logarithm of the shading path: hand-computed
// values, bit equality with the exponential's formula, accuracy sweeps against the C library,
// and what very large, negative and not-a-number arguments give; the Cephes exponential
// against the library and its clamp.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "volume/FastMath.h"
#include "volume/RampIndex.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// The exponential's five steps as written, each product kept apart so no multiply-add fuses.
float formulaExp(float x) {
  volatile float y = x * 1.442695f;
  const float k = (y >= 0.0f) ? 0.0f : 1.0f;
  const float c = std::isnan(y) ? -126.0f : std::fmax(float(y), -126.0f);
  const float z = (c - std::trunc(c)) + k;
  const float q = 27.728024f / (4.8425255f - z);
  volatile float m = 1.4901291f * z;
  const float r = ((q + c) + 121.274055f) - m;
  volatile float scaled = r * 8388608.0f;
  const int32_t bits = int32_t(std::trunc(float(scaled)));
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

}  // namespace

TEST(RampIndex, NearestEntryClampedToTheTable) {
  struct Case {
    float v;
    int index;
  };
  const Case cases[] = {
      {0.0f, 0},       {-0.25f, 0},     {-1e30f, 0},     {-kInf, 0},     {kNaN, 0},
      {0.5f, 4000},    {0.99993f, 7999}, {1.0f, 7999},   {1e6f, 7999},   {kInf, 7999},
      {1e30f, 7999},   {0.0000625f, 1},  {0.00006f, 0},  {0.25f, 2000},
  };
  for (const Case& c : cases) EXPECT_EQ(rampIndex(c.v), c.index) << "v " << c.v;
}

TEST(FastExp, HandComputedValues) {
  EXPECT_EQ(fastExp(0.0f), 1.0f);
  EXPECT_NEAR(fastExp(-1.0f), 0.367880f, 1e-6f);
  // Every argument at or below -126 ln 2 gives one tiny value just above 2^-126, never 0.
  const float tiny = fastExp(-88.0f);
  EXPECT_NEAR(tiny, 1.17552e-38f, 1e-43f);
  EXPECT_GT(tiny, 0.0f);
  for (float x : {-100.0f, -1000.0f, -1e30f, -kInf, kNaN})
    EXPECT_EQ(bitsOf(fastExp(x)), bitsOf(tiny)) << "x " << x;
}

TEST(FastExp, RelativeErrorBelowOneInTenThousandFromMinus87To10) {
  double worst = 0.0;
  for (int i = 0; i <= 200000; ++i) {
    const float x = -87.0f + 97.0f * float(i) / 200000.0f;
    const double e = std::exp(double(x));
    worst = std::fmax(worst, std::fabs(double(fastExp(x)) - e) / e);
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(FastExp, BitEqualToItsFormulaUpTo88_72) {
  int compared = 0;
  for (float x = -200.0f; x <= 88.72f; x += 0.00137f, ++compared)
    ASSERT_EQ(bitsOf(fastExp(x)), bitsOf(formulaExp(x))) << "x " << x;
  // The last floats below 88.72, one by one.
  for (float x = 88.71f; x <= 88.72f; x = std::nextafter(x, 100.0f), ++compared)
    ASSERT_EQ(bitsOf(fastExp(x)), bitsOf(formulaExp(x))) << "x " << x;
  EXPECT_GT(compared, 200000);
}

TEST(FastExp, FiniteAndNotDecreasingFrom88Upward) {
  // The formula itself wobbles by rounding from one float to the next (below 3e-5 relative),
  // so steps of 0.001 must rise and single floats may only wobble; the saturated value lies
  // above everything the formula gave.
  float highest = 0.0f, previous = fastExp(88.0f);
  for (float x = 88.0f; x <= 90.0f; x = std::nextafter(x, 100.0f)) {
    const float e = fastExp(x);
    ASSERT_TRUE(std::isfinite(e)) << "x " << x;
    ASSERT_GE(e, previous * (1.0f - 3e-5f)) << "x " << x;
    previous = e;
    if (x <= 88.72f) highest = std::fmax(highest, e);
  }
  previous = 0.0f;
  for (float x = 88.0f; x <= 90.0f; x += 0.001f) {
    ASSERT_GE(fastExp(x), previous) << "x " << x;
    previous = fastExp(x);
  }
  const float saturated = fastExp(88.73f);
  EXPECT_GE(saturated, highest);
  for (float x : {88.7229f, 88.8f, 100.0f, 1e10f, FLT_MAX, kInf}) {
    EXPECT_TRUE(std::isfinite(fastExp(x))) << "x " << x;
    EXPECT_EQ(fastExp(x), saturated) << "x " << x;
  }
}

TEST(FastLog, HandComputedLanes) {
  const LumoUtils::AColor r = fastLog(LumoUtils::AColor(1.0f, 0.0f, -1.0f, float(M_E)));
  EXPECT_EQ(r.r, 0.0f);
  EXPECT_EQ(r.g, 0.0f);
  EXPECT_EQ(r.b, 0.0f);
  EXPECT_NEAR(r.a, 1.0f, 1e-6f);

  const LumoUtils::AColor n = fastLog(LumoUtils::AColor(kNaN, -kInf, -1e-30f, 2.0f));
  EXPECT_EQ(n.r, 0.0f);
  EXPECT_EQ(n.g, 0.0f);
  EXPECT_EQ(n.b, 0.0f);
  EXPECT_NEAR(n.a, std::log(2.0), 1e-6);

  // Inputs below the smallest normal float are raised to it.
  const LumoUtils::AColor d = fastLog(LumoUtils::AColor(1e-40f, FLT_MIN, 1e-45f, FLT_MAX));
  const double lnMin = std::log(double(FLT_MIN));
  EXPECT_NEAR(d.r, lnMin, 1e-4);
  EXPECT_NEAR(d.g, lnMin, 1e-4);
  EXPECT_NEAR(d.b, lnMin, 1e-4);
  EXPECT_NEAR(d.a, std::log(double(FLT_MAX)), 1e-4);
}

TEST(FastLog, ErrorSweptAgainstTheLibrary) {
  // Each lane its own stretch of the range: around 1, small, large and across the binades.
  double worst = 0.0;
  for (int i = 0; i < 100000; ++i) {
    const float t = float(i) / 100000.0f;
    const float x[4] = {0.5f + 1.5f * t, std::exp2(-120.0f * t), std::exp2(120.0f * t),
                        std::exp2(-10.0f + 20.0f * t) * 1.37f};
    const LumoUtils::AColor r = fastLog(LumoUtils::AColor(x[0], x[1], x[2], x[3]));
    const float got[4] = {r.r, r.g, r.b, r.a};
    for (int lane = 0; lane < 4; ++lane) {
      const double e = std::log(double(x[lane]));
      // Absolute near 1 (where ln x goes to 0), relative elsewhere.
      const double err = std::fabs(double(got[lane]) - e) / std::fmax(1.0, std::fabs(e));
      worst = std::fmax(worst, err);
    }
  }
  EXPECT_LT(worst, 4e-7);
}

TEST(CephesExp, LanesAgainstTheLibraryAndTheClamp) {
  const float xs[] = {0.0f, -1.0f, 2.5f, -20.0f, -80.0f, 60.0f, -0.001f, 1e-7f};
  for (size_t i = 0; i < sizeof xs / sizeof xs[0]; i += 4) {
    const LumoUtils::AColor e =
        cephesExp(LumoUtils::AColor(xs[i], xs[i + 1], xs[i + 2], xs[i + 3]));
    const float got[4] = {e.r, e.g, e.b, e.a};
    for (int k = 0; k < 4; ++k) {
      const double want = std::exp(double(xs[i + k]));
      EXPECT_NEAR(got[k], want, want * 2e-7) << xs[i + k];
    }
  }
  // Far below, and past the clamp, nothing is left.
  const LumoUtils::AColor low =
      cephesExp(LumoUtils::AColor(-88.0f, -88.3762626647949f, -200.0f, -kInf));
  EXPECT_EQ(low.r, 0.0f);
  EXPECT_EQ(low.g, 0.0f);
  EXPECT_EQ(low.b, 0.0f);
  EXPECT_EQ(low.a, 0.0f);
  const LumoUtils::AColor near = cephesExp(LumoUtils::AColor(-87.0f, -87.5f, 0.0f, 0.0f));
  EXPECT_NEAR(near.r, std::exp(-87.0), std::exp(-87.0) * 1e-6);
  EXPECT_GT(near.g, 0.0f);
}
