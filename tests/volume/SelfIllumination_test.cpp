// The self-illumination map pass: reduced sizes and refused reductions, sources and their
// scale, the attenuation box, empty-neighbourhood bits, run lengths and quadrant flags, the
// depth transfer table, the skip maps as exact accelerators, cancel and allocation failures.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <lumo/lumalloc.h>
#include <string>
#include <vector>

#include "FireScene.h"
#include "SelfIllumSweepScene.h"
#include "volume/MTCalcSelfIllumMap.h"
#include "volume/MTDownsampleGrid.h"
#include "volume/SelfIllumSkipMaps.h"

using LumoUtils::Color;
using LumoUtils::Transform;
using LumoUtils::Vector;
using vstest::FireShader;
using vstest::SweepScene;

namespace {

// A 1 x 1 x 1 map holding 7: what "the map untouched" is checked against.
void giveOldMap(VolumeShader& sh) {
  const int32_t one[3] = {1, 1, 1};
  ASSERT_TRUE(sh.selfIllumMap.allocate(one));
  sh.selfIllumMap.holder->values.items[0] = Color(7.0f);
}
// The count is tested before the first item is read, so an emptied map whose holder is still there
// gives false instead of a read from no cells.
bool hasOldMap(const VolumeShader& sh) {
  const ColorGridHolder* h = sh.selfIllumMap.holder;
  return h && h->size[0] == 1 && h->size[1] == 1 && h->size[2] == 1 && h->values.count == 1 &&
         h->values.items[0].r == 7.0f;
}

std::string progressText(int n) {
  char buf[96];
  VolumeShader::selfIllumProgressText(buf, sizeof buf, n);
  return buf;
}

// A fire with smoke everywhere, grid to world scaled by 2.
void makeFire(FireShader& sh) {
  sh.emit([](int x, int y, int z) { return (x + 2 * y + 3 * z) % 7 == 0 ? 0.5f + 0.05f * float(x) : 0.0f; });
  // The smoke is nowhere zero, so the attenuation box can span the whole grid, as the reference
  // sweep assumes.
  sh.smoke([](int x, int y, int z) { return 0.4f + 0.05f * float((x + y + z) % 5); });
  Transform w = VolumeShader::identityTransform();
  w.m.f[0] = Vector(0.5f, 0, 0);
  w.m.f[1] = Vector(0, 0.5f, 0);
  w.m.f[2] = Vector(0, 0, 0.5f);
  sh.setTransforms(w, w, VolumeShader::identityTransform());
  // The reference has no cut-off for faint light, so the pass must run without one too.
  sh.renderParams.stoptransp = 0;
  sh.renderParams.transfown = 2;
  // The green channel lies above 0.99 and takes the 1 / (m + 1) branch of the transfer table; the
  // other two take the exponential one.
  sh.renderParams.diffuseColor = Color(0.5f, 0.995f, 0.2f);
}

// The expected map from the downsampling runs and the words of the pass: sources above 0 scaled
// by 0.41011214, extinction v (|X| + |Y| + |Z|) factor / 3 where 1 - e^v > skiptransp.
std::vector<Color> expectedMap(FireShader& sh, float reduction, float multiplier) {
  // The reduction counts cells by volume, so the factor per axis is its cube root: 8 gives 2, and
  // a 12 x 10 x 8 grid becomes 6 x 5 x 4.
  const float factor = std::pow(reduction, 0.33333334f);
  int32_t n[3];
  for (int a = 0; a < 3; ++a) n[a] = int32_t(std::ceil(float(sh.gridSize[a]) / factor));
  const size_t cells = size_t(n[0]) * n[1] * n[2];
  std::vector<Color> emission(cells, Color(0.0f));
  std::vector<float> logs(cells, 0.0f);
  Transform toWorld;
  sh.getGridToWorld(0, toWorld);
  // Only the emission run takes the minimum power and the multiplier. The extinction run below
  // passes 0 and 1 in their place.
  EXPECT_TRUE(downsampleGridMT(&sh, 0, emission.data(), toWorld, n, sh.gridSize, factor, reduction,
                               sh.renderParams.self_illum_map_min_pow, multiplier, 1, nullptr));
  EXPECT_TRUE(downsampleGridMT(&sh, 2, logs.data(), toWorld, n, sh.gridSize, factor, reduction, 0, 1, 1, nullptr));
  SweepScene scene(n[0], n[1], n[2]);
  const float span = 3 * 2 * factor;  // three axes of length 2
  for (size_t i = 0; i < cells; ++i) {
    // The reference lights every cell of the grid, so a cell too thin for the box would make the
    // two maps differ for a reason unrelated to the sweep.
    EXPECT_GT(1 - std::exp(logs[i]), sh.renderParams.skiptransp) << "the box must be the whole grid";
    // With a factor of 2 the span is 12, and a third of it multiplies each stored value by 4.
    scene.extinction[i] = logs[i] * span * 0.33333334f;
  }
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) {
        const Color& c = emission[size_t(scene.index(x, y, z))];
        if (c.r + c.g + c.b > 0)
          scene.addSource(x, y, z, Color(c.r * 0.41011214f, c.g * 0.41011214f, c.b * 0.41011214f));
      }
  EXPECT_GT(scene.positions.size(), 3u);
  // Modes 2 and 3 carry a depth through the sweep and look its colour up in the transfer table;
  // the other modes carry the light itself.
  scene.depth = sh.renderParams.noscatter == 2 || sh.renderParams.noscatter == 3;
  // A transfown of 2 scales the depth by 0.25 before the table lookup.
  scene.depthScale = 1 / (sh.renderParams.transfown * sh.renderParams.transfown);
  scene.falloff = sh.renderParams.al_decay;
  scene.diffuse[0] = sh.renderParams.diffuseColor.r;
  scene.diffuse[1] = sh.renderParams.diffuseColor.g;
  scene.diffuse[2] = sh.renderParams.diffuseColor.b;
  return scene.reference();
}

