// The downsampling job and the additional lights from fire: the per-cell lookups (cutter, fire
// opacity modes, texture opacity), sums and faces of the coarse grid, job counts, cancels, the
// coarse sizes, thresholds, the brightest-first order, and failures that keep the old lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <lumo/lumalloc.h>
#include <string>
#include <vector>

#include "FireScene.h"
#include "MemoryVolgate.h"
#include "BoxFaceTree.h"
#include "VolumeShaderFixtures.h"
#include "volume/MTDownsampleGrid.h"
#include "volume/MTGatherLights.h"

using LumoUtils::Color;
using LumoUtils::Transform;
using LumoUtils::Vector;
using vstest::FireShader;

namespace {

// Follows fire emission and smoke from single cells to a sorted list of lights. The lookup tests
// call getCellEmission and getCellLogTransmittance directly, the grid tests run downsampleGridMT
// on small coarse grids, and the light tests run calcAdditionalLights from start to end. Expected
// colours come from the same shader's emissionOf, so they do not depend on the content of its
// colour ramp. The calls here use one thread.
float sumOf(const Color& c) { return c.r + c.g + c.b; }

// Runs the emission pass on a zeroed coarse buffer and returns it. A failed run is recorded with
// EXPECT because the ASSERT macros cannot be used in a function that returns a value.
std::vector<Color> downsampleColours(FireShader& sh, const int32_t reduced[3], float factor, float cells,
                                     int threads = 1) {
  std::vector<Color> out(size_t(reduced[0]) * reduced[1] * reduced[2], Color(0.0f));
  EXPECT_TRUE(downsampleGridMT(&sh, MTDownsampleGrid::kEmission, out.data(), VolumeShader::identityTransform(),
                               reduced, sh.gridSize, factor, cells, 0, 1, threads, nullptr));
  return out;
}

}  // namespace

TEST(DownsampleLookups, FireOpacityModes) {
  FireShader sh(2, 1, 1);
  sh.emit([](int, int, int) { return 1.0f; });
  sh.smoke([](int x, int, int) { return x == 0 ? 0.01f : 1.0f; });  // opacity 0.02 and 0.86
  sh.emissionOpacityRamp = sh.fireOpacityRamp.data();
  const Color full = sh.emissionOf(1.0f);
  const Transform id = VolumeShader::identityTransform();
  struct Row {
    int mode;
    float weightThin, weightThick;  // 0: dropped, -1: the mean opacity, 1: unweighted
  };
  // Mode 0 drops the thin cell and scales the thick one by its mean opacity; modes 1 and 2 leave
  // both emissions unscaled.
  for (const Row& row : {Row{1, 1, 1}, Row{0, 0, -1}, Row{2, 1, 1}}) {
    sh.renderParams.fire_opacity_mode = row.mode;
    for (int x = 0; x < 2; ++x) {
      Color out;
      sh.getCellEmission(out, x, x, 0, 0, id);
      VolumeSample s{};
      // Repeats the smoke value of the cell, so getOpacity yields the opacity that the lookup
      // should have used.
      s.values[VolumeShader::kSlotOpacity] = x == 0 ? 0.01f : 1.0f;
      Color o;
      const float mean = (sh.getOpacity(o, s, 1).r + o.g + o.b) / 3;
      const float w = x == 0 ? row.weightThin : row.weightThick;
      const float expect = w < 0 ? mean : w;
      EXPECT_NEAR(out.r, full.r * expect, 1e-6f) << "mode " << row.mode << " cell " << x;
      EXPECT_NEAR(out.b, full.b * expect, 1e-6f) << "mode " << row.mode << " cell " << x;
    }
  }
}

TEST(DownsampleLookups, TheCutterRemovesCellsOnTheSideInvgizmoNames) {
  FireShader sh(3, 3, 3);
  sh.emit([](int, int, int) { return 1.0f; });
  sh.smoke([](int, int, int) { return 1.0f; });
  // The box spans 0.5 to 1.5 on each axis, so the point (1, 1, 1) is inside and (0, 0, 0) outside.
  // In a 3 x 3 x 3 grid that cell has index 1 + 3 x (1 + 3 x 1) = 13.
  vstest::BoxFaceTree box(Vector(0.5f, 0.5f, 0.5f), Vector(1.5f, 1.5f, 1.5f));  // holds cell (1, 1, 1)
  sh.cutter = &box;
  const Transform id = VolumeShader::identityTransform();
  for (bool invert : {false, true}) {
    sh.flags = invert ? (sh.flags | VolumeFlag::kInvertCutter) : (sh.flags & ~VolumeFlag::kInvertCutter);
    Color inside, outside;
    sh.getCellEmission(inside, 13, 1, 1, 1, id);
    sh.getCellEmission(outside, 0, 0, 0, 0, id);
    // Without the flag the cutter keeps what lies inside the box; with it, what lies outside.
    EXPECT_EQ(sumOf(inside) > 0, !invert);
    EXPECT_EQ(sumOf(outside) > 0, invert);
    // A cell that was cut away has log transmittance 0, which means that it lets all light
    // through.
    EXPECT_EQ(sh.getCellLogTransmittance(13, 1, 1, 1, id) < 0, !invert);
    EXPECT_EQ(sh.getCellLogTransmittance(0, 0, 0, 0, id) < 0, invert);
  }
  // The box is destroyed before the shader, so the shader must not keep pointing at it.
  sh.cutter = nullptr;
}

