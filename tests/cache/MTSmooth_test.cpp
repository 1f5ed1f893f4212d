// Grid smoothing: the blur kernel and the fade against hand-computed grids, the threshold
// growth per iteration, small grids, the noise (hash, amount limit, far cells), borders, the
// range reset and the log line, an aborted blur, the frame routine's mask and parameters, and
// dense beside sparse channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "MemoryVolgate.h"
#include "SolvaneFrameDataFixtures.h"
#include "cache/MTSmooth.h"
#include "cache/SmoothingAddNoiseFunc.h"
#include "cache/SolvaneFrameData.h"

namespace {

using frametest::LogCapture;

const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

struct Grid {
  int32_t n[3];
  std::vector<float> v;
  Grid(int x, int y, int z) : n{x, y, z}, v(size_t(x) * y * z, 0.0f) {}
  float& at(int x, int y, int z) { return v[size_t(x + n[0] * (y + n[1] * z))]; }
};

// A dense handle holding the grid's values.
void fill(FloatGridHandle& h, const Grid& g) {
  ASSERT_TRUE(h.allocate(g.n));
  std::memcpy(h.holder->values.items, g.v.data(), g.v.size() * 4);
}

std::vector<float> valuesOf(const FloatGridHandle& h) {
  return std::vector<float>(h.holder->values.items, h.holder->values.items + h.holder->values.count);
}

std::vector<float> smoothDense(const Grid& g, int iterations, float t, float noise,
                               const float* xf = kIdentity, float second = 0.0f) {
  FloatGridHandle h;
  fill(h, g);
  MTSmooth s;
  EXPECT_TRUE(s.run(iterations, h, g.n, xf, t, second, noise));
  return valuesOf(h);
}

// The noise hash as the formula reads: seed, m = s a + 11, three rounds of
// m = ((hi32(sin(m >> 16)) + m) mod 2^48) a + 11, r = (((hi32 + m) >> 18) & 0x3FFFFFFF) / 2^30.
float referenceNoise(float px, float py, float pz) {
  const float v = (py * 13757.0f + px * 79367.0f) + pz * 609221.0f;
  int64_t s = 0;
  if (std::isfinite(v)) {
    const double t = std::trunc(double(v));
    const double wrapped = t - 4294967296.0 * std::floor((t + 2147483648.0) / 4294967296.0);
    s = int64_t(wrapped);
  }
  auto hi = [](int64_t m) {
    const double d = std::sin(double(m >> 16));
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return int64_t(int32_t(uint32_t(bits >> 32)));
  };
  const uint64_t a = 25214903917ull;
  uint64_t m = uint64_t(s) * a + 11;
  for (int i = 0; i < 3; ++i) m = ((uint64_t(hi(int64_t(m))) + m) & ((1ull << 48) - 1)) * a + 11;
  const int64_t bits = (int64_t(uint64_t(hi(int64_t(m))) + m) >> 18) & 0x3FFFFFFF;
  return float(double(bits) / 1073741824.0);
}

// One spike of 32 in the middle of a 5^3 grid, threshold 0: every interior cell takes the
// plain kernel sum / 32, so each neighbour shows its kernel weight.
TEST(MTSmooth, ThresholdZeroBlursEveryInteriorCellFully) {
  Grid g(5, 5, 5);
  g.at(2, 2, 2) = 32.0f;
  const std::vector<float> out = smoothDense(g, 1, 0.0f, 0.0f);
  Grid want(5, 5, 5);
  for (int z = 1; z <= 3; ++z)
    for (int y = 1; y <= 3; ++y)
      for (int x = 1; x <= 3; ++x) {
        const int far = (x != 2) + (y != 2) + (z != 2);  // 0 centre, 1 face, 2 edge, 3 corner
        want.at(x, y, z) = far == 0 ? 4.0f : far == 1 ? 2.0f : far == 2 ? 1.0f : 0.5f;
      }
  EXPECT_EQ(out, want.v);  // borders stay 0, the spike itself is spread
}

// v = x^2 along x: Sobel x = 16 ((x+1)^2 - (x-1)^2) = 64 x, so G = 0.03608439 x 64 x = 2.3094 x;
// the full blur gives x^2 + 0.5; with t = 4 the fade b = clamp((G - 4) / 4, 0, 1).
TEST(MTSmooth, FadesInAboveTheThresholdAndRaisesItEachIteration) {
  Grid g(8, 3, 3);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 8; ++x) g.at(x, y, z) = float(x * x);
  const double G = 0.03608439 * 64.0;
  std::vector<float> once = smoothDense(g, 1, 4.0f, 0.0f);
  const float wantOnce[8] = {0.0f,
                             1.0f,                                   // G 2.31 < 4: not blurred
                             float(4 + 0.5 * ((2 * G - 4) / 4)),     // b 0.155
                             float(9 + 0.5 * ((3 * G - 4) / 4)),     // b 0.732
                             16.5f, 25.5f, 36.5f,                    // b clamped to 1
                             49.0f};                                 // border
  for (int x = 0; x < 8; ++x) EXPECT_NEAR(once[size_t(x + 8 * 4)], wantOnce[x], 1e-4) << x;
  // The second iteration uses t = 4.8: x = 2 (G 4.62) is left alone, x = 3 (G 6.93) blurs again
  // (b = (6.93 - 4.8) / 4.8) over the values of the first iteration. Only the middle row of its
  // 3 x 3 rows (weight 4 of 16) changed; the border rows still hold x^2 (row blur 9.5).
  std::vector<float> twice = smoothDense(g, 2, 4.0f, 0.0f);
  EXPECT_EQ(twice[size_t(2 + 8 * 4)], once[size_t(2 + 8 * 4)]);
  const double b3 = (3 * G - 4.8) / 4.8;
  const double row = (once[2 + 8 * 4] + 2.0 * once[3 + 8 * 4] + once[4 + 8 * 4]) / 4.0;
  const double blur3 = 0.25 * row + 0.75 * 9.5;
  EXPECT_NEAR(twice[size_t(3 + 8 * 4)], (1 - b3) * once[3 + 8 * 4] + b3 * blur3, 1e-4);
  // Every border cell keeps its value through both blurs.
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 8; ++x)
        if (x == 0 || x == 7 || y != 1 || z != 1) {
          EXPECT_EQ(twice[size_t(x + 8 * (y + 3 * z))], float(x * x));
        }
}