// e(x) = 2^(x log2 e) from the rational fit placed into the float's bits, summed in the order
// ((fit + whole part) + 121.274055) - 1.4901291 w.
float tableExp(float x) {
  const float p = x * 1.442695f;
  // Truncation goes towards zero, so a negative p needs 1 added to get the distance from the whole
  // number below: -1.25 gives -0.25 + 1 = 0.75.
  const float offset = p < 0 ? 1.0f : 0.0f;
  // At -126 the exponent field comes out as about 1, the smallest that still encodes a normal
  // float.
  const float q = std::max(p, -126.0f);
  const float w = q - std::trunc(q) + offset;
  const float fit = 27.728024f / (4.8425255f - w);
  const float m = 1.4901291f * w;
  // For x = 0 the fit is about 5.72594, and adding 121.274055 gives 127, the exponent bias of 1.0.
  // Floats from 128 up are about 1.5e-5 apart, so another order of additions could miss the 1e-6
  // tolerance of the table test.
  const float r = ((fit + q) + 121.274055f) - m;
  // Multiplying by 2^23 puts the whole part of r in the exponent bits and its fraction in the
  // mantissa.
  const int32_t bits = int32_t(std::trunc(r * 8388608.0f));
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

}  // namespace

TEST(SelfIllumination, ReducedSizesAndRefusedReductions) {
  struct Row {
    float reduction;
    float factor;
    int size;
  };
  // Sizes round up: 101 / 2 = 50.5 gives 51 and 101 / 3 = 33.67 gives 34.
  for (const Row& row : {Row{1, 1, 101}, Row{8, 2, 51}, Row{27, 3, 34}}) {
    FireShader sh(101, 3, 2);  // no emission: sizes are set, nothing else
    EXPECT_FALSE(sh.calcSelfIllumination(row.reduction, 1, 1));
    EXPECT_FLOAT_EQ(sh.selfIllumMapFactor, row.factor) << row.reduction;
    EXPECT_EQ(sh.selfIllumMapSize[0], row.size) << row.reduction;
  }
  // None of these gives a usable size. Even the finite positive 1e-30 has a factor of 1e-10, which
  // would need about 1e12 cells along X, beyond an int32.
  for (float r : {0.0f, -1.0f, NAN, INFINITY, 1e-30f}) {
    FireShader sh(101, 3, 2);
    // Every cell emits, so a missing result is due to the refused reduction and not to a lack of
    // sources.
    sh.emit([](int, int, int) { return 1.0f; });
    giveOldMap(sh);
    sh.selfIllumMapFactor = 5;
    EXPECT_FALSE(sh.calcSelfIllumination(r, 1, 1)) << r;
    EXPECT_EQ(sh.selfIllumMapFactor, 5.0f) << r;
    EXPECT_TRUE(hasOldMap(sh)) << r;
    EXPECT_EQ(sh.startProgressCalls.load(), 0) << r;
    EXPECT_TRUE(sh.progressTexts().empty()) << r;
  }
}