TEST(DownsampleLookups, LogTransmittanceFromChannelRampOrTexture) {
  FireShader sh(2, 2, 2);
  sh.smoke([](int x, int, int) { return 0.25f * float(x + 1); });
  const Transform id = VolumeShader::identityTransform();
  // Without a ramp the log is -2 times the channel value. Cell x = 1 holds 0.5, which gives -1.
  EXPECT_FLOAT_EQ(sh.getCellLogTransmittance(1, 1, 0, 0, id), 0.5f * -2);
  std::vector<float> ramp(kRampEntries, -3.0f);
  // The shader reads the vector's memory directly, so the later fill takes effect without setting
  // the pointer again. The vector must not be resized while the pointer is set.
  sh.opacityRamp = ramp.data();
  EXPECT_FLOAT_EQ(sh.getCellLogTransmittance(0, 0, 0, 0, id), -3);
  // Modulation by the texture applies only to a positive value.
  sh.flags |= VolumeFlag::kOpacityModulated;
  sh.setTexture(TextureId::kOpacity, vstest::TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
  // With modulation applied, the 0.5 texture would have turned this into -1.5.
  EXPECT_FLOAT_EQ(sh.getCellLogTransmittance(0, 0, 0, 0, id), -3);
  std::fill(ramp.begin(), ramp.end(), 2.0f);
  // The ramp is now positive, so the texture counts: 2 x 0.5 = 1.
  EXPECT_FLOAT_EQ(sh.getCellLogTransmittance(0, 0, 0, 0, id), 1);
  sh.flags &= ~VolumeFlag::kOpacityModulated;
  // Opacity from a texture: 0 is taken as 0.000001, a full texel keeps 1e-6 of transmittance.
  sh.flags |= VolumeFlag::kOpacityTexture;
  sh.setTexture(TextureId::kOpacity, vstest::TestVolumeShader::constant(0, 0, 0));
  EXPECT_NEAR(sh.getCellLogTransmittance(0, 0, 0, 0, id), -0.000001f, 1e-7f);
  sh.setTexture(TextureId::kOpacity, vstest::TestVolumeShader::constant(1, 1, 1));
  EXPECT_NEAR(sh.getCellLogTransmittance(0, 0, 0, 0, id), std::log(1e-6f), 0.02f);
  sh.opacityRamp = nullptr;
}

TEST(DownsampleGrid, CoarseSumsFacesParametersAndSparseChannels) {
  // 8 cells a side into 5 at half scale: no corner falls outside, so the coarse sum is the fine
  // sum times the value scale.
  FireShader sh(8, 8, 8);
  sh.emit([](int x, int y, int z) { return 0.01f * float(1 + x + 2 * y + 3 * z); });
  double fine[3] = {0, 0, 0};
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const Color c = sh.emissionOf(0.01f * float(1 + x + 2 * y + 3 * z));
        fine[0] += c.r;
        fine[1] += c.g;
        fine[2] += c.b;
      }
  const int32_t five[3] = {5, 5, 5};
  // At factor 2 the last fine cell, 7, lands on 3.5 and is shared between coarse cells 3 and 4,
  // which is why five cells a side lose nothing.
  auto coarse = downsampleColours(sh, five, 2, 8);
  double sum[3] = {0, 0, 0};
  for (const Color& c : coarse) {
    sum[0] += c.r;
    sum[1] += c.g;
    sum[2] += c.b;
  }
  // The cells argument was 8, so the coarse values carry an eighth of the fine sum.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k], fine[k] / 8, 1e-4) << k;

  // Into 4: the fine cells at 7 land on 3.5 and lose the half beyond the last index.
  const int32_t four[3] = {4, 1, 1};
  FireShader line(8, 1, 1);
  line.emit([](int, int, int) { return 1.0f; });
  coarse = downsampleColours(line, four, 2, 2);
  const float e = line.emissionOf(1.0f).r / 2;
  // Cell 5 lands on 2.5 and gives half, cell 6 lands on 3 and gives all, and cell 7 gives half: 2e
  // altogether.
  EXPECT_NEAR(coarse[3].r, e * (0.5f + 1.0f + 0.5f), 1e-6f);  // from x 6 (whole) and 7 (half)
  // Cell 0 gives all of its value and cell 1, on 0.5, gives half: 1.5e.
  EXPECT_NEAR(coarse[0].r, e * (1.0f + 0.5f), 1e-6f);

  // A parameter other than 0 and 2 leaves the outputs alone.
  std::vector<Color> untouched(4, Color(7.0f));
  EXPECT_TRUE(downsampleGridMT(&line, 1, untouched.data(), VolumeShader::identityTransform(), four, line.gridSize,
                               2, 2, 0, 1, 1, nullptr));
  for (const Color& c : untouched) EXPECT_EQ(c.r, 7.0f);

  // A reduction that is not finite and positive splats nothing.
  for (float bad : {0.0f, NAN, -2.0f, INFINITY}) {
    std::vector<Color> none(4, Color(0.0f));
    // Such a reduction counts as an empty job, not as a failure, so the call still returns true.
    EXPECT_TRUE(downsampleGridMT(&line, 0, none.data(), VolumeShader::identityTransform(), four, line.gridSize, bad,
                                 2, 0, 1, 1, nullptr));
    for (const Color& c : none) EXPECT_EQ(c.r, 0.0f);
  }

  // The log transmittance from a sparse channel equals the dense one.
  memvolgate::install();
  std::vector<float> smoke(64);
  for (int i = 0; i < 64; ++i) smoke[size_t(i)] = i % 3 == 0 ? 0.0f : 0.02f * float(i);
  FireShader dense(4, 4, 4), sparse(4, 4, 4);
  dense.smoke([&](int x, int y, int z) { return smoke[size_t(x + 4 * (y + 4 * z))]; });
  void* grid = memvolgate::createGrid(4, 4, 4, 1);
  memvolgate::fillSlot(grid, 0, smoke.data());
  FloatGridHandle h;
  ASSERT_TRUE(h.create());
  // The holder is filled in by hand, and the count of 1 stands for the reference owned by h.
  h.holder->refCount = 1;
  h.holder->kind = 1;
  h.holder->sparseGrid = grid;
  h.holder->sparseSlot = 0;
  for (int a = 0; a < 3; ++a) h.holder->size[a] = 4;
  h.present = 1;
  sparse.setChannel(nullptr, VolumeShader::kSlotOpacity, h);
  // Drops the test's own reference. The channel is still read below, so the shader's hold on it
  // has to last until releaseChannels.
  h.release();
  const int32_t two[3] = {2, 2, 2};
  std::vector<float> a(8, 0.0f), b(8, 0.0f);
  ASSERT_TRUE(downsampleGridMT(&dense, 2, a.data(), VolumeShader::identityTransform(), two, dense.gridSize, 2, 8, 0,
                               1, 1, nullptr));
  ASSERT_TRUE(downsampleGridMT(&sparse, 2, b.data(), VolumeShader::identityTransform(), two, sparse.gridSize, 2, 8, 0,
                               1, 1, nullptr));
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(a[size_t(i)], b[size_t(i)]) << i;
  // Two buffers left at zero would also be equal, so this proves that the pass wrote something.
  EXPECT_LT(a[0], 0.0f);
  sparse.releaseChannels();
  memvolgate::uninstall();
}