TEST(MTSmooth, GridsThinnerThanThreeCellsAreNotBlurredButGetNoise) {
  const int32_t sizes[][3] = {{2, 5, 5}, {5, 1, 5}, {5, 5, 2}};
  for (const auto& n : sizes) {
    Grid g(n[0], n[1], n[2]);
    for (size_t i = 0; i < g.v.size(); ++i) g.v[i] = float(i % 7) * 3.0f;
    EXPECT_EQ(smoothDense(g, 3, 0.0f, 0.0f), g.v);
    const std::vector<float> noisy = smoothDense(g, 3, 0.0f, 0.5f);
    int changed = 0;
    for (size_t i = 0; i < g.v.size(); ++i) changed += noisy[i] != g.v[i];
    EXPECT_GT(changed, int(g.v.size()) / 2);
  }
}

// Noise scales each cell (borders included) by 1 + (r - 0.5) a with r from the cell's position
// through the transform; amounts of 1e-5 or less change nothing.
TEST(MTSmooth, NoiseFollowsThePositionHash) {
  Grid g(4, 3, 2);
  for (size_t i = 0; i < g.v.size(); ++i) g.v[i] = 1.0f + float(i);
  const float xf[12] = {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 2.0f, -3.0f, 1.5f, 10.0f};
  EXPECT_EQ(smoothDense(g, 1, 1e9f, 0.00001f, xf), g.v);
  for (float a : {0.00002f, 0.3f, 1.0f}) {
    const std::vector<float> out = smoothDense(g, 1, 1e9f, a, xf);  // threshold blurs nothing
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
          const float r = referenceNoise(0.5f * x - 3.0f, 0.25f * y + 1.5f, 2.0f * z + 10.0f);
          ASSERT_GE(r, 0.0f);
          ASSERT_LE(r, 1.0f);
          EXPECT_FLOAT_EQ(out[size_t(x + 4 * (y + 3 * z))], g.at(x, y, z) * (1.0f + (r - 0.5f) * a));
        }
  }
}