TEST(SelfIllumination, NoSourceAboveTheThresholdShowsNoProgress) {
  // Every cell emits (0.5, 0.25, 0.125) x 2 = sum 1.75 after the multiplier.
  for (float threshold : {1.75f, 1.7f}) {
    FireShader sh(6, 6, 6);
    sh.emit([](int, int, int) { return 0.5f; });
    const Color e = sh.emissionOf(0.5f);
    // 0.875 is 0.5 + 0.25 + 0.125, so the limit follows the colour that emissionOf really returns.
    // A cell whose sum equals the limit is no source, while the slightly lower limit of 1.7 lets
    // every cell through.
    sh.renderParams.self_illum_map_min_pow = threshold * (e.r + e.g + e.b) / 0.875f;
    giveOldMap(sh);
    EXPECT_FALSE(sh.calcSelfIllumination(1, 2, 1));
    const bool none = threshold == 1.75f;
    // Without a source the pass stops before it replaces the map or opens the progress display.
    EXPECT_EQ(hasOldMap(sh), none) << threshold;
    EXPECT_EQ(sh.startProgressCalls.load(), none ? 0 : 1) << threshold;
    EXPECT_EQ(sh.endProgressCalls.load(), none ? 0 : 1) << threshold;
    EXPECT_EQ(sh.progressTexts().size(), none ? 0u : 1u) << threshold;
  }
}

TEST(SelfIllumination, ProgressTexts) {
  EXPECT_EQ(progressText(499), "Calculating self-illumination from 499 cells");
  // The unit changes at half of the next one, so 500 already reads as 0.5K and 500000 as 0.5M,
  // while 499999 still rounds to 500.0K.
  EXPECT_EQ(progressText(500), "Calculating self-illumination from 0.5K cells");
  EXPECT_EQ(progressText(499999), "Calculating self-illumination from 500.0K cells");
  EXPECT_EQ(progressText(500000), "Calculating self-illumination from 0.5M cells");
  EXPECT_EQ(progressText(2345678), "Calculating self-illumination from 2.3M cells");
}

TEST(SelfIllumination, MapEqualsTheSweepOfTheScaledSourcesAndExtinction) {
  struct Row {
    int noscatter, decay;
    float tolerance;
  };
  // The depth rows get a wider tolerance because the reference builds its table with std::exp,
  // while the pass uses the rational fit copied in tableExp.
  for (const Row& row : {Row{0, 2, 2e-5f}, Row{0, 0, 2e-5f}, Row{2, 1, 2e-3f}, Row{3, 0, 2e-3f}}) {
    FireShader sh(12, 10, 8);
    makeFire(sh);
    sh.renderParams.noscatter = row.noscatter;
    sh.renderParams.al_decay = row.decay;
    const std::vector<Color> expect = expectedMap(sh, 8, 3);
    EXPECT_FALSE(sh.calcSelfIllumination(8, 3, 1));
    EXPECT_EQ(sh.startProgressCalls.load(), 1);
    EXPECT_EQ(sh.endProgressCalls.load(), 1);
    ASSERT_TRUE(sh.selfIllumMap.isPresent());
    const ColorGridHolder* h = sh.selfIllumMap.holder;
    ASSERT_EQ(h->size[0], 6);
    ASSERT_EQ(h->size[1], 5);
    ASSERT_EQ(h->size[2], 4);
    ASSERT_EQ(size_t(h->values.count), expect.size());
    float peak = 0;
    for (const Color& c : expect) peak = std::max(peak, c.r + c.g + c.b);
    ASSERT_GT(peak, 0);
    // The allowed error grows with the brightest cell as well as the cell's own value, so very dim
    // cells are not held to a purely relative limit.
    for (size_t i = 0; i < expect.size(); ++i) {
      const Color& c = h->values.items[i];
      EXPECT_NEAR(c.r, expect[i].r, row.tolerance * (peak + expect[i].r)) << i << " noscatter " << row.noscatter;
      EXPECT_NEAR(c.g, expect[i].g, row.tolerance * (peak + expect[i].g)) << i << " noscatter " << row.noscatter;
      EXPECT_NEAR(c.b, expect[i].b, row.tolerance * (peak + expect[i].b)) << i << " noscatter " << row.noscatter;
    }
  }
}

