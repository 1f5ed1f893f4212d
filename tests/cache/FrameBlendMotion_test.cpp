// The motion-following grid methods of frame blending: the velocity method on a moving edge
// with its source buffers reused across weights and rebuilt when asked or missing, and precise
// tracing (linear fallback, one-sided cells, blended velocity, the smoke-carried mix, the trace
// length from the advection origin, the colour fallback without traced smoke).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FrameBlendFixtures.h"
#include "SolAlloc.h"
#include "SolvaneFrameDataFixtures.h"

using blendtest::at;
using blendtest::fill;
using blendtest::fillConst;
using blendtest::setGrid;

namespace {

const int kN = 40;

float edge(float centre, float x) { return 0.5f + 0.5f * std::tanh((x - centre) / 3.0f); }

// An edge at x = 12 in A moving +4 cells per frame: at x = 16 in B. Each value of the edge
// occurs once, so the source of every cell is unambiguous.
void movingEdge(SolvaneFrameData& A, SolvaneFrameData& B) {
  setGrid(A, kN, 1, 1);
  setGrid(B, kN, 1, 1);
  fill(A, 2, [](int x, int, int) { return edge(12.0f, float(x)); });
  fill(B, 2, [](int x, int, int) { return edge(16.0f, float(x)); });
  fillConst(A, 4, 4.0f);
  fillConst(A, 5, 0.0f);
  fillConst(A, 6, 0.0f);
}

std::vector<float> copyBuffer(const float* b, int64_t cells) {
  return std::vector<float>(b, b + 3 * cells);
}

TEST(FrameBlendVelocity, AMovingEdgeMovesTowardBWithTheWeight) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  movingEdge(A, B);
  blendtest::Buffers buffers;
  for (float w : {0.25f, 0.5f, 0.75f}) {
    blendtest::Target targetC;
    SolvaneFrameData& C = *targetC.f;
    FrameLoadResult r;
    blendFrames(&r, &A, &B, &C, w, 1, w == 0.25f, buffers.b);
    ASSERT_EQ(r.code, 6) << r.message.text();
    // Where the edge is steep, each cell's source is 4 cells back, so C shows A moved 4 x w.
    for (int x = 11; x <= 17; ++x) {
      EXPECT_NEAR(buffers.b[2][3 * x], float(x) - 4.0f, 0.15f) << x;
      EXPECT_NEAR(at(C, 2, x, 0, 0), edge(12.0f + 4.0f * w, float(x)), 0.03f) << w << " " << x;
    }
  }
  // Linear blending mixes two edges instead, which the moved edge is not.
  blendtest::Target targetL;
  SolvaneFrameData& L = *targetL.f;
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &L, 0.25f, 0, true, nullptr);
  float worst = 0.0f;
  for (int x = 11; x <= 17; ++x) worst = std::fmax(worst, std::fabs(at(L, 2, x, 0, 0) - edge(13.0f, float(x))));
  EXPECT_GT(worst, 0.05f);
}

TEST(FrameBlendVelocity, BuffersAreReusedAcrossWeightsAndRebuiltWhenAskedOrMissing) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  movingEdge(A, B);
  blendtest::Buffers buffers;
  blendtest::Target targetC1;
  SolvaneFrameData& C1 = *targetC1.f;
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C1, 0.25f, 1, true, buffers.b);
  ASSERT_EQ(r.code, 6);
  EXPECT_TRUE(blendBuffersReusable(1, r));
  for (int c = 0; c < kBlendBufferCount; ++c)
    EXPECT_EQ(buffers.b[c] != nullptr, c == 2) << "velocity is stored in A only: " << c;
  float* const kept = buffers.b[2];
  const std::vector<float> sources = copyBuffer(kept, kN);

  // Another weight of the same two frames: the same buffer, untouched.
  blendtest::Target targetC2;
  SolvaneFrameData& C2 = *targetC2.f;
  blendFrames(&r, &A, &B, &C2, 0.75f, 1, false, buffers.b);
  ASSERT_EQ(r.code, 6);
  EXPECT_EQ(buffers.b[2], kept);
  EXPECT_EQ(copyBuffer(buffers.b[2], kN), sources);

  // Stale contents are replaced when a rebuild is asked for.
  for (int i = 0; i < 3 * kN; ++i) buffers.b[2][i] = 1000.0f;
  blendtest::Target targetC3;
  SolvaneFrameData& C3 = *targetC3.f;
  blendFrames(&r, &A, &B, &C3, 0.75f, 1, true, buffers.b);
  EXPECT_EQ(copyBuffer(buffers.b[2], kN), sources);
  EXPECT_EQ(blendtest::at(C3, 2, 15, 0, 0), blendtest::at(C2, 2, 15, 0, 0));

  // After a linear blend the loader frees the buffers; a velocity blend that is not told to
  // rebuild still makes every missing one instead of reading nothing.
  blendtest::Target targetC4;
  SolvaneFrameData& C4 = *targetC4.f;
  blendFrames(&r, &A, &B, &C4, 0.5f, 0, false, buffers.b);
  EXPECT_FALSE(blendBuffersReusable(0, r));
  for (float*& b : buffers.b) {
    delete[] b;
    b = nullptr;
  }
  blendtest::Target targetC5;
  SolvaneFrameData& C5 = *targetC5.f;
  blendFrames(&r, &A, &B, &C5, 0.75f, 1, false, buffers.b);
  ASSERT_EQ(r.code, 6);
  ASSERT_NE(buffers.b[2], nullptr);
  EXPECT_EQ(copyBuffer(buffers.b[2], kN), sources);
  for (int x = 0; x < kN; ++x) EXPECT_EQ(at(C5, 2, x, 0, 0), at(C2, 2, x, 0, 0)) << x;
}