TEST(DownsampleGrid, JobCountsAndCancel) {
  MTDownsampleGrid job;
  const struct {
    int z, jobs;
  } rows[] = {{1, 1}, {3, 1}, {9, 3}, {100, 8}};
  for (const auto& r : rows) {
    job.reducedSize[2] = r.z;
    EXPECT_EQ(job.jobCountFor(8), r.jobs) << r.z;
  }
  FireShader sh(16, 16, 16);
  sh.emit([](int, int, int) { return 1.0f; });
  sh.progress.abortValue = 1;
  sh.progress.abortAfterQueries = 1;
  std::vector<Color> out(8 * 8 * 8, Color(0.0f));
  const int32_t eight[3] = {8, 8, 8};
  // A cancelled run returns false. The buffer is not checked, as it may hold partial sums.
  EXPECT_FALSE(downsampleGridMT(&sh, 0, out.data(), VolumeShader::identityTransform(), eight, sh.gridSize, 2, 8, 0, 1,
                                1, &sh.progress));
}

TEST(AdditionalLights, CoarseSizesFromTheGridReduction) {
  struct Row {
    int x, y, z;
    float percent;
    int lights;
  };
  // 100 %: u = 8, 64 cells give 8 and 65 give 9; 50 %: u = 1024^(1/3) = 10.079, 100 cells give 10.
  for (const Row& r : {Row{64, 64, 64, 100, 512}, Row{65, 64, 64, 100, 576}, Row{100, 10, 10, 50, 10}}) {
    FireShader sh(r.x, r.y, r.z);
    // The parameter is the reciprocal of the percentage: 50 % gives 2, and u is the cube root of
    // 512 times that.
    sh.renderParams.gridreduct = 1 / (r.percent * 0.01f);
    sh.emit([](int, int, int) { return 1.0f; });
    SOLUtils::SolArray<FireLightProps> lights;
    EXPECT_FALSE(sh.calcAdditionalLights(0, lights, 1));
    EXPECT_EQ(lights.count, r.lights) << r.x << " " << r.percent;
  }
}