TEST(SelfIllumination, ClearMediumGivesAnEmptyBoxZeroWordsAndADarkMap) {
  FireShader sh(8, 8, 8);
  // There are sources, so the pass runs and fills a map; it stays dark because no cell is opaque
  // enough to open the attenuation box.
  sh.emit([](int x, int, int) { return x == 3 ? 1.0f : 0.0f; });
  sh.smoke([](int, int, int) { return 0.01f; });  // opacity about 0.02 < skiptransp 0.1
  EXPECT_FALSE(sh.calcSelfIllumination(1, 1, 1));
  ASSERT_TRUE(sh.selfIllumMap.isPresent());
  for (int64_t i = 0; i < sh.selfIllumMap.holder->values.count; ++i) {
    const Color& c = sh.selfIllumMap.holder->values.items[i];
    ASSERT_EQ(c.r + c.g + c.b, 0.0f) << i;
  }
  SelfIllumSkipMaps skip;
  const int32_t size[3] = {4, 4, 4};
  std::vector<float> ext(64, 0.0f);
  int32_t lo[3], hi[3];
  SelfIllumSkipMaps::finishExtinction(ext.data(), size, 1, 0.1f, lo, hi);
  // An empty box keeps its inverted starting limits, so a loop from lo to hi does no steps.
  EXPECT_EQ(lo[0], INT_MAX);
  EXPECT_EQ(hi[2], INT_MIN);
  ASSERT_TRUE(skip.allocate(size));
  skip.build(ext.data(), lo, hi);
  for (int d = 0; d < 6; ++d)
    for (int i = 0; i < 64; ++i) ASSERT_EQ(skip.words[d][i], 0) << d << " " << i;
}

TEST(SelfIllumination, AttenuationBoxAndStoredExtinction) {
  const int32_t size[3] = {5, 4, 3};
  std::vector<float> v(60, 0.0f);
  auto at = [&](int x, int y, int z) -> float& { return v[size_t(x + 5 * (y + 4 * z))]; };
  at(1, 2, 0) = -0.2f;        // 1 - e^-0.2 = 0.181 > 0.15
  at(3, 1, 2) = -1.0f;
  at(4, 3, 1) = -0.15f;       // 0.139: too thin, stored 0
  at(0, 0, 0) = NAN;          // never opaque
  std::vector<float> stored = v;
  int32_t lo[3], hi[3];
  SelfIllumSkipMaps::finishExtinction(stored.data(), size, 6, 0.15f, lo, hi);
  // The box just encloses (1, 2, 0) and (3, 1, 2). The thin cell at x = 4 and the NaN at the
  // origin must not widen it.
  EXPECT_EQ(lo[0], 1);
  EXPECT_EQ(lo[1], 1);
  EXPECT_EQ(lo[2], 0);
  EXPECT_EQ(hi[0], 3);
  EXPECT_EQ(hi[1], 2);
  EXPECT_EQ(hi[2], 2);
  for (size_t i = 0; i < v.size(); ++i) {
    const bool opaque = !std::isnan(v[i]) && 1 - std::exp(v[i]) > 0.15f;
    // A stored value is the input times 6 / 3, so -0.2 becomes -0.4, and cells that are not opaque
    // are set to 0.
    EXPECT_FLOAT_EQ(stored[i], opaque ? v[i] * 6 * 0.33333334f : 0.0f) << i;
  }
}

TEST(SelfIllumination, EmptyNeighbourhoodBits) {
  const int32_t size[3] = {7, 5, 4};
  std::vector<float> ext(140, 0.0f);
  auto idx = [&](int x, int y, int z) { return size_t(x + 7 * (y + 5 * z)); };
  ext[idx(3, 2, 1)] = -0.5f;
  ext[idx(0, 4, 3)] = -0.1f;  // on faces: replicated
  ext[idx(6, 0, 0)] = NAN;    // counts as 0
  const int32_t lo[3] = {1, 1, 1}, hi[3] = {4, 3, 2};
  SelfIllumSkipMaps skip;
  ASSERT_TRUE(skip.allocate(size));
  skip.fillEmptyBits(ext.data(), lo, hi);
  // Neighbours beyond a face repeat the face cell, so a cell on the grid's edge is judged by the
  // values it really has around it.
  auto value = [&](int x, int y, int z) {
    const float e = ext[idx(std::clamp(x, 0, 6), std::clamp(y, 0, 4), std::clamp(z, 0, 3))];
    return std::isnan(e) ? 0.0f : e;
  };
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        bool expect = x >= 0 && x <= 5 && y >= 0 && y <= 4 && z >= 0 && z <= 3;  // box widened by one
        // A bit needs all 27 cells around and including its own to be clear, so one smoky cell
        // clears the bits of its whole neighbourhood.
        for (int dz = -1; dz <= 1; ++dz)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) expect = expect && value(x + dx, y + dy, z + dz) == 0;
        EXPECT_EQ(skip.bits.testBit(skip.index(x, y, z)), expect) << x << " " << y << " " << z;
      }
  // (6, 0, 0) is outside the widened box; (0, 4, 3) sees its own face cell.
  EXPECT_FALSE(skip.bits.testBit(skip.index(6, 1, 1)));
  // The smoke at (0, 4, 3) is a direct neighbour of this cell.
  EXPECT_FALSE(skip.bits.testBit(skip.index(1, 4, 3)));
  EXPECT_TRUE(skip.bits.testBit(skip.index(5, 0, 3)));
}