TEST(FrameBlendVelocity, StillContentStaysWhereItIs) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 6, 5, 4);
  setGrid(B, 6, 5, 4);
  auto v = [](int x, int y, int z) { return float(x * x) + 2.0f * float(y) + float(z); };
  fill(A, 1, v);
  fill(B, 1, v);
  for (int c = 4; c <= 6; ++c) fillConst(A, c, 0.0f);
  blendtest::Buffers buffers;
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 1, true, buffers.b);
  ASSERT_EQ(r.code, 6);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_FLOAT_EQ(at(C, 1, x, y, z), v(x, y, z)) << x << y << z;
}

// ---- precise tracing ----

const int kP = 32;

// Uniform fields: A smoke 2, colour 0.2, fuel x; B smoke 4, colour 0.6, fuel x; velocity v.
void tracedPair(SolvaneFrameData& A, SolvaneFrameData& B, float v) {
  setGrid(A, kP, 4, 4);
  setGrid(B, kP, 4, 4);
  fillConst(A, 2, 2.0f);
  fillConst(B, 2, 4.0f);
  fillConst(A, 7, 0.2f);
  fillConst(B, 7, 0.6f);
  fill(A, 10, [](int x, int, int) { return float(x); });
  fill(B, 10, [](int x, int, int) { return float(x); });
  fillConst(A, 4, v);
  fillConst(B, 4, v);
  for (int c = 5; c <= 6; ++c) {
    fillConst(A, c, 0.0f);
    fillConst(B, c, 0.0f);
  }
}

TEST(FramePreciseTracing, TracedCellMixesSmokeCarriedValues) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  tracedPair(A, B, 4.0f);
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 2, true, nullptr);
  ASSERT_EQ(r.code, 6);
  // W = 0.5: h = 0.75, l = 0.25; d = 4, A read at x - 2, B at x + 2.
  const int x = 16;
  EXPECT_FLOAT_EQ(at(C, 2, x, 1, 1), 0.75f * 2.0f + 0.25f * 4.0f);
  EXPECT_FLOAT_EQ(at(C, 7, x, 1, 1), (0.2f * 1.5f + 0.6f * 1.0f) / 2.5f);
  EXPECT_FLOAT_EQ(at(C, 10, x, 1, 1), 0.75f * float(x - 2) + 0.25f * float(x + 2));
  EXPECT_FLOAT_EQ(at(C, 4, x, 1, 1), 4.0f);
}

TEST(FramePreciseTracing, VelocityAtHalfWeightIsAQuarterOfBAndThreeQuartersOfA) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  tracedPair(A, B, 4.0f);
  fillConst(B, 4, 8.0f);
  fillConst(B, 5, 2.0f);
  fillConst(A, 6, -1.0f);
  fillConst(A, 3, 0.0f);
  fillConst(B, 3, 0.0f);
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 2, true, nullptr);
  ASSERT_EQ(r.code, 6);
  const float u[3] = {0.25f * 8.0f + 0.75f * 4.0f, 0.25f * 2.0f, 0.75f * -1.0f};
  EXPECT_FLOAT_EQ(at(C, 4, 16, 1, 1), u[0]);
  EXPECT_FLOAT_EQ(at(C, 5, 16, 1, 1), u[1]);
  EXPECT_FLOAT_EQ(at(C, 6, 16, 1, 1), u[2]);
  EXPECT_FLOAT_EQ(at(C, 3, 16, 1, 1), std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));
}

