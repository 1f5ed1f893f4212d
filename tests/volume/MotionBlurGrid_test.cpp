// The motion-blur grid: splats, path points, normalisation, the smoothing kernel and line blur,
// cancels and allocation failures, and velocities that are huge or not numbers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <lumo/lumalloc.h>
#include <vector>

#include "MotionShader.h"
#include "volume/GridSplats.h"
#include "volume/MTGaussBlurVelAxis.h"
#include "volume/MTSplatVelPaths.h"

using LumoUtils::Color;
using LumoUtils::Vector;
using vstest::MotionShader;

// The base cell is the coordinate cut toward zero, and the fraction is what remains, which is
// negative left of the origin. At x = -0.5 the base is 0 and the fraction -0.5, so the weights are
// 1 + 0.5 and -0.5 and still sum to 1. Corners outside the grid lose their share; it is not moved
// to the cells inside.
TEST(GridSplats, CornersTruncateTowardZeroAndOutsideCornersAreDropped) {
  const int32_t size[3] = {4, 2, 1};
  struct Row {
    float x, y;
    float want[8];  // cells x + 4y
  };
  const Row rows[] = {
      {-0.5f, 0, {1.5f, -0.5f, 0, 0, 0, 0, 0, 0}},    // base 0: weights 1.5 and -0.5
      {-1.5f, 0, {-0.5f, 0, 0, 0, 0, 0, 0, 0}},       // base -1: corner 0 takes -0.5
      {1.25f, 0.5f, {0, 0.375f, 0.125f, 0, 0, 0.375f, 0.125f, 0}},
      {3.5f, 1.0f, {0, 0, 0, 0, 0, 0, 0, 0.5f}},      // x 4 and y 2 are outside
      {-2.0f, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {4.0f, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {NAN, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {1e30f, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    // The atomic and plain forms must give the same sums when one thread adds.
    for (bool atomic : {false, true}) {
      std::vector<float> scalar(8, 0.0f), weights(8, 0.0f);
      std::vector<Color> colour(8, Color(0.0f));
      splatScalar(scalar.data(), size, Vector(row.x, row.y, 0), 2.0f, atomic);
      splatColourWeighted(colour.data(), size, Vector(row.x, row.y, 0), Color(1, 2, 3), weights.data(), atomic);
      for (int i = 0; i < 8; ++i) {
        // The table holds bare weights. The scalar value is 2 and so is the colour's green
        // channel, hence the factor 2 here and for g, and none for the weights.
        EXPECT_FLOAT_EQ(scalar[size_t(i)], 2 * row.want[i]) << row.x << " cell " << i;
        EXPECT_FLOAT_EQ(weights[size_t(i)], row.want[i]) << row.x << " cell " << i;
        EXPECT_FLOAT_EQ(colour[size_t(i)].g, 2 * row.want[i]) << row.x << " cell " << i;
      }
    }
  }
}

TEST(MotionBlurGrid, PathPointsOneCellPerFrameOverAHalfFrameShutter) {
  MotionShader shader(5, 1, 1);
  std::vector<Color> offsets(5, Color(0.0f));
  std::vector<float> weights(5, 0.0f);
  MTSplatVelPaths pass;
  pass.shader = &shader;
  pass.shutterStart = -0.25f;
  pass.shutterEnd = 0.25f;
  pass.offsets = offsets.data();
  pass.weights = weights.data();
  const int32_t size[3] = {5, 1, 1};
  const float v[3] = {1, 0, 0};
  pass.splatPath(2, 0, 0, v, size);
  // Step 0.499999: points at t = -0.25 (x 1.75) and t = 0.249999 (x 2.249999).
  const float t1 = -0.25f + 0.499999f;
  // The fraction is formed through the position, as (2 + t1) - 2, so that it carries the same
  // rounding as the splatted point; t1 alone would differ in its last bits.
  const float f1 = (2 + t1) - 2;
  EXPECT_FLOAT_EQ(weights[1], 0.25f);
  EXPECT_FLOAT_EQ(weights[2], 0.75f + (1 - f1));
  EXPECT_FLOAT_EQ(weights[3], f1);
  // A point at time t carries the offset -v * t, back to where the path began. At t = -0.25 that
  // is +0.25, stored multiplied by the corner's weight of 0.25.
  EXPECT_FLOAT_EQ(offsets[1].r, 0.25f * 0.25f);
  EXPECT_FLOAT_EQ(offsets[2].r, 0.75f * 0.25f + (1 - f1) * -t1);
  EXPECT_FLOAT_EQ(offsets[3].r, f1 * -t1);
  EXPECT_EQ(weights[0] + weights[4], 0.0f);

  // A closed shutter (start after end) splats nothing for a moving cell; a static one counts 1.
  std::fill(weights.begin(), weights.end(), 0.0f);
  pass.shutterStart = 0.25f;
  pass.shutterEnd = -0.25f;
  pass.splatPath(2, 0, 0, v, size);
  for (float w : weights) EXPECT_EQ(w, 0.0f);
  // A speed of 1e-7 counts as no motion: the cell gives itself a weight of 1 without walking the
  // shutter, so even the closed one set above does not matter.
  const float still[3] = {0, 0, 1e-7f};
  pass.splatPath(3, 0, 0, still, size);
  EXPECT_EQ(weights[3], 1.0f);
}

TEST(MotionBlurGrid, APathFromFarOutsideSplatsWhatTheUnrestrictedLoopSplats) {
  MotionShader shader(8, 3, 1);
  const int32_t size[3] = {8, 3, 1};
  struct Case {
    float v[3];
    float start, end;
  };
  // The paths start from cell (3, 1, 0) and cross the border. The first runs from x = 3 - 8 = -5
  // to 5, the second from 6 to -1.5, and the slow third from -3 to 9 while y goes from -8 to 10.
  const Case cases[] = {{{4, 0.5f, 0}, -2, 0.5f}, {{-3, 0, 0}, -1, 1.5f}, {{0.2f, 0.3f, 0}, -30, 30}};
  for (const Case& c : cases) {
    std::vector<Color> got(24, Color(0.0f)), want(24, Color(0.0f));
    std::vector<float> gotW(24, 0.0f), wantW(24, 0.0f);
    MTSplatVelPaths pass;
    pass.shader = &shader;
    pass.shutterStart = c.start;
    pass.shutterEnd = c.end;
    pass.offsets = got.data();
    pass.weights = gotW.data();
    pass.splatPath(3, 1, 0, c.v, size);
    // Every point of the path, inside or not.
    const float len = std::sqrt(c.v[0] * c.v[0] + c.v[1] * c.v[1] + c.v[2] * c.v[2]);
    // One step covers at most one cell of travel. In the first case the speed is about 4.03, so
    // the step is about 0.248 rather than the 2.5 of the shutter.
    float step = std::fmin(c.end - c.start - 1e-6f, 1 / len);
    if (step < 1e-6f) step = 1e-6f;
    for (int k = 0;; ++k) {
      // The time comes from the step number, not from a running sum. The comparison below is
      // exact, so a pass that leaves out points must still number the rest from the shutter's
      // start.
      const float t = c.start + float(k) * step;
      if (t > c.end) break;
      splatColourWeighted(want.data(), size, Vector(3 + c.v[0] * t, 1 + c.v[1] * t, c.v[2] * t),
                          Color(-c.v[0] * t, -c.v[1] * t, -c.v[2] * t), wantW.data());
    }
    for (int i = 0; i < 24; ++i) {
      EXPECT_EQ(gotW[size_t(i)], wantW[size_t(i)]) << i;
      EXPECT_EQ(got[size_t(i)].r, want[size_t(i)].r) << i;
      EXPECT_EQ(got[size_t(i)].g, want[size_t(i)].g) << i;
    }
  }
}

TEST(MotionBlurGrid, KernelsOfRadiusZeroToFour) {
  // From radius 1 on, each row is a triangle of radius n - 1 summed over three neighbours: 1 2 3 2
  // 1 becomes 1 3 6 7 6 3 1. The sums are 1, 3, 12, 27 and 48.
  const std::vector<std::vector<float>> kernels = {
      {1}, {1, 1, 1}, {1, 3, 4, 3, 1}, {1, 3, 6, 7, 6, 3, 1}, {1, 3, 6, 9, 10, 9, 6, 3, 1}};
  for (int n = 0; n <= 4; ++n) {
    float* k = makeMotionBlurKernel(n);
    ASSERT_NE(k, nullptr);
    float sum = 0;
    for (float w : kernels[size_t(n)]) sum += w;
    for (int i = 0; i <= 2 * n; ++i) EXPECT_FLOAT_EQ(k[i], kernels[size_t(n)][size_t(i)] / sum) << n;
    lufree(k);
  }
  // A negative radius acts as radius 0: a single weight of 1.
  float* negative = makeMotionBlurKernel(-3);
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(negative[0], 1.0f);
  lufree(negative);
}

TEST(MotionBlurGrid, AThreeCellLineKeepsOnlyItsInLineTaps) {
  MotionShader shader(3, 1, 1);
  std::vector<Color> cells = {Color(1, 0, 0), Color(10, 0, 0), Color(100, 0, 0)};
  float* kernel = makeMotionBlurKernel(3);  // (1, 3, 6, 7, 6, 3, 1) / 27
  MTGaussBlurVelAxis blur;
  blur.shader = &shader;
  blur.axis = 0;
  blur.lineAxis = 1;
  blur.splitAxis = 2;
  blur.radius = 3;
  blur.kernel = kernel;
  blur.offsets = cells.data();
  blur.initThreads(1);
  blur.splitRange(1);
  blur.runJobs(0, nullptr);
  // Taps beyond the ends are dropped and the rest is still divided by the full 27, so a line loses
  // brightness at its ends: three cells of 1 would give 16/27 here.
  EXPECT_FLOAT_EQ(cells[0].r, (7 * 1 + 6 * 10 + 3 * 100) / 27.0f);
  EXPECT_FLOAT_EQ(cells[1].r, (6 * 1 + 7 * 10 + 6 * 100) / 27.0f);
  EXPECT_FLOAT_EQ(cells[2].r, (3 * 1 + 6 * 10 + 7 * 100) / 27.0f);
  lufree(kernel);
}

TEST(MotionBlurGrid, StaticGridAndSmallWeights) {
  const int64_t live = lumostub::liveBlocks();
  {
    MotionShader still(4, 3, 2);
    still.renderParams.mbsmooth = 3;
    EXPECT_FALSE(still.calcMotionBlurGrid(1));
    ASSERT_TRUE(still.velocityGrid.isPresent());
    for (int i = 0; i < 24; ++i) {
      const Color& o = still.velocityGrid.holder->values.items[i];
      EXPECT_EQ(o.r + o.g + o.b, 0.0f);
    }
    EXPECT_EQ(still.endProgressCalls.load(), 1);
    EXPECT_EQ(still.progressTexts().front(), "Calculating motion blur, pass 1");
    EXPECT_EQ(still.progressTexts().back(), "Calculating motion blur, pass 4");

    // An instant shutter at t = 1: cell 0 moves 0.9995 cells and gives itself 0.0005 of weight
    // (offset 0), cell 1 the rest; cell 1's own path leaves the grid. No smoothing.
    MotionShader two(2, 1, 1);
    two.renderParams.shutterCentre = 1;
    two.renderParams.shutterLength = 0;
    const float fd = two.renderParams.frameDuration;
    // Dividing by the frame duration turns cells per frame into cells per second. Cell 1 gets
    // 0.9995 + 4.0005 = 5 cells per frame and lands at x = 6, outside the grid.
    two.setVelocity(Vector(0.9995f / fd, 0, 0), Vector((5.0f - 0.9995f) / fd, 0, 0));
    EXPECT_FALSE(two.calcMotionBlurGrid(1));
    const float moved = 0.9995f / fd * fd;
    // Dividing by the tiny weight of 0.0005 would give cell 0 an offset of -0.9995; a weight this
    // small has to leave zero instead. Cell 1 holds 0.9995 of weight and is normalised to the full
    // offset.
    EXPECT_EQ(two.offset(0, 0, 0).r, 0.0f);
    EXPECT_NEAR(two.offset(1, 0, 0).r, -moved, 1e-6f);
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TEST(MotionBlurGrid, CancelsReleaseTheGridWithoutEndingTheProgress) {
  const int64_t live = lumostub::liveBlocks();
  for (int pass : {1, 2, 4}) {
    MotionShader shader(6, 5, 4);
    shader.renderParams.mbsmooth = 2;
    shader.setVelocity(Vector(3, 1, 0));
    shader.cancelAtText = "Calculating motion blur, pass " + std::to_string(pass);
    // True means cancelled. The grid's values are gone and its bounds are back at their empty
    // state, while the end of the progress is not reported.
    EXPECT_TRUE(shader.calcMotionBlurGrid(1)) << pass;
    EXPECT_FALSE(shader.velocityGrid.isPresent());
    EXPECT_EQ(shader.velocityGrid.holder->values.items, nullptr);
    EXPECT_EQ(shader.velocityGrid.min.r, FLT_MAX);
    EXPECT_EQ(shader.velocityGrid.max.b, -FLT_MAX);
    EXPECT_EQ(shader.endProgressCalls.load(), 0) << pass;
    shader.velocityGrid.release();
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TEST(MotionBlurGrid, AllocationFailuresEndTheProgressAndLeaveNothing) {
  const int64_t live = lumostub::liveBlocks();
  {
    MotionShader shader(5, 4, 3);
    lumostub::failNthAllocation(1);  // the weights
    // A failed allocation returns false just as a finished run does, so only the absent grid tells
    // them apart. The progress count keeps rising because one shader serves all three failures.
    EXPECT_FALSE(shader.calcMotionBlurGrid(1));
    lumostub::resetAllocationHooks();
    EXPECT_EQ(shader.endProgressCalls.load(), 1);
    EXPECT_FALSE(shader.velocityGrid.isPresent());

    lumostub::failNthAllocation(2);  // the grid's colours
    EXPECT_FALSE(shader.calcMotionBlurGrid(1));
    lumostub::resetAllocationHooks();
    EXPECT_EQ(shader.endProgressCalls.load(), 2);
    EXPECT_FALSE(shader.velocityGrid.isPresent());

    shader.renderParams.mbsmooth = 1 << 28;  // a kernel that cannot be had
    // Radius 2^28 needs 2^29 + 1 floats, about 2 GiB, while the buffers for 60 cells stay far
    // below this 16 MiB limit, so the kernel is what fails.
    lumostub::failAllocationsFrom(size_t(1) << 24);
    EXPECT_FALSE(shader.calcMotionBlurGrid(1));
    lumostub::resetAllocationHooks();
    EXPECT_EQ(shader.endProgressCalls.load(), 3);
    EXPECT_FALSE(shader.velocityGrid.isPresent());
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TEST(MotionBlurGrid, HugeAndNonFiniteVelocitiesFinishWithFiniteOffsets) {
  // 1e30 squared overflows a float, so the length is infinite and the step falls to its floor of
  // 1e-6. At 1e7 a half-frame path crosses about 236,000 cells; walking all of it for 4096 cells
  // would take nearly a billion points, so finishing depends on skipping those outside.
  for (float speed : {1e30f, INFINITY, NAN, 1e7f}) {
    MotionShader shader(16, 16, 16);
    shader.renderParams.mbsmooth = 3;
    shader.setVelocity(Vector(speed, speed, 0), Vector(1, 0, 0));
    EXPECT_FALSE(shader.calcMotionBlurGrid(1));
    for (int i = 0; i < 16 * 16 * 16; ++i) {
      const Color& o = shader.velocityGrid.holder->values.items[i];
      EXPECT_TRUE(std::isfinite(o.r) && std::isfinite(o.g) && std::isfinite(o.b)) << speed;
    }
  }
}