TEST(SelfIllumination, RunLengthsOfALongLine) {
  // The line is longer than one run can be: the lengths share a word with four flag bits and have
  // only the low 12 bits, at most 4095.
  const int32_t size[3] = {5003, 1, 1};
  SelfIllumSkipMaps skip;
  ASSERT_TRUE(skip.allocate(size));
  for (int x = 1; x <= 5000; ++x) skip.bits.setBitUnlocked(x);
  skip.bits.setBitUnlocked(5002);  // the box's last cell
  const int32_t lo[3] = {0, 0, 0}, hi[3] = {5002, 0, 0};
  skip.fillRuns(lo, hi);
  const uint16_t* minus = skip.words[0];
  const uint16_t* plus = skip.words[3];
  EXPECT_EQ(minus[0], 0);
  EXPECT_EQ(plus[0], 0);
  // Each word counts the cells left in the run in its own direction, itself included. At k = 1
  // that is 1 towards lower X and 4095 towards higher X.
  for (int k = 1; k <= 4095; ++k) {
    ASSERT_EQ(minus[k], k) << k;
    ASSERT_EQ(plus[k], 4096 - k) << k;
  }
  // Cell 4096 is empty too, but it closes the full run with a 0, so a sweep has a computed cell
  // between two jumps.
  EXPECT_EQ(minus[4096], 0);
  EXPECT_EQ(plus[4096], 0);
  // The second run covers the 904 cells from 4097 to 5000.
  for (int k = 1; k <= 904; ++k) {
    ASSERT_EQ(minus[4096 + k], k) << k;
    ASSERT_EQ(plus[4096 + k], 905 - k) << k;
  }
  // The box's last cell gets 0 although its bit is set, so a jump cannot carry a sweep past the
  // end of the box.
  EXPECT_EQ(minus[5002], 0);
  EXPECT_EQ(plus[5002], 0);
  // The other axes' lines are one cell long: their only cell is the box's last.
  for (int d : {1, 2, 4, 5})
    for (int x = 0; x < 5003; ++x) ASSERT_EQ(skip.words[d][x], 0) << d << " " << x;

  // An all-empty line along y: every cell but the last.
  const int32_t col[3] = {1, 6, 1};
  ASSERT_TRUE(skip.allocate(col));
  for (int y = 0; y < 6; ++y) skip.bits.setBitUnlocked(y);
  const int32_t chi[3] = {0, 5, 0};
  skip.fillRuns(lo, chi);
  for (int y = 0; y < 5; ++y) {
    // At y = 0 one cell is left towards lower Y and five towards higher Y; the sixth is the last
    // cell and holds 0.
    EXPECT_EQ(skip.words[1][y], y + 1);
    EXPECT_EQ(skip.words[4][y], 5 - y);
  }
  EXPECT_EQ(skip.words[1][5], 0);
  EXPECT_EQ(skip.words[4][5], 0);
}