TEST(AdditionalLights, ThresholdsLimitsOrderAndPlacement) {
  // g = 1/512 gives u = 1: every fine cell is its own coarse cell, its light its own colour.
  FireShader sh(10, 1, 1);
  sh.renderParams.gridreduct = 1.0f / 512;
  // 7 and 10 share no factor, so the ten cells get ten different values in mixed order, starting
  // 0.05, 0.4, 0.25. An unsorted result would therefore be noticed.
  sh.emit([](int x, int, int) { return 0.05f * float((x * 7) % 10 + 1); });  // distinct sums
  vstest::LogCapture log;
  SOLUtils::SolArray<FireLightProps> lights;
  // The first argument caps the number of lights, and 0 in the other calls means no cap. The
  // return value only says whether the user cancelled.
  EXPECT_FALSE(sh.calcAdditionalLights(3, lights, 1));
  ASSERT_EQ(lights.count, 3);
  std::vector<float> sums;
  for (int x = 0; x < 10; ++x) sums.push_back(sumOf(sh.emissionOf(0.05f * float((x * 7) % 10 + 1))));
  std::sort(sums.rbegin(), sums.rend());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(sumOf(lights.items[i].colour), sums[size_t(i)], 1e-5f) << i;
  EXPECT_EQ(log.count("Additional lights created: 3\n"), 1);

  // A coarse sum equal to the threshold (min_pow / 512) makes no light; one just above does.
  FireShader one(2, 1, 1);
  one.renderParams.gridreduct = 1.0f / 512;
  one.emit([](int x, int, int) { return x == 0 ? 0.5f : 0.5001f; });
  // Scaling by 512, a power of two, is exact in float, so the threshold comes back as precisely
  // the sum of cell 0 and the equal case is really tested.
  one.renderParams.self_illum_map_min_pow = sumOf(one.emissionOf(0.5f)) * 512;
  EXPECT_FALSE(one.calcAdditionalLights(0, lights, 1));
  ASSERT_EQ(lights.count, 1);
  EXPECT_GT(sumOf(lights.items[0].colour), sumOf(one.emissionOf(0.5f)));

  // Positions and radius through the grid-to-world transform: cell x 3 of a grid scaled by 2
  // and moved by (10, 20, 30); radius (2 + 2 + 2) x 0.21346667 x u.
  FireShader placed(4, 1, 1);
  placed.renderParams.gridreduct = 1.0f / 512;
  placed.emit([](int x, int, int) { return x == 3 ? 1.0f : 0.0f; });
  Transform toGrid = VolumeShader::identityTransform();
  // This is the world-to-grid direction, grid = 0.5 x world - (5, 10, 15). Its inverse, 2 x grid +
  // (10, 20, 30), places cell 3 at (16, 20, 30).
  for (int a = 0; a < 3; ++a) toGrid.m.f[a] = Vector(a == 0 ? 0.5f : 0, a == 1 ? 0.5f : 0, a == 2 ? 0.5f : 0);
  toGrid.offs = Vector(-5, -10, -15);
  placed.setTransforms(toGrid, toGrid, VolumeShader::identityTransform());
  EXPECT_FALSE(placed.calcAdditionalLights(0, lights, 1));
  ASSERT_EQ(lights.count, 1);
  EXPECT_NEAR(lights.items[0].position.x, 10 + 2 * 3, 1e-4f);
  EXPECT_NEAR(lights.items[0].position.y, 20, 1e-4f);
  EXPECT_NEAR(lights.items[0].position.z, 30, 1e-4f);
  EXPECT_NEAR(lights.items[0].radius, 6 * 0.21346667f, 1e-5f);

  // No emission: no light, and the count 0 in the log.
  FireShader dark(8, 8, 8);
  EXPECT_FALSE(dark.calcAdditionalLights(0, lights, 1));
  // A finished run without emission replaces the old list with an empty one, unlike the refused
  // reductions tested further down.
  EXPECT_EQ(lights.count, 0);
  EXPECT_EQ(log.count("Additional lights created: 0\n"), 1);
}

