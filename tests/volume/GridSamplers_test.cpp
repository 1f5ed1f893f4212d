// The sampler table against the reference samplers: all 24 entries on random grids, the worked
// axis examples, the weighted RGB pass, positions that are huge, infinite or NaN, the refused
// sampler row, dense against sparse holders, and the colour samplers.
#include "volume/GridSamplers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "Log.h"
#include "MemoryVolgate.h"
#include "SamplerReference.h"
#include "TempDir.h"

using LumoUtils::Color;
using LumoUtils::Vector;
using samplerref::GuardedDense;
using samplerref::Grid;
using samplerref::SparseCopy;

namespace {

const float kUntouched = -12345.0f;

class GridSamplers : public ::testing::Test {
 protected:
  void SetUp() override { memvolgate::install(); }
  void TearDown() override { memvolgate::uninstall(); }
};

float sampleOne(InterpolationHandler fn, const FloatGridHandle& h, float x, float y, float z) {
  float out = kUntouched;
  fn(&h, Vector(x, y, z), &out, 1, 1, 0, -1);
  return out;
}

// A 1-D grid along X whose cell i holds f(i).
template <class F>
Grid lineGrid(int n, F f) {
  Grid g{{n, 1, 1}, std::vector<float>(size_t(n))};
  for (int i = 0; i < n; ++i) g.v[size_t(i)] = float(f(i));
  return g;
}

std::vector<Vector> randomPositions(const Grid& g, int count, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-2.5f, 1.0f);
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<Vector> ps;
  for (int i = 0; i < count; ++i) {
    float p[3];
    for (int a = 0; a < 3; ++a) {
      const float span = float(g.n[a]) + 4.0f;
      p[a] = d(rng) + span * std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
      const int k = kind(rng);
      if (k == 0) p[a] = std::floor(p[a]);          // exactly on a cell
      if (k == 1) p[a] = std::floor(p[a]) + 0.5f;   // exactly between two cells
      if (k == 2) p[a] = float(g.n[a] - 1);         // the last cell
      if (k == 3) p[a] = float(g.n[a]);             // one past it (the seam when wrapped)
    }
    ps.emplace_back(p[0], p[1], p[2]);
  }
  return ps;
}

}  // namespace

TEST_F(GridSamplers, EveryTableEntryMatchesTheReferenceOnRandomGrids) {
  std::mt19937 rng(7);
  const int sizes[][3] = {{7, 5, 6}, {1, 4, 3}, {2, 3, 9}, {3, 1, 2}, {8, 8, 8}};
  for (const auto& sz : sizes) {
    Grid g = samplerref::randomGrid(sz[0], sz[1], sz[2], rng);
    GuardedDense dense(g);
    const std::vector<Vector> ps = randomPositions(g, 300, rng);
    for (int row = 0; row < 3; ++row)
      for (int wrap = 0; wrap < 8; ++wrap) {
        InterpolationHandler fn = interpolationHandlers[row * 8 + wrap];
        for (const Vector& p : ps) {
          const double pd[3] = {p.x, p.y, p.z};
          const double want = samplerref::sample(row, wrap, g, pd);
          ASSERT_NEAR(sampleOne(fn, dense.handle, p.x, p.y, p.z), want, 2e-5)
              << "row " << row << " wrap " << wrap << " size " << sz[0] << "x" << sz[1] << "x"
              << sz[2] << " at " << p.x << "," << p.y << "," << p.z;
        }
      }
  }
}

TEST_F(GridSamplers, TableRowsHoldTheNamedFunctions) {
  for (int wrap = 0; wrap < 8; ++wrap) EXPECT_EQ(interpolationHandlers[wrap], sampleChannelsNearest);
  EXPECT_EQ(interpolationHandlers[8], sampleChannelsTrilinear);
  EXPECT_EQ(interpolationHandlers[8 + 5], sampleChannelsTrilinearWrapXZ);
  EXPECT_EQ(interpolationHandlers[16], sampleChannelsQuadratic);
  EXPECT_EQ(interpolationHandlers[16 + 7], sampleChannelsQuadraticWrapXYZ);
}