TEST(SelfIllumination, QuadrantFlagsMatchTheEmptyPyramidAhead) {
  const int n[3] = {7, 6, 6};
  const int32_t size[3] = {7, 6, 6};
  const int32_t lo[3] = {1, 0, 1}, hi[3] = {5, 4, 5};
  SelfIllumSkipMaps skip;
  ASSERT_TRUE(skip.allocate(size));
  // The bits come straight from a pattern instead of an extinction grid: about one cell in eleven
  // is blocked, plus the whole column at x = 3, y = 2.
  auto bit = [&](int x, int y, int z) { return (x * 7 + y * 3 + z * 5) % 11 != 0 && !(x == 3 && y == 2); };
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x)
        if (bit(x, y, z)) skip.bits.setBitUnlocked(skip.index(x, y, z));
  skip.fillQuadrantFlags(lo, hi);
  static const int uOf[3] = {1, 0, 0}, vOf[3] = {2, 2, 1};
  int flagged = 0;
  for (int slot = 0; slot < 6; ++slot) {
    const int a = slot % 3, s = slot < 3 ? -1 : 1, u = uOf[a], v = vOf[a];
    for (int z = lo[2]; z <= hi[2]; ++z)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int x = lo[0]; x <= hi[0]; ++x) {
          const int p[3] = {x, y, z};
          const uint16_t w = skip.words[slot][skip.index(x, y, z)];
          // quadrant (su, sv) -> flag
          const int su[4] = {1, -1, 1, -1}, sv[4] = {1, 1, -1, -1};
          const uint16_t flag[4] = {0x1000, 0x2000, 0x4000, 0x8000};
          for (int q = 0; q < 4; ++q) {
            bool expect = true;
            // The pyramid starts with the cell itself at k = 0 and covers a patch of (k + 1) x (k
            // + 1) cells at step k, until it leaves the box along the sweep axis.
            for (int k = 0; expect; ++k) {
              const int ca = p[a] + s * k;
              if (ca < lo[a] || ca > hi[a]) break;
              for (int du = 0; du <= k && expect; ++du)
                for (int dv = 0; dv <= k && expect; ++dv) {
                  int c[3];
                  c[a] = ca;
                  c[u] = p[u] + su[q] * du;
                  c[v] = p[v] + sv[q] * dv;
                  // Cells beyond the sides of the box do not count against the quadrant.
                  if (c[u] < lo[u] || c[u] > hi[u] || c[v] < lo[v] || c[v] > hi[v]) continue;
                  expect = bit(c[0], c[1], c[2]);
                }
            }
            EXPECT_EQ((w & flag[q]) != 0, expect) << slot << " " << x << " " << y << " " << z << " q" << q;
            flagged += expect;
          }
          // fillRuns was not called, so the 12 length bits must still be 0.
          EXPECT_EQ(w & 0x0FFF, 0);
        }
  }
  // Guards against a pattern so dense that every expected flag is false and the comparison proves
  // little.
  EXPECT_GT(flagged, 50);
  EXPECT_EQ(skip.words[0][skip.index(0, 0, 0)], 0);  // outside the box
}

TEST(SelfIllumination, TransferTable) {
  MTCalcSelfIllumMap sweep;
  for (int m = 0; m < MTCalcSelfIllumMap::kTransferEntries; ++m) EXPECT_EQ(sweep.transferTable[m].r, 0.0f);
  // One channel for each behaviour: 0.995 takes 1 / (m + 1), 0 gives x = m and reaches the cut-off
  // at entry 12, and 0.6 falls more slowly, with x = 0.4 m.
  const float c[3] = {0.995f, 0.0f, 0.6f};
  sweep.fillTransferTable(Color(c[0], c[1], c[2]));
  for (int m = 0; m < MTCalcSelfIllumMap::kTransferEntries; ++m) {
    const Color& e = sweep.transferTable[m];
    const float got[3] = {e.r, e.g, e.b};
    for (int k = 0; k < 3; ++k) {
      float expect;
      const float x = float(m) * (1 - c[k]);
      if (m == 0)
        expect = 1;
      else if (c[k] > 0.99f)
        expect = 1.0f / float(m + 1);
      else if (x >= 12)
        expect = 0;
      else
        expect = (1 - c[k]) / (tableExp(x) - c[k]);
      // The tolerance is relative, so entries past the cut-off must be exactly 0.
      EXPECT_NEAR(got[k], expect, 1e-6f * expect) << m << " " << k;
    }
    if (m + 1 < MTCalcSelfIllumMap::kTransferEntries) {
      const Color& f = sweep.transferTable[m + 1];
      EXPECT_FLOAT_EQ(sweep.transferSlopes[m].g, f.g - e.g) << m;
      EXPECT_FLOAT_EQ(sweep.transferSlopes[m].b, f.b - e.b) << m;
    }
  }
  EXPECT_EQ(sweep.transferTable[0].r, 1.0f);
  EXPECT_EQ(sweep.transferTable[0].g, 1.0f);
  EXPECT_EQ(sweep.transferTable[12].g, 0.0f);  // x = 12
  EXPECT_GT(sweep.transferTable[11].g, 0.0f);
  EXPECT_FLOAT_EQ(sweep.transferTable[9].r, 0.1f);
  // The red channel is still falling as 1 / (m + 1) here, so its zero slope shows that the last
  // entry has no next one to lead to.
  EXPECT_EQ(sweep.transferSlopes[99].r, 0.0f);
  EXPECT_EQ(sweep.transferSlopes[99].g, 0.0f);
  EXPECT_EQ(sweep.transferSlopes[99].b, 0.0f);
}