TEST(SmoothingAddNoiseFunc, SeedsOfFarAndNonFinitePositions) {
  const struct {
    float p[3];
  } cases[] = {{{0, 0, 0}}, {{1.5f, -2.25f, 3}}, {{1e6f, 1e6f, 1e6f}}, {{-3e7f, 2e8f, -1e9f}},
               {{1e30f, 0, 0}}, {{-4e5f, 0, 0}}};
  for (const auto& c : cases) {
    const float v = (c.p[1] * 13757.0f + c.p[0] * 79367.0f) + c.p[2] * 609221.0f;
    const double t = std::trunc(double(v));
    // The low 32 bits of the integer part, as a signed word.
    const double low = t - 4294967296.0 * std::floor(t / 4294967296.0);
    const int64_t want = int64_t(int32_t(uint32_t(uint64_t(low))));
    EXPECT_EQ(SmoothingAddNoiseFunc::seedOf(c.p), want) << c.p[0];
    EXPECT_EQ(SmoothingAddNoiseFunc::noiseAt(c.p), referenceNoise(c.p[0], c.p[1], c.p[2]));
  }
  const float nan = std::nanf(""), inf = INFINITY;
  const float bad[][3] = {{nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}, {3e38f, 3e38f, 0}};
  for (const auto& p : bad) {
    EXPECT_EQ(SmoothingAddNoiseFunc::seedOf(p), 0);
    const float r = SmoothingAddNoiseFunc::noiseAt(p);
    EXPECT_TRUE(r >= 0.0f && r <= 1.0f);
  }
}

// A pass whose blur stops early writes nothing back.
struct AbortingSmooth : MTSmooth {
  std::atomic<int> asked{0};
  int abortAt = 2;
  int isAborted() override { return ++asked >= abortAt ? 1 : 0; }
};