// The worked examples on a 10-cell axis (8 when wrapped), with cell i holding i * i.
TEST_F(GridSamplers, AxisExamples) {
  const Grid sq = lineGrid(10, [](int i) { return i * i; });
  const Grid sq8 = lineGrid(8, [](int i) { return i * i; });
  GuardedDense g10(sq), g8(sq8);
  struct Case {
    InterpolationHandler fn;
    const GuardedDense* grid;
    float p;
    float want;
  } cases[] = {
      {sampleChannelsNearest, &g10, 3.49f, 9},
      {sampleChannelsNearest, &g10, 3.5f, 16},
      {sampleChannelsNearest, &g10, -7, 0},
      {sampleChannelsNearest, &g10, 42, 81},
      {sampleChannelsTrilinear, &g10, 9.0f, 81},
      {sampleChannelsTrilinear, &g10, 25, 81},
      {sampleChannelsTrilinear, &g10, -3, 0},
      {sampleChannelsTrilinear, &g10, 2.25f, 0.75f * 4 + 0.25f * 9},
      {sampleChannelsQuadratic, &g10, 4, 0.125f * 9 + 0.75f * 16 + 0.125f * 25},
      {sampleChannelsQuadratic, &g10, 4.5f, 0.5f * 16 + 0.5f * 25},
      {sampleChannelsQuadratic, &g10, 0.2f, 0.8f * 0 + 0.2f * 1},
      {sampleChannelsQuadratic, &g10, -1, 0},
      {sampleChannelsQuadratic, &g10, 8.7f, 0.3f * 64 + 0.7f * 81},
      {sampleChannelsQuadratic, &g10, 12, 81},
      {sampleChannelsTrilinearWrapX, &g8, 7.5f, 0.5f * 49 + 0.5f * 0},
      {sampleChannelsTrilinearWrapX, &g8, -0.5f, 24.5f},
      {sampleChannelsTrilinearWrapX, &g8, 15.5f, 24.5f},
      {sampleChannelsQuadraticWrapX, &g8, 0, 0.125f * 49 + 0.75f * 0 + 0.125f * 1},
      {sampleChannelsQuadraticWrapX, &g8, 8, 0.125f * 49 + 0.75f * 0 + 0.125f * 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(sampleOne(c.fn, c.grid->handle, c.p, 0, 0), c.want, 1e-4) << "p " << c.p;
}

TEST_F(GridSamplers, SmallAxesReadOnlyTheirCells) {
  std::mt19937 rng(3);
  // A 1-cell axis gives cell 0 trilinearly; a 2-cell axis reads cell 0 quadratically.
  const Grid g1 = samplerref::randomGrid(1, 1, 1, rng);
  const Grid g2 = lineGrid(2, [](int i) { return 10 + i; });
  GuardedDense d1(g1), d2(g2);
  for (float p : {-5.0f, 0.0f, 0.3f, 1.0f, 7.0f}) {
    EXPECT_FLOAT_EQ(sampleOne(sampleChannelsTrilinear, d1.handle, p, p, p), g1.v[0]);
    EXPECT_FLOAT_EQ(sampleOne(sampleChannelsQuadratic, d2.handle, p, 0, 0), 10.0f);
  }
}

TEST_F(GridSamplers, AbsentChannelsAndEmptyGridsLeaveOutUntouched) {
  FloatGridHandle none[3];
  const int32_t zero[3] = {0, 4, 4}, flat[3] = {4, 0, 4};
  FloatGridHandle flatX[1], flatY[1];
  ASSERT_TRUE(flatX[0].allocate(zero));
  ASSERT_TRUE(flatY[0].allocate(flat));
  for (int e = 0; e < 24; ++e) {
    float out[3] = {kUntouched, kUntouched, kUntouched};
    interpolationHandlers[e](none, Vector(1, 1, 1), out, 3, 7, 0, -1);
    interpolationHandlers[e](flatX, Vector(1, 1, 1), out, 1, 1, 0, -1);
    interpolationHandlers[e](flatY, Vector(1, 1, 1), out, 1, 1, 0, -1);
    for (float v : out) EXPECT_EQ(v, kUntouched) << "entry " << e;
  }
  Color c(kUntouched);
  ColorGridHandle cnone[1];
  sampleColorTrilinear(cnone, Vector(0, 0, 0), &c, 1, 1, 0, -1);
  sampleColorQuadratic(cnone, Vector(0, 0, 0), &c, 1, 1, 0, -1);
  EXPECT_EQ(c.r, kUntouched);
}

TEST_F(GridSamplers, OnlyPresentChannelsOfTheMasksAreWritten) {
  std::mt19937 rng(11);
  const Grid a = samplerref::randomGrid(4, 5, 6, rng), b = samplerref::randomGrid(4, 5, 6, rng);
  GuardedDense da(a), db(b);
  FloatGridHandle h[4];
  h[1] = da.handle;  // channel 0 absent, 1 and 3 present, 2 absent
  h[3] = db.handle;
  const double p[3] = {1.3, 2.7, 4.1};
  for (int row = 0; row < 3; ++row) {
    float out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    interpolationHandlers[row * 8](h, Vector(1.3f, 2.7f, 4.1f), out, 4, 0xF & ~8, 0, -1);
    EXPECT_EQ(out[0], kUntouched);
    EXPECT_NEAR(out[1], samplerref::sample(row, 0, a, p), 2e-5);
    EXPECT_EQ(out[2], kUntouched);
    EXPECT_EQ(out[3], kUntouched);  // present but not asked for
  }
}

TEST_F(GridSamplers, WeightedPassAveragesOverTheWeightChannel) {
  std::mt19937 rng(5);
  Grid weight = samplerref::randomGrid(6, 5, 4, rng);
  for (size_t i = 0; i < weight.v.size(); i += 3) weight.v[i] = 0;  // empty cells
  const Grid r = samplerref::randomGrid(6, 5, 4, rng), g = samplerref::randomGrid(6, 5, 4, rng);
  GuardedDense dw(weight), dr(r), dg(g);
  SparseCopy sg(g);
  FloatGridHandle h[7];
  h[2] = dw.handle;
  h[4] = dr.handle;
  h[5] = sg.handle;  // sparse channel in the weighted pass
  const std::vector<Vector> ps = randomPositions(weight, 200, rng);
  for (int wrap = 0; wrap < 8; ++wrap) {
    InterpolationHandler fn = interpolationHandlers[8 + wrap];
    for (const Vector& p : ps) {
      const double pd[3] = {p.x, p.y, p.z};
      // The wrapped sparse read takes the cell past the last one; compare only away from it.
      bool seam = false;
      for (int a = 0; a < 3; ++a)
        if ((wrap >> a) & 1) seam |= samplerref::reduce(pd[a], weight.n[a]) >= weight.n[a] - 1;
      float out[7];
      for (float& v : out) v = kUntouched;
      fn(h, p, out, 7, 0x4, 0x70, 2);
      double wr, wg;
      if (samplerref::sampleWeighted(wrap, r, weight, pd, &wr)) {
        samplerref::sampleWeighted(wrap, g, weight, pd, &wg);
        ASSERT_NEAR(out[4], wr, 5e-5) << "wrap " << wrap;
        if (!seam) {
          ASSERT_NEAR(out[5], wg, 5e-5) << "wrap " << wrap;
        }
        EXPECT_EQ(out[6], kUntouched);  // absent
      } else {
        EXPECT_EQ(out[4], 0.0f);
        EXPECT_EQ(out[5], 0.0f);
        EXPECT_EQ(out[6], 0.0f);  // absent but in the mask: zero too
      }
      ASSERT_NEAR(out[2], samplerref::sample(1, wrap, weight, pd), 2e-5);
    }
  }
}

TEST_F(GridSamplers, WeightedPassCornerCases) {
  Grid weight{{2, 2, 2}, std::vector<float>(8, 0.0f)};
  const Grid rgb{{2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}};
  GuardedDense dw(weight), dc(rgb);
  FloatGridHandle h[5];
  h[2] = dw.handle;
  h[4] = dc.handle;
  float out[5];
  // All weights 0: every weighted channel becomes 0.
  out[4] = kUntouched;
  sampleChannelsTrilinear(h, Vector(0.4f, 0.5f, 0.6f), out, 5, 0, 0x10, 2);
  EXPECT_EQ(out[4], 0.0f);
  // Weights summing to at most 0.000001 count as none; just above, they average.
  for (int k = 0; k < 8; ++k) dw.handle.holder->values.items[k] = 1e-7f;
  out[4] = kUntouched;
  sampleChannelsTrilinear(h, Vector(0.4f, 0.5f, 0.6f), out, 5, 0, 0x10, 2);
  EXPECT_EQ(out[4], 0.0f);
  for (int k = 0; k < 8; ++k) dw.handle.holder->values.items[k] = 1e-5f;
  sampleChannelsTrilinear(h, Vector(0.4f, 0.5f, 0.6f), out, 5, 0, 0x10, 2);
  EXPECT_NEAR(out[4], 1 + 0.4 + 2 * 0.5 + 4 * 0.6, 1e-5);
  for (int k = 0; k < 8; ++k) dw.handle.holder->values.items[k] = 0.0f;
  // Weight 1 at corner (1, 0, 1) only: the value is exactly that corner's.
  dw.handle.holder->values.items[1 + 2 * (0 + 2 * 1)] = 1.0f;
  sampleChannelsTrilinear(h, Vector(0.4f, 0.5f, 0.6f), out, 5, 0, 0x10, 2);
  EXPECT_FLOAT_EQ(out[4], 6.0f);
  // No weight channel: the weighted mask is read plainly.
  h[2].release();
  sampleChannelsTrilinear(h, Vector(0.4f, 0.5f, 0.6f), out, 5, 0, 0x10, 2);
  const double p[3] = {0.4, 0.5, 0.6};
  EXPECT_NEAR(out[4], samplerref::sample(1, 0, rgb, p), 1e-5);
  // A weight channel index outside the arrays counts as absent.
  out[4] = kUntouched;
  sampleChannelsTrilinear(h, Vector(0.4f, 0.5f, 0.6f), out, 5, 0, 0x10, 40);
  EXPECT_NEAR(out[4], samplerref::sample(1, 0, rgb, p), 1e-5);
}

// Huge, infinite and NaN positions: unwrapped axes take the face value, wrapped axes reduce a
// finite position modulo n, and NaN (or infinity on a wrapped axis) counts as cell 0. The guard
// cells turn any read outside the grid into NaN.
TEST_F(GridSamplers, NonFiniteAndHugePositionsStayInsideTheGrid) {
  std::mt19937 rng(9);
  const Grid g = samplerref::randomGrid(8, 5, 6, rng);
  GuardedDense dense(g);
  SparseCopy sparse(g);
  const float odd[] = {1e30f, -1e30f, 3e9f, -3e9f, 1e7f + 0.5f, -1e-8f, INFINITY, -INFINITY, NAN};
  for (int e = 0; e < 24; ++e) {
    const int row = e / 8, wrap = e % 8;
    for (float v : odd)
      for (int axis = 0; axis < 3; ++axis) {
        float p[3] = {2.25f, 1.5f, 3.75f};
        p[axis] = v;
        const double pd[3] = {p[0], p[1], p[2]};
        const double want = samplerref::sample(row, wrap, g, pd);
        const float got = sampleOne(interpolationHandlers[e], dense.handle, p[0], p[1], p[2]);
        ASSERT_NEAR(got, want, 2e-5) << "entry " << e << " axis " << axis << " p " << v;
        // The sparse sum of a wrapped trilinear axis differs at the seam only.
        if (row == 1 && ((wrap >> axis) & 1)) continue;
        EXPECT_NEAR(sampleOne(interpolationHandlers[e], sparse.handle, p[0], p[1], p[2]), want,
                    2e-5)
            << "sparse entry " << e << " axis " << axis << " p " << v;
      }
  }
}

// fmodf(-1e-8, 8) + 8 rounds to exactly 8: the sampler must still read cells 7 and 0 only.
TEST_F(GridSamplers, WrappedTrilinearJustBelowZeroReadsTheLastAndFirstCells) {
  const Grid g = lineGrid(8, [](int i) { return 1 + i; });
  GuardedDense dense(g);
  for (float p : {-1e-8f, -1e-30f, -8.0f, -16.0f, 8.0f, 16.0f})
    EXPECT_NEAR(sampleOne(sampleChannelsTrilinearWrapX, dense.handle, p, 0, 0), 1.0f, 1e-6)
        << p;
}

TEST_F(GridSamplers, UnknownSamplerRowFallsBackToQuadraticAndLogsOnce) {
  const std::string log = soltest::makeTempDir("sampler") + "/s.log";
  setLogFilePath(log.c_str(), 1);
  EXPECT_EQ(interpolationHandler(1, 5), sampleChannelsTrilinearWrapXZ);
  EXPECT_EQ(interpolationHandler(0, 9), sampleChannelsNearest);
  EXPECT_EQ(interpolationHandler(3, 0), sampleChannelsQuadratic);
  EXPECT_EQ(interpolationHandler(-1, 2), sampleChannelsQuadraticWrapY);
  EXPECT_EQ(interpolationHandler(1 << 30, 7), sampleChannelsQuadraticWrapXYZ);
  const std::string text = soltest::readFile(log);
  EXPECT_EQ(text, "[WARNING] Unknown sampler 3, using the quadratic B-spline sampler\n");
}

// Dense and sparse holders of one float grid sample alike: everywhere for the unwrapped and
// the wrapped quadratic entries, away from the seam for wrapped trilinear axes, where the
// sparse sum takes the cell past the last one (background 0 here).
TEST_F(GridSamplers, DenseAndSparseHoldersAgree) {
  std::mt19937 rng(21);
  const Grid g = samplerref::randomGrid(7, 6, 5, rng);
  GuardedDense dense(g);
  SparseCopy sparse(g);
  const std::vector<Vector> ps = randomPositions(g, 400, rng);
  for (int e = 0; e < 24; ++e) {
    const int row = e / 8, wrap = e % 8;
    for (const Vector& p : ps) {
      const double pd[3] = {p.x, p.y, p.z};
      bool seam = false;
      for (int a = 0; a < 3; ++a)
        if (row == 1 && ((wrap >> a) & 1)) seam |= samplerref::reduce(pd[a], g.n[a]) >= g.n[a] - 1;
      if (seam) continue;
      ASSERT_NEAR(sampleOne(interpolationHandlers[e], sparse.handle, p.x, p.y, p.z),
                  sampleOne(interpolationHandlers[e], dense.handle, p.x, p.y, p.z), 2e-6)
          << "entry " << e << " at " << p.x << "," << p.y << "," << p.z;
    }
  }
  // At the seam the sparse read blends with the cell past the last one.
  const float at = sampleOne(sampleChannelsTrilinearWrapX, sparse.handle, 6.5f, 2, 3);
  EXPECT_NEAR(at, 0.5 * g.at(6, 2, 3), 1e-6);
}

TEST_F(GridSamplers, ColourSamplersInterpolateEachComponent) {
  std::mt19937 rng(13);
  Grid comp[3];
  for (Grid& c : comp) c = samplerref::randomGrid(5, 4, 6, rng);
  ColorGridHandle h;
  const int32_t size[3] = {5, 4, 6};
  ASSERT_TRUE(h.allocate(size));
  for (size_t i = 0; i < comp[0].v.size(); ++i)
    h.holder->values.items[i] = Color(comp[0].v[i], comp[1].v[i], comp[2].v[i]);
  const std::vector<Vector> ps = randomPositions(comp[0], 200, rng);
  for (const Vector& p : ps) {
    const double pd[3] = {p.x, p.y, p.z};
    Color lin(kUntouched), quad(kUntouched);
    sampleColorTrilinear(&h, p, &lin, 1, 0, 1, 99);  // the weighted mask reads plainly
    sampleColorQuadratic(&h, p, &quad, 1, 1, 0, 99);
    const float gl[3] = {lin.r, lin.g, lin.b}, gq[3] = {quad.r, quad.g, quad.b};
    for (int c = 0; c < 3; ++c) {
      ASSERT_NEAR(gl[c], samplerref::sample(1, 0, comp[c], pd), 2e-5);
      ASSERT_NEAR(gq[c], samplerref::sample(2, 0, comp[c], pd), 2e-5);
    }
  }
}

TEST_F(GridSamplers, SparseColourHolderGivesGrey) {
  std::mt19937 rng(17);
  const Grid g = samplerref::randomGrid(5, 5, 5, rng);
  void* grid = memvolgate::createGrid(5, 5, 5, 1);
  memvolgate::fillSlot(grid, 0, g.v.data());
  ColorGridHandle h;
  ASSERT_TRUE(h.create());
  h.holder->refCount = 1;
  h.holder->kind = 1;
  h.holder->sparseGrid = grid;
  for (int a = 0; a < 3; ++a) h.holder->size[a] = 5;
  h.present = 1;
  for (const Vector& p : {Vector(2, 2, 2), Vector(0.3f, 4.2f, 2.5f), Vector(2.5f, 1.2f, 3.7f)}) {
    const double pd[3] = {p.x, p.y, p.z};
    Color q(kUntouched), l(kUntouched);
    sampleColorQuadratic(&h, p, &q, 1, 1, 0, 0);
    sampleColorTrilinear(&h, p, &l, 1, 1, 0, 0);
    EXPECT_EQ(q.r, q.g);
    EXPECT_EQ(q.g, q.b);
    EXPECT_NEAR(q.r, samplerref::sample(2, 0, g, pd), 2e-5);
    EXPECT_EQ(l.r, l.b);
    EXPECT_NEAR(l.g, samplerref::sample(1, 0, g, pd), 2e-5);
  }
}