TEST(SelfIllumination, SkipMapsAreExactAccelerators) {
  for (bool depth : {false, true}) {
    SweepScene plain(9, 8, 7);
    for (int z = 0; z < 7; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
          const bool smoky = (x < 3 && y < 4) || (x == 7 && z > 2) || (y == 6 && z == 1);
          plain.ext(x, y, z) = smoky ? -0.05f * float(1 + (x + y + z) % 3) : 0.0f;
        }
    plain.addSource(1, 1, 1, Color(1, 0.5f, 0.25f));
    plain.addSource(5, 4, 3, Color(0.2f, 0.4f, 0.8f));
    plain.addSource(8, 7, 6, Color(1, 1, 1));
    plain.depth = depth;
    // The copy shares its shader with plain, which works because both runs set the same values and
    // follow one another.
    SweepScene skipped = plain;
    SelfIllumSkipMaps skip;
    const int32_t size[3] = {9, 8, 7};
    ASSERT_TRUE(skip.allocate(size));
    const int32_t lo[3] = {0, 0, 0}, hi[3] = {8, 7, 6};
    // The bits must be filled first, since the run lengths and the quadrant flags are both worked
    // out from them.
    skip.fillEmptyBits(plain.extinction.data(), lo, hi);
    skip.fillRuns(lo, hi);
    skip.fillQuadrantFlags(lo, hi);
    int runCells = 0;
    for (int d = 0; d < 6; ++d) {
      skipped.skip[d].assign(skip.words[d], skip.words[d] + plain.cells());
      for (uint16_t w : skipped.skip[d]) runCells += (w & 0x0FFF) != 0;
    }
    // The scene must contain real runs, or the two sweeps would be the same by default.
    ASSERT_GT(runCells, 100);
    const std::vector<Color> a = plain.run(), b = skipped.run();
    for (int64_t i = 0; i < plain.cells(); ++i) {
      // A sweep may jump over cells with an empty neighbourhood and leave them unlit, so only the
      // remaining cells have to agree.
      if (skip.bits.testBit(i)) continue;
      EXPECT_NEAR(b[size_t(i)].r, a[size_t(i)].r, 1e-5f * (1 + a[size_t(i)].r)) << i << " depth " << depth;
      EXPECT_NEAR(b[size_t(i)].b, a[size_t(i)].b, 1e-5f * (1 + a[size_t(i)].b)) << i << " depth " << depth;
    }
  }

  // One line along x: a source at 0 in smoke, 4195 empty cells, smoke at the end. Cells in an
  // empty +X run receive nothing; the cell that ends the 4095-cell run and the box's last cell
  // are lit as without skip words.
  SweepScene plain(4200, 1, 1);
  plain.ext(0, 0, 0) = plain.ext(1, 0, 0) = -0.1f;
  plain.ext(4199, 0, 0) = -0.1f;
  plain.addSource(0, 0, 0, Color(1, 1, 1));
  SweepScene skipped = plain;
  SelfIllumSkipMaps skip;
  const int32_t size[3] = {4200, 1, 1};
  ASSERT_TRUE(skip.allocate(size));
  const int32_t lo[3] = {0, 0, 0}, hi[3] = {4199, 0, 0};
  skip.fillEmptyBits(plain.extinction.data(), lo, hi);
  skip.fillRuns(lo, hi);
  skip.fillQuadrantFlags(lo, hi);
  for (int d = 0; d < 6; ++d) skipped.skip[d].assign(skip.words[d], skip.words[d] + plain.cells());
  // Smoke at cells 0, 1 and 4199 leaves cells 3 to 4197 with empty neighbourhoods. The first run
  // takes 4095 of them, up to 4097, and 4098 closes it with a length of 0 although its own bit is
  // set.
  ASSERT_EQ(skipped.skip[3][3], 4095);
  ASSERT_EQ(skipped.skip[3][4098] & 0x0FFF, 0);
  ASSERT_TRUE(skip.bits.testBit(4098));
  const std::vector<Color> a = plain.run(), b = skipped.run();
  for (int x = 2; x < 4200; ++x) {
    const bool inRun = (skipped.skip[3][size_t(x)] & 0x0FFF) != 0;
    if (inRun) {
      ASSERT_EQ(b[size_t(x)].r, 0.0f) << x;
    } else {
      // The plain sweep must light the cell, so that the match below is not just between two
      // zeros.
      ASSERT_GT(a[size_t(x)].r, 0.0f) << x;
      EXPECT_NEAR(b[size_t(x)].r, a[size_t(x)].r, 1e-5f * a[size_t(x)].r) << x;
    }
  }
}