TEST(AdditionalLights, SortKeepsEqualSumsInOrderAcrossTheMerge) {
  LightSort s;
  const float sums[7] = {1, 5, 3, 5, 2, 0, 4};
  for (int i = 0; i < 7; ++i) {
    // The radius carries the input index, so the two lights with sum 5, inputs 1 and 3, can be
    // told apart after sorting.
    FireLightProps p{Color(sums[i], 0, 0), Vector(0, 0, 0), float(i)};
    ASSERT_TRUE(s.appendItem(p));
  }
  s.sort();
  const float want[7] = {5, 5, 4, 3, 2, 1, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.items[i].colour.r, want[i]);
  EXPECT_EQ(s.items[0].radius, 1.0f);  // the first 5 of the input
  EXPECT_EQ(s.items[1].radius, 3.0f);
}

TEST(AdditionalLights, RefusedReductionsCancelsAndFailuresKeepTheOldLights) {
  // Counted before the inner scope opens and compared after it closes, when the lists and shaders
  // in it have released their blocks.
  const int64_t live = lumostub::liveBlocks();
  {
    SOLUtils::SolArray<FireLightProps> lights;
    FireLightProps old{Color(9, 9, 9), Vector(1, 2, 3), 4};
    ASSERT_TRUE(lights.appendItem(old));
    auto unchanged = [&] { return lights.count == 1 && lights.items[0].colour.r == 9.0f; };

    for (float g : {-1.0f, NAN, INFINITY, 0.0f}) {
      FireShader sh(8, 8, 8);
      sh.emit([](int, int, int) { return 1.0f; });
      sh.renderParams.gridreduct = g;
      // A refused reduction is not a cancel, so the result is false although no new lights were
      // made.
      EXPECT_FALSE(sh.calcAdditionalLights(0, lights, 1)) << g;
      EXPECT_TRUE(unchanged()) << g;
      // Whether or not the refusal comes before the progress starts, a started progress must be
      // ended exactly once.
      EXPECT_EQ(sh.endProgressCalls.load(), sh.startProgressCalls.load() > 0 ? 1 : 0) << g;
    }
    for (int pass : {1, 2}) {
      FireShader sh(16, 16, 16);
      sh.emit([](int, int, int) { return 1.0f; });
      // Cancels when the progress text of the given pass appears, so both passes are shown to
      // return true and leave the old list alone.
      sh.cancelAtText = "Calculating additional lights, pass " + std::to_string(pass);
      EXPECT_TRUE(sh.calcAdditionalLights(0, lights, 1)) << pass;
      EXPECT_TRUE(unchanged()) << pass;
      EXPECT_EQ(sh.endProgressCalls.load(), 1) << pass;
    }
    // Every allocation of the pass failing in turn: either it succeeds or it fails with the old
    // lights, the progress ended and nothing kept.
    int failures = 0;
    for (int n = 1; n <= 40; ++n) {
      FireShader sh(16, 16, 8);
      sh.emit([](int x, int, int) { return 0.1f * float(x % 5 + 1); });
      SOLUtils::SolArray<FireLightProps> mine;
      ASSERT_TRUE(mine.appendItem(old));
      // Taken after the append, so the block owned by the old list is included.
      const int64_t before = lumostub::liveBlocks();
      lumostub::failNthAllocation(n);
      const bool cancelled = sh.calcAdditionalLights(0, mine, 1);
      // The hook is removed before the checks so that a failure still pending for a large n cannot
      // hit a later allocation.
      lumostub::resetAllocationHooks();
      EXPECT_FALSE(cancelled);
      EXPECT_EQ(sh.endProgressCalls.load(), 1) << n;
      // The old light, alone and with red 9, marks a failed run; a successful one must bring more
      // than one light.
      if (mine.count == 1 && mine.items[0].colour.r == 9.0f) {
        ++failures;
      } else {
        EXPECT_GT(mine.count, 1) << n;
      }
      // Holds for both outcomes: after a success the block of the new list has to replace the old
      // one, not add to it.
      EXPECT_EQ(lumostub::liveBlocks(), before) << n;
    }
    // Guards against a loop in which no allocation inside the pass was ever made to fail.
    EXPECT_GT(failures, 0);
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}