TEST(MTSmooth, AnAbortedBlurLeavesTheChannelAsItWas) {
  Grid g(6, 6, 8);
  for (size_t i = 0; i < g.v.size(); ++i) g.v[i] = float((i * 37) % 11);
  FloatGridHandle h;
  fill(h, g);
  AbortingSmooth s;
  s.jobCount = 1;
  EXPECT_TRUE(s.run(3, h, g.n, kIdentity, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(s.asked.load(), 3);  // after slice 1, after slice 2 (stop), after the pass
  EXPECT_EQ(valuesOf(h), g.v);
  // An abort after the last slice of the first iteration: that blur is complete and kept, no
  // later iteration runs.
  FloatGridHandle h2;
  fill(h2, g);
  AbortingSmooth late;
  late.jobCount = 1;
  late.abortAt = 6;
  EXPECT_TRUE(late.run(3, h2, g.n, kIdentity, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(valuesOf(h2), smoothDense(g, 1, 0.0f, 0.0f));
}

TEST(MTSmooth, ResetsTheRangeAndLogsItsTime) {
  LogCapture log;
  SolvaneFrameData f;
  frametest::setResolution(f, 5, 5, 5);
  Grid g(5, 5, 5);
  g.at(2, 2, 2) = 32.0f;
  g.at(0, 0, 0) = -1.0f;
  fill(f.channels[2], g);
  f.fileChannels[2] = f.channels[2];  // a second handle of the same storage
  float range[2];
  ASSERT_TRUE(f.getChannelRange(2, range));
  EXPECT_EQ(range[0], -1.0f);
  EXPECT_EQ(range[1], 33.0f);
  float params[3][26] = {};  // threshold 0: three full blurs
  smoothFrameChannels(&f, 1 << 2, params);
  EXPECT_EQ(f.channels[2].min, FLT_MAX);
  EXPECT_EQ(f.channels[2].max, -FLT_MAX);
  EXPECT_EQ(f.channels[2].holder->min, FLT_MAX);
  EXPECT_EQ(f.fileChannels[2].max, -FLT_MAX);
  const std::vector<float> v = valuesOf(f.channels[2]);
  const float lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
  EXPECT_LT(hi, 32.0f);
  ASSERT_TRUE(f.getChannelRange(2, range));
  EXPECT_EQ(range[0], lo);
  EXPECT_EQ(range[1], hi - lo);
  EXPECT_EQ(log.count("Grid Smooth: "), 1);
}

TEST(SmoothFrameChannels, SmoothsMaskedPresentChannelsWithTheirParameters) {
  SolvaneFrameData f;
  frametest::setResolution(f, 5, 5, 5);
  // transform: grid = 2 x sim + (1, 2, 3); the noise sees sim = (grid - origin) / 2.
  const float xf[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3};
  std::memcpy(f.transform, xf, sizeof xf);
  Grid g(5, 5, 5);
  for (size_t i = 0; i < g.v.size(); ++i) g.v[i] = float((i * 13) % 9);
  for (int c : {1, 2, 4}) fill(f.channels[c], g);
  float params[3][26] = {};
  params[0][1] = 0.5f;   // threshold of channel 1
  params[2][1] = 0.25f;  // its noise
  params[0][4] = 0.0f;
  params[1][4] = 123.0f;  // the second value means nothing to dense channels
  params[2][2] = 0.9f;    // channel 2 is not in the mask
  smoothFrameChannels(&f, (1 << 1) | (1 << 4) | (1 << 7), params);
  const float sim[12] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, -0.5f, -1.0f, -1.5f};
  EXPECT_EQ(valuesOf(f.channels[1]), smoothDense(g, 3, 0.5f, 0.25f, sim));
  EXPECT_EQ(valuesOf(f.channels[2]), g.v);
  EXPECT_EQ(valuesOf(f.channels[4]), smoothDense(g, 3, 0.0f, 0.0f));
  EXPECT_FALSE(f.channels[7].isPresent());
}

// With every cell active, a sparse channel smooths like a dense one (the stand-in ignores the
// second value, as dense channels do).
TEST(MTSmooth, SparseChannelsMatchDenseOnes) {
  memvolgate::install();
  Grid g(7, 6, 5);
  for (size_t i = 0; i < g.v.size(); ++i) g.v[i] = float((i * 29) % 17) * 0.5f;
  for (float t : {0.0f, 0.2f, 1.0f}) {
    for (float noise : {0.0f, 0.4f}) {
      void* grid = memvolgate::createGrid(7, 6, 5, 1);
      memvolgate::fillSlot(grid, 0, g.v.data());
      FloatGridHandle h;
      ASSERT_TRUE(h.create());
      h.holder->refCount = 1;
      h.holder->kind = 1;
      h.holder->sparseGrid = grid;
      h.holder->sparseSlot = 0;
      for (int i = 0; i < 3; ++i) h.holder->size[i] = g.n[i];
      h.present = 1;
      MTSmooth s;
      ASSERT_TRUE(s.run(3, h, g.n, kIdentity, t, 0.7f, noise));
      const std::vector<float> dense = smoothDense(g, 3, t, noise);
      for (int64_t i = 0; i < int64_t(g.v.size()); ++i)
        ASSERT_NEAR(memvolgate::ReadVDBvoxel(grid, 0, i), dense[size_t(i)], 1e-5f) << i << " t " << t;
      h.release();
    }
  }
  memvolgate::uninstall();
}

}  // namespace

namespace {

// A frame transform that can't be inverted leaves the noise in grid coordinates; one whose
// inverse reaches far from the origin hashes wrapped seeds.
TEST(SmoothFrameChannels, SingularAndFarTransformsStillSmooth) {
  Grid g(4, 4, 4);
  for (size_t i = 0; i < g.v.size(); ++i) g.v[i] = 1.0f + float(i % 5);
  float params[3][26] = {};
  params[0][1] = 1e9f;  // no blur: the noise alone shows
  params[2][1] = 0.5f;
  {
    SolvaneFrameData f;
    frametest::setResolution(f, 4, 4, 4);
    f.transform[0] = std::nanf("");
    fill(f.channels[1], g);
    smoothFrameChannels(&f, 1 << 1, params);
    EXPECT_EQ(valuesOf(f.channels[1]), smoothDense(g, 3, 1e9f, 0.5f, kIdentity));
  }
  {
    SolvaneFrameData f;
    frametest::setResolution(f, 4, 4, 4);
    const float tiny[12] = {1e-30f, 0, 0, 0, 1e-30f, 0, 0, 0, 1e-30f, 0, 0, 0};
    std::memcpy(f.transform, tiny, sizeof tiny);
    fill(f.channels[1], g);
    smoothFrameChannels(&f, 1 << 1, params);
    const std::vector<float> out = valuesOf(f.channels[1]);
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const float r = referenceNoise(1e30f * float(x), 1e30f * float(y), 1e30f * float(z));
          EXPECT_FLOAT_EQ(out[size_t(x + 4 * (y + 4 * z))], g.at(x, y, z) * (1.0f + (r - 0.5f) * 0.5f));
        }
  }
}

}  // namespace