TEST(SelfIllumination, CancelDuringTheSweepEmptiesTheMap) {
  FireShader sh(12, 10, 8);
  makeFire(sh);
  sh.progress.abortValue = 1;
  // The abort is raised through the progress queries, so it arrives while the pass is running and
  // not before it starts.
  sh.progress.abortAfterQueries = 1;
  EXPECT_TRUE(sh.calcSelfIllumination(8, 1, 1));
  EXPECT_FALSE(sh.selfIllumMap.isPresent());
  // The holder survives the cancel with no values in it, which is why presence and holder are
  // checked separately.
  ASSERT_NE(sh.selfIllumMap.holder, nullptr);
  EXPECT_EQ(sh.selfIllumMap.holder->values.count, 0);
  // The limits go back to an inverted range, so that the first value taken in later would replace
  // both.
  EXPECT_EQ(sh.selfIllumMap.min.r, FLT_MAX);
  EXPECT_EQ(sh.selfIllumMap.min.b, FLT_MAX);
  EXPECT_EQ(sh.selfIllumMap.max.g, -FLT_MAX);
  EXPECT_EQ(sh.endProgressCalls.load(), 1);
  Color out;
  // A lookup in the emptied map must give black instead of reading cells that are gone.
  sh.getSelfIllumination(out, Vector(5, 5, 4));
  EXPECT_EQ(out.r + out.g + out.b, 0.0f);
}

TEST(SelfIllumination, AllocationFailuresEndTheProgressAndFreeTheWorkingData) {
  int untouched = 0, dark = 0, lit = 0;
  // Each round fails a different allocation, which moves the failure step by step through the
  // pass. The map must come out untouched, absent, dark or lit, without lost blocks.
  for (int n = 1; n <= 60; ++n) {
    FireShader sh(12, 10, 8);
    makeFire(sh);
    giveOldMap(sh);
    // The count is taken with the scene and the old map in place, so only what the pass itself
    // leaves behind can raise it.
    const int64_t before = lumostub::liveBlocks();
    lumostub::failNthAllocation(n);
    const bool cancelled = sh.calcSelfIllumination(8, 1, 1);
    lumostub::resetAllocationHooks();
    // True is kept for a cancel by the user; a failed allocation also returns false.
    EXPECT_FALSE(cancelled) << n;
    // A failure before the progress display opens gives 0 and 0, a later one 1 and 1.
    EXPECT_EQ(sh.endProgressCalls.load(), sh.startProgressCalls.load()) << n;
    if (hasOldMap(sh)) {
      ++untouched;
      // The old map is still held here, so the count must match exactly: all working data has been
      // freed.
      EXPECT_EQ(lumostub::liveBlocks(), before) << n;
    } else if (!sh.selfIllumMap.isPresent()) {
      ++untouched;  // the map itself could not be had; allocate released the old one
      sh.selfIllumMap.release();
      EXPECT_LE(lumostub::liveBlocks(), before) << n;
    } else {
      float sum = 0;
      for (int64_t i = 0; i < sh.selfIllumMap.holder->values.count; ++i)
        sum += sh.selfIllumMap.holder->values.items[i].r;
      (sum > 0 ? lit : dark) += 1;
      sh.selfIllumMap.release();
      EXPECT_LE(lumostub::liveBlocks(), before) << n;  // the old map went with the new one
    }
  }
  EXPECT_GT(untouched, 3);
  // At least one round must still produce light, which shows that the scene gives a lit map when
  // the failure does not stop the sweep.
  EXPECT_GT(lit, 0);
}