TEST(FramePreciseTracing, SlowCellsBlendLinearly) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  tracedPair(A, B, 0.49f);  // |d|^2 below 0.25 in both frames
  FrameLoadResult r;
  const float W = 0.3f;
  blendFrames(&r, &A, &B, &C, W, 2, true, nullptr);
  ASSERT_EQ(r.code, 6);
  EXPECT_FLOAT_EQ(at(C, 2, 16, 1, 1), W * 4.0f + (1 - W) * 2.0f);
  EXPECT_FLOAT_EQ(at(C, 7, 16, 1, 1), W * 0.6f + (1 - W) * 0.2f);
  EXPECT_FLOAT_EQ(at(C, 4, 16, 1, 1), W * 0.49f + (1 - W) * 0.49f);
}

TEST(FramePreciseTracing, CellsThatOnlyBCoversTakeBsValueUnweighted) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  tracedPair(A, B, 4.0f);
  blendtest::setOrigin(A, -8.0f, 0.0f, 0.0f);  // A's cell 0 is B's (and C's) cell 8
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.25f, 2, true, nullptr);
  ASSERT_EQ(r.code, 6);
  ASSERT_EQ(C.resolution[0], kP + 8);
  EXPECT_FLOAT_EQ(at(C, 2, 3, 1, 1), 4.0f);
  EXPECT_FLOAT_EQ(at(C, 10, 3, 1, 1), 3.0f);
  EXPECT_FLOAT_EQ(at(C, 2, kP + 4, 1, 1), 2.0f) << "A only";
}

TEST(FramePreciseTracing, AdvectionOriginSetsTheTraceLength) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  tracedPair(A, B, 4.0f);
  // B's content at cell (16, y, z) came from x = 8: 8 cells travelled, twice |dA| + |dB| / 2.
  fillConst(B, 15, 8.0f / kP);
  fill(B, 16, [](int, int y, int) { return (float(y) + 0.5f) / 4.0f; });
  fill(B, 17, [](int, int, int z) { return (float(z) + 0.5f) / 4.0f; });
  for (int c = 15; c <= 17; ++c) fillConst(A, c, 0.0f);
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 2, true, nullptr);
  ASSERT_EQ(r.code, 6);
  EXPECT_EQ(log.count("Advection Origin"), 0);
  // d = 4 x (2 x 8 / 8) = 8: A read at x - 4, B at x + 4.
  EXPECT_FLOAT_EQ(at(C, 10, 16, 1, 1), 0.75f * 12.0f + 0.25f * 20.0f);
}

TEST(FramePreciseTracing, ColourWithoutTracedSmokeFallsBackToTheLinearColour) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  tracedPair(A, B, 4.0f);
  // Smoke only at the cell itself: the traced samples two cells away find none.
  fill(A, 2, [](int x, int, int) { return x == 16 ? 1.0f : 0.0f; });
  fillConst(B, 2, 0.0f);
  FrameLoadResult r;
  const float W = 0.5f;
  blendFrames(&r, &A, &B, &C, W, 2, true, nullptr);
  ASSERT_EQ(r.code, 6);
  EXPECT_EQ(at(C, 2, 16, 1, 1), 0.0f);
  EXPECT_FLOAT_EQ(at(C, 7, 16, 1, 1), (1 - W) * 0.2f + W * 0.6f);
  // No smoke in either frame at a cell: linear fallback for every channel.
  EXPECT_FLOAT_EQ(at(C, 10, 5, 1, 1), 5.0f);
  EXPECT_FLOAT_EQ(at(C, 7, 5, 1, 1), (1 - W) * 0.2f + W * 0.6f);
}

TEST(FramePreciseTracing, NonFiniteVelocityBlendsTheCellLinearly) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  tracedPair(A, B, 4.0f);
  A.channels[4].holder->values.items[16 + kP * (1 + 4 * 1)] = NAN;
  B.channels[4].holder->values.items[17 + kP * (1 + 4 * 1)] = INFINITY;
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 2, true, nullptr);
  ASSERT_EQ(r.code, 6);
  EXPECT_FLOAT_EQ(at(C, 10, 16, 1, 1), 16.0f);
  EXPECT_FLOAT_EQ(at(C, 10, 17, 1, 1), 17.0f);
}

}  // namespace
