// Frame blending: mode split, alignment into the union grid, the linear method with
// smoke-weighted colour, the header values of the blended frame, refused transforms and
// oversized unions, and the fallbacks of the velocity methods.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FrameBlendFixtures.h"
#include "SolvaneFrameDataFixtures.h"

using blendtest::at;
using blendtest::fill;
using blendtest::fillConst;
using blendtest::setGrid;

namespace {

// The tests build small frames A and B with known cells, let blendFrames write C, and compare
// cells, header fields, result code and log with values worked out from the weight w, which goes
// to B while A gets 1 - w. The low byte of the mode picks the grid method and the next byte the
// treatment of the particle systems. Code 6 is a full success, 3 and 5 are finished blends with a
// particle warning or a fallback to the linear method, and 2 is a refusal or failure that leaves C
// unregistered.
float ramp(int x, int y, int z) { return float(x) + 10.0f * float(y) + 100.0f * float(z); }

TEST(FrameBlend, LinearQuarterMixesThreeQuartersOfAWithAQuarterOfB) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 4, 3, 2);
  setGrid(B, 4, 3, 2);
  fill(A, 1, ramp);
  // B runs against A so that swapped weights show. Cell (3, 2, 1) holds 123 in A and 877 in B: the
  // right blend is 0.75 x 123 + 0.25 x 877 = 311.5, the swapped one 688.5.
  fill(B, 1, [](int x, int y, int z) { return 1000.0f - ramp(x, y, z); });
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.25f, 0, true, nullptr);
  ASSERT_EQ(r.code, 6) << r.message.text();
  EXPECT_STREQ(r.message.text(), "\n") << "the particle step appends a line feed";
  ASSERT_EQ(C.resolution[0], 4);
  ASSERT_EQ(C.resolution[1], 3);
  ASSERT_EQ(C.resolution[2], 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_FLOAT_EQ(at(C, 1, x, y, z), 0.75f * ramp(x, y, z) + 0.25f * (1000.0f - ramp(x, y, z)));
  EXPECT_EQ(C.refCount, 1);
  FrameDataArray* registry = getFrameRegistry();
  ASSERT_EQ(registry->count, 1);
  EXPECT_EQ(registry->items[0], &C) << "registered as a new frame";
  EXPECT_EQ(C.packedGridDataSzInts, 1);
  ASSERT_NE(C.packedGridData, nullptr);
}

TEST(FrameBlend, AnOffsetOfThreeCellsGivesAGridThreeCellsWiderWithOneSidedCells) {
  frametest::LogCapture log;
  // A's cell origin lies 3 cells along X in B's grid: A's cell 0 is B's cell 3.
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 5, 2, 2);
  setGrid(B, 5, 2, 2);
  blendtest::setOrigin(A, -3.0f, 0.0f, 0.0f);
  fillConst(A, 2, 8.0f);
  fillConst(B, 2, 4.0f);
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 0, true, nullptr);
  ASSERT_EQ(r.code, 6) << r.message.text();
  EXPECT_EQ(C.resolution[0], 8);
  EXPECT_EQ(C.resolution[1], 2);
  EXPECT_EQ(C.resolution[2], 2);
  // C's cell n lies on A's cell n + offsetA = n - 3: C's origin is A's shifted by 3 cells.
  EXPECT_FLOAT_EQ(C.transform[9], -3.0f + 3.0f);
  for (int x = 0; x < 8; ++x) {
    const bool inB = x < 5, inA = x >= 3;
    // A frame that does not reach a cell counts as 0 there, and the other frame's weight is not
    // raised to make up for it. Cells 0 to 2 give 2, cells 3 and 4 give 6, and cells 5 to 7 give
    // 4.
    const float expect = (inA ? 0.5f * 8.0f : 0.0f) + (inB ? 0.5f * 4.0f : 0.0f);
    EXPECT_FLOAT_EQ(at(C, 2, x, 1, 1), expect) << x;
  }
}

TEST(FrameBlend, AlignmentPerAxisTable) {
  frametest::LogCapture log;
  struct Case {
    float originA;  // A's origin along X (B's is 0): A's cell 0 at B's cell -originA
    int resA, resB;
    // Offsets are rounded to whole cells: 1.4 becomes 1 and 1.6 becomes 2, while A's cell 0 at
    // -1.5 goes to -1, which puts B's cell 0 on C's cell 1. In the last row A covers cells 10 and
    // 11 and B cells 0 to 2, so the union also spans the gap between them.
    int resC, firstA, firstB;  // C's size; C cell of A's cell 0 and of B's cell 0
  } cases[] = {
      {0.0f, 4, 4, 4, 0, 0},   {-2.0f, 4, 4, 6, 2, 0},  {2.0f, 4, 4, 6, 0, 2},
      {-1.4f, 4, 6, 6, 1, 0},  {-1.6f, 4, 6, 6, 2, 0},  {1.5f, 3, 3, 4, 0, 1},
      {-10.0f, 2, 3, 12, 10, 0},
  };
  for (const Case& k : cases) {
    SolvaneFrameData A, B;
    blendtest::Target targetC;
    SolvaneFrameData& C = *targetC.f;
    setGrid(A, k.resA, 1, 1);
    setGrid(B, k.resB, 1, 1);
    blendtest::setOrigin(A, k.originA, 0.0f, 0.0f);
    fill(A, 1, [](int x, int, int) { return 1.0f + float(x); });
    fill(B, 1, [](int x, int, int) { return 100.0f + float(x); });
    FrameLoadResult r;
    blendFrames(&r, &A, &B, &C, 0.5f, 0, true, nullptr);
    ASSERT_EQ(r.code, 6) << k.originA;
    EXPECT_EQ(C.resolution[0], k.resC) << k.originA;
    // A's cell 0 shows 0.5 x 1 plus B's half where B covers it.
    const int b0 = k.firstA - k.firstB;
    const float expectA0 = 0.5f + (b0 >= 0 && b0 < k.resB ? 0.5f * (100.0f + float(b0)) : 0.0f);
    EXPECT_FLOAT_EQ(at(C, 1, k.firstA, 0, 0), expectA0) << k.originA;
    // C's origin differs from A's by whole cells, so A's fraction of a cell is kept: -1.4 with
    // firstA 1 gives -0.4. The rounding error of the alignment thus falls on B and not on A.
    EXPECT_FLOAT_EQ(C.transform[9], k.originA - float(-k.firstA)) << k.originA;
  }
}

TEST(FrameBlend, ColourFollowsTheSmokeOfEachFrame) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 3, 1, 1);
  setGrid(B, 3, 1, 1);
  // Cell 0: smoke in A only; cell 1: smoke in both (A 1, B 3); cell 2: no smoke at all.
  const float smokeA[3] = {2.0f, 1.0f, 0.0f}, smokeB[3] = {0.0f, 3.0f, 0.0f};
  fill(A, 2, [&](int x, int, int) { return smokeA[x]; });
  fill(B, 2, [&](int x, int, int) { return smokeB[x]; });
  for (int c = 7; c <= 9; ++c) {
    fill(A, c, [c](int, int, int) { return 0.1f * float(c); });
    fill(B, c, [c](int, int, int) { return 0.5f + 0.01f * float(c); });
  }
  fillConst(A, 1, 10.0f);
  fillConst(B, 1, 20.0f);
  FrameLoadResult r;
  const float w = 0.25f;
  blendFrames(&r, &A, &B, &C, w, 0, true, nullptr);
  ASSERT_EQ(r.code, 6);
  for (int c = 7; c <= 9; ++c) {
    const float a = 0.1f * float(c), b = 0.5f + 0.01f * float(c);
    EXPECT_FLOAT_EQ(at(C, c, 0, 0, 0), a) << "no smoke in B: A's colour unchanged";
    const float sA = (1 - w) * 1.0f, sB = w * 3.0f;
    const float wB = sB / (sA + sB);
    EXPECT_FLOAT_EQ(at(C, c, 1, 0, 0), (1 - wB) * a + wB * b);
    // The sum of the smoke weights is the divisor of the colour weight, so a cell without smoke
    // needs its own case; 0 / 0 would put a NaN into the colour.
    EXPECT_EQ(at(C, c, 2, 0, 0), 0.0f) << "no smoke in either: both weights 0";
  }
  EXPECT_FLOAT_EQ(at(C, 1, 2, 0, 0), 12.5f) << "other channels are not smoke-weighted";
}

// Smoke weighting depends on C having a smoke channel, not on one of the inputs having it.
// Weighting by A's smoke alone would give A's colour 0.2, so the expected 0.4 shows that the plain
// mean was taken.
TEST(FrameBlend, WithoutSmokeInCColourBlendsLinearly) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 2, 1, 1);
  setGrid(B, 2, 1, 1);
  fillConst(A, 2, 1.0f);  // smoke only in A: not blended, so C has none
  fillConst(A, 8, 0.2f);
  fillConst(B, 8, 0.6f);
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 0, true, nullptr);
  ASSERT_EQ(r.code, 6);
  EXPECT_FALSE(C.channels[2].isPresent());
  EXPECT_FLOAT_EQ(at(C, 8, 1, 0, 0), 0.4f);
}

// A channel stored in one frame has no partner to blend with. It is left out of C altogether
// instead of being faded towards 0.
TEST(FrameBlend, OnlyChannelsThatBothFramesStoreAreBlended) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 2, 2, 2);
  setGrid(B, 2, 2, 2);
  fillConst(A, 1, 1.0f);
  fillConst(B, 1, 3.0f);
  fillConst(A, 10, 5.0f);  // fuel only in A
  fillConst(B, 23, 5.0f);  // TexU only in B
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 0, true, nullptr);
  ASSERT_EQ(r.code, 6);
  EXPECT_TRUE(C.channels[1].isPresent());
  EXPECT_FALSE(C.channels[10].isPresent());
  EXPECT_FALSE(C.channels[23].isPresent());
  EXPECT_EQ(C.channelMask, A.channelMask & B.channelMask);
}

TEST(FrameBlend, HeaderValuesOfTheBlendedFrame) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 1, 1, 1);
  setGrid(B, 1, 1, 1);
  A.frameNumber = 11;
  B.frameNumber = 13;
  A.writeMode = 3;
  B.writeMode = 7;
  A.timeScale = 0.04f;
  B.timeScale = 0.5f;
  A.channelMask = 0x16;
  // The masks share bits 2 and 4, hence 0x14 in C; bit 1 is set only in A and bit 3 only in B.
  B.channelMask = 0x1C;
  A.simRecord.set<double>(SimRecord::TimeAt, 2.0);
  B.simRecord.set<double>(SimRecord::TimeAt, 4.0);
  A.simRecord.set<double>(SimRecord::SecondValueAt, 10.0);
  B.simRecord.set<double>(SimRecord::SecondValueAt, 30.0);
  A.simRecord.set<double>(SimRecord::BlendValueAt, -1.0);
  B.simRecord.set<double>(SimRecord::BlendValueAt, 3.0);
  // This value is taken from A as it stands. A weighted mean of 5 and 9 would be 6.
  A.simRecord.set<int32_t>(SimRecord::OrderAt, 5);
  B.simRecord.set<int32_t>(SimRecord::OrderAt, 9);
  A.flags = FrameFlagMaskSign | FrameFlagComplete;
  B.flags = FrameFlagComplete | FrameFlagHeaderOnly;
  // Each bound is mixed on its own: 0.25 x 4 = 1 and 0.25 x 8 = 2 for the lower corner, 0.75 x 4 +
  // 0.25 x 8 = 5 for the upper one.
  const float boundsA[6] = {0, 0, 0, 4, 4, 4}, boundsB[6] = {4, 8, 0, 8, 8, 8};
  std::memcpy(A.particleBounds, boundsA, sizeof boundsA);
  std::memcpy(B.particleBounds, boundsB, sizeof boundsB);
  // An empty description in A lets B's through; when both are set, A's wins, as the next test
  // checks.
  A.description = "";
  B.description = "from B";
  A.path = "/c/fire_0011.kel";
  B.path = "/c/fire_0013.kel";
  A.fileTime = 1001;
  B.fileTime = 3001;
  // Set before the blend because C's own private flag must survive it. A's FrameFlagMaskSign, in
  // contrast, is not carried over to C.
  C.flags = FrameFlagPrivate;

  FrameLoadResult r;
  const float w = 0.25f;
  blendFrames(&r, &A, &B, &C, w, 0x203, true, nullptr);
  ASSERT_EQ(r.code, 6) << r.message.text();
  EXPECT_STREQ(r.message.text(), "") << "mode 0x203 runs no particle step";
  EXPECT_EQ(C.frameNumber, 11) << "integer part of 0.75 x 11 + 0.25 x 13 = 11.5";
  EXPECT_EQ(C.writeMode, 3);
  EXPECT_EQ(C.timeScale, w * 0.04f) << "w times A's value, not a weighted mean";
  EXPECT_EQ(C.channelMask, 0x14);
  EXPECT_DOUBLE_EQ(C.simRecord.get<double>(SimRecord::TimeAt), 2.5);
  EXPECT_DOUBLE_EQ(C.simRecord.get<double>(SimRecord::SecondValueAt), 15.0);
  EXPECT_DOUBLE_EQ(C.simRecord.get<double>(SimRecord::BlendValueAt), 0.0);
  EXPECT_EQ(C.simRecord.get<int32_t>(SimRecord::OrderAt), 5);
  EXPECT_EQ(C.flags, FrameFlagPrivate | FrameFlagHeaderOnly | FrameFlagComplete);
  const float expectBounds[6] = {1, 2, 0, 5, 5, 5};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(C.particleBounds[i], expectBounds[i]) << i;
  EXPECT_STREQ(C.description.text(), "from B");
  EXPECT_STREQ(C.path.text(), "blend 0.25 of /c/fire_0011.kel + /c/fire_0013.kel");
  EXPECT_EQ(C.fileTime, 500u + 1500u);
  for (int c = 0; c < 26; ++c) EXPECT_FALSE(C.channels[c].isPresent()) << "header-only blend";
}

TEST(FrameBlend, HeaderEdgeValues) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 1, 1, 1);
  setGrid(B, 1, 1, 1);
  A.frameNumber = 10;
  B.frameNumber = 11;
  A.fileTime = 3;  // odd times are halved before the sum: 1 + 1, not 3
  B.fileTime = 3;
  A.description = "from A";
  B.description = "from B";
  const float boundsB[6] = {4, 8, 0, 8, 8, 8};
  std::memcpy(B.particleBounds, boundsB, sizeof boundsB);  // A's stay empty
  A.path = "a";
  B.path = "b";
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.999f, 0x203, true, nullptr);
  ASSERT_EQ(r.code, 6);
  EXPECT_EQ(C.frameNumber, 10) << "10.999 truncates";
  EXPECT_EQ(C.fileTime, 2u);
  EXPECT_STREQ(C.description.text(), "from A");
  // The weight is printed with two decimals, so 0.999 reads as 1.00 although the blend itself uses
  // the exact value.
  EXPECT_STREQ(C.path.text(), "blend 1.00 of a + b");
  for (int i = 0; i < 3; ++i) {
    // One empty box makes C's box empty, written with the minimum at 1e20 above the maximum at
    // -1e20. Mixing such limits by weight would give huge numbers instead: 0.001 x 1e20 is 1e17.
    EXPECT_EQ(C.particleBounds[i], 1e20f);
    EXPECT_EQ(C.particleBounds[3 + i], -1e20f);
  }
}

TEST(FrameBlend, DifferentScaleGivesCodeTwoAndLeavesCUnregistered) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 2, 2, 2);
  setGrid(B, 2, 2, 2);
  fillConst(A, 1, 1.0f);
  fillConst(B, 1, 1.0f);
  B.transform[0] = 2.0f;  // B's cells are half as wide along X
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 0, true, nullptr);
  EXPECT_EQ(r.code, 2);
  EXPECT_STREQ(r.message.text(), "Blending frames with different scale");
  EXPECT_EQ(C.refCount, 0);
  EXPECT_FALSE(C.channels[1].isPresent());

  // A rotation of both frames alike passes; a small difference under the tolerance too.
  SolvaneFrameData A2, B2;
  blendtest::Target targetC2;
  SolvaneFrameData& C2 = *targetC2.f;
  setGrid(A2, 2, 2, 2);
  setGrid(B2, 2, 2, 2);
  // A quarter turn about Z. The check concerns the axes of the two frames relative to each other,
  // so a turn that both share does not count as a difference.
  const float rot[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  std::memcpy(A2.transform, rot, sizeof rot);
  std::memcpy(B2.transform, rot, sizeof rot);
  B2.transform[8] = 1.0005f;
  // r still holds code 2 from the refused blend, so a 6 here also shows that each call sets the
  // result anew.
  blendFrames(&r, &A2, &B2, &C2, 0.5f, 0, true, nullptr);
  EXPECT_EQ(r.code, 6) << r.message.text();
}

TEST(FrameBlend, RefusedTransformsAndOversizedUnionsGiveCodeTwo) {
  frametest::LogCapture log;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    int index;     // transform entry of B to change (-1: none)
    float value;
    float originA; // A's origin along X
    const char* message;
  } cases[] = {
      {"NaN axis", 0, nan, 0.0f, "Blending frames with an invalid transform or grid offset"},
      {"infinite axis", 4, inf, 0.0f, "Blending frames with an invalid transform or grid offset"},
      {"singular axes", 8, 0.0f, 0.0f, "Blending frames with an invalid transform or grid offset"},
      {"NaN origin", 10, nan, 0.0f, "Blending frames with an invalid transform or grid offset"},
      {"offset past int range", 9, 3e9f, 0.0f, "Blending frames with an invalid transform or grid offset"},
      {"far apart", -1, 0.0f, -5e6f, "Blending frames whose grids lie too far apart"},
      {"far apart on every axis", 11, 2e4f, -2e4f, "Blending frames whose grids lie too far apart"},
  };
  for (const Case& k : cases) {
    SolvaneFrameData A, B;
    blendtest::Target targetC;
    SolvaneFrameData& C = *targetC.f;
    setGrid(A, 8, 8, 8);
    setGrid(B, 8, 8, 8);
    fillConst(A, 1, 1.0f);
    fillConst(B, 1, 1.0f);
    if (k.index >= 0) B.transform[k.index] = k.value;
    A.transform[9] = k.originA;
    // This row moves B along Z and A along X and Y, which separates the grids on all three axes.
    if (k.index == 11) A.transform[10] = k.originA;
    FrameLoadResult r;
    blendFrames(&r, &A, &B, &C, 0.5f, 0, true, nullptr);
    EXPECT_EQ(r.code, 2) << k.what;
    EXPECT_STREQ(r.message.text(), k.message) << k.what;
    EXPECT_EQ(C.refCount, 0) << k.what;
    EXPECT_FALSE(C.channels[1].isPresent()) << k.what;
  }
  // A singular A as well, and a weight that is not a number.
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 2, 2, 2);
  setGrid(B, 2, 2, 2);
  A.transform[0] = 0.0f;
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 0, true, nullptr);
  EXPECT_EQ(r.code, 2);
  // A is made regular again, so that the weight is the one bad input left.
  A.transform[0] = 1.0f;
  blendFrames(&r, &A, &B, &C, nan, 0, true, nullptr);
  EXPECT_EQ(r.code, 2);
}

TEST(FrameBlend, AGridThatCannotBeAllocatedGivesCodeTwoAndNamesItsChannel) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target target;
  SolvaneFrameData& C = *target.f;
  setGrid(A, 64, 64, 64);  // 1 MiB per channel
  setGrid(B, 64, 64, 64);
  for (int c : {2, 10}) {
    fillConst(A, c, 1.0f);
    fillConst(B, c, 2.0f);
  }
  FrameLoadResult r;
  // The limit is set after A and B are filled, because their own channels are 1 MiB each and would
  // fail as well. Small blocks still succeed, so the blend gets as far as its first grid, channel
  // 2, and names that one.
  lumostub::failAllocationsFrom(512 * 1024);
  blendFrames(&r, &A, &B, &C, 0.5f, 0, true, nullptr);
  // Lifted directly after the blend, so that later tests can get their large grids.
  lumostub::resetAllocationHooks();
  EXPECT_EQ(r.code, 2);
  EXPECT_STREQ(r.message.text(), "Out of memory during frame blending - could not allocate grid channel 2");
  EXPECT_EQ(C.refCount, 0);
  EXPECT_EQ(getFrameRegistry()->count, 0);
}

TEST(FrameBlend, AUnionWithinTheLimitIsBlended) {
  frametest::LogCapture log;
  // Offset by the grid size on every axis: twice as long per axis, 8 times the cells.
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 64, 64, 64);
  setGrid(B, 64, 64, 64);
  fillConst(A, 1, 2.0f);
  fillConst(B, 1, 4.0f);
  // A starts at C's cell 64 on each axis, where B ends, so no cell is covered by both. The union
  // has 128 x 128 x 128 = 2097152 cells.
  blendtest::setOrigin(A, -64.0f, -64.0f, -64.0f);
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 0, true, nullptr);
  ASSERT_EQ(r.code, 6) << r.message.text();
  EXPECT_EQ(C.resolution[0], 128);
  EXPECT_FLOAT_EQ(at(C, 1, 0, 0, 0), 2.0f);
  EXPECT_FLOAT_EQ(at(C, 1, 127, 127, 127), 1.0f);
  // This corner lies in neither frame: X is past B, and Y and Z come before A. Nothing is blended
  // into it, so it has to read 0 and not whatever the new block contained.
  EXPECT_EQ(at(C, 1, 127, 0, 0), 0.0f);
}

TEST(FrameBlend, VelocityMethodsWithoutVelocityFallBackToLinearWithCodeFive) {
  for (int mode : {1, 2, 0x101}) {
    frametest::LogCapture log;
    SolvaneFrameData A, B;
    blendtest::Target targetC;
    SolvaneFrameData& C = *targetC.f;
    setGrid(A, 3, 2, 1);
    setGrid(B, 3, 2, 1);
    fill(A, 1, ramp);
    fillConst(B, 1, 50.0f);
    fillConst(A, 4, 1.0f);  // X only: the velocity is incomplete
    fillConst(B, 4, 1.0f);
    blendtest::Buffers buffers;
    FrameLoadResult r;
    blendFrames(&r, &A, &B, &C, 0.5f, mode, true, buffers.b);
    EXPECT_EQ(r.code, 5) << mode;
    EXPECT_EQ(log.count("Frame Blending - could not expand the Grid Velocity channel, falling back to Interpolation!\n"), 1);
    // The fallback gives the same cells as method 0: at x = 2 the ramp is 12, so the blend is 6 +
    // 25 = 31.
    for (int x = 0; x < 3; ++x) EXPECT_FLOAT_EQ(at(C, 1, x, 1, 0), 0.5f * ramp(x, 1, 0) + 25.0f) << mode;
    for (float* b : buffers.b) EXPECT_EQ(b, nullptr) << "the linear fallback makes no buffers";
    // The mode asks for velocity buffers but none were made, so reuse must be decided by the
    // result code as well as by the mode.
    EXPECT_FALSE(blendBuffersReusable(mode, r));
    EXPECT_EQ(C.refCount, 1);
  }
}

TEST(FrameBlend, PreciseTracingWithoutAdvectionOriginWarnsAndGoesOn) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 2, 2, 2);
  setGrid(B, 2, 2, 2);
  for (int c = 4; c <= 6; ++c) {
    fillConst(A, c, 0.0f);
    fillConst(B, c, 0.0f);
  }
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.5f, 2, true, nullptr);
  // The log line is the sole sign of the reduced quality. The code stays 6, unlike the fallback to
  // the linear method, which gives 5.
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(log.count("Frame Blending - could not expand the Grid Advection Origin channel, blend quality may suffer!\n"), 1);
}

// One particle system named name: positions, and IDs unless ids is empty.
void addSystem(SolvaneFrameData& f, const char* name, const std::vector<float>& pos,
               const std::vector<int64_t>& ids) {
  const int i = f.particleSystems.count;
  ASSERT_TRUE(f.setPartSysCount(i + 1));
  // The reference is taken after the count has grown, as growing the array may move its items.
  SolvaneFramePartSys& s = f.particleSystems.items[i];
  s.name = name;
  s.count = int32_t(pos.size() / 3);
  ASSERT_TRUE(s.setRawChannel(0, pos.data(), int64_t(pos.size() * sizeof(float))));
  s.channelMask |= 1;
  // A system without IDs keeps bit 10 of its mask clear; ParticleStepCodesAndMessages uses such a
  // system to provoke the warning.
  if (ids.empty()) return;
  ASSERT_TRUE(s.setRawChannel(10, ids.data(), int64_t(ids.size() * sizeof(int64_t))));
  s.channelMask |= 1 << 10;
}

TEST(FrameBlend, ParticlesMoveIntoTheUnionGridByTheirOffsets) {
  frametest::LogCapture log;
  SolvaneFrameData A, B;
  blendtest::Target targetC;
  SolvaneFrameData& C = *targetC.f;
  setGrid(A, 4, 2, 2);
  setGrid(B, 8, 2, 2);
  blendtest::setOrigin(A, -3.0f, 0.0f, 0.0f);  // A's cell 1 is C's cell 4
  addSystem(A, "Foam", {1.0f, 0.5f, 0.5f}, {7});
  addSystem(B, "Foam", {6.0f, 1.5f, 0.5f}, {7});
  FrameLoadResult r;
  blendFrames(&r, &A, &B, &C, 0.25f, 0x002, true, nullptr);  // particle method 0
  ASSERT_EQ(r.code, 5) << "no velocity: the grids fall back, the particles blend";
  EXPECT_STREQ(r.message.text(), "\n");
  ASSERT_EQ(C.particleSystems.count, 1);
  SolvaneFramePartSys& s = C.particleSystems.items[0];
  ASSERT_EQ(s.getCount(), 1);
  float p[3];
  ASSERT_EQ(s.getValue(0, 0, p), 1);
  // A's particle is first moved by 3 cells into C's grid, then mixed: 0.75 x 4 + 0.25 x 6 = 4.5.
  // Mixing before the move would leave it at 2.25. B's cell 0 is C's cell 0, so B's particle keeps
  // its position.
  EXPECT_FLOAT_EQ(p[0], 0.75f * (1.0f + 3.0f) + 0.25f * 6.0f);
  EXPECT_FLOAT_EQ(p[1], 0.75f * 0.5f + 0.25f * 1.5f);
}

TEST(FrameBlend, ParticleStepCodesAndMessages) {
  struct Case {
    int mode;
    int code;
    const char* message;
    int systems;
  } cases[] = {
      {0x100, 3, "\nSmoke", 2},  // selection: the ID-less system is named
      {0x000, 3, "\nSmoke", 2},  // by ID alike
      {0x101, 5, "\nSmoke", 2},  // the grid fallback's code stays, the message still comes
      {0x200, 6, "", 0},         // particle systems left alone
      {0x203, 6, "", 0},
  };
  for (const Case& k : cases) {
    frametest::LogCapture log;
    SolvaneFrameData A, B;
    blendtest::Target targetC;
    SolvaneFrameData& C = *targetC.f;
    setGrid(A, 2, 2, 2);
    setGrid(B, 2, 2, 2);
    addSystem(A, "Smoke", {0.5f, 0.5f, 0.5f}, {});
    addSystem(B, "Smoke", {0.5f, 0.5f, 0.5f}, {});
    addSystem(A, "Foam", {0.5f, 0.5f, 0.5f}, {3});
    addSystem(B, "Foam", {0.5f, 0.5f, 0.5f}, {3});
    FrameLoadResult r;
    blendFrames(&r, &A, &B, &C, 0.5f, k.mode, true, nullptr);
    EXPECT_EQ(r.code, k.code) << k.mode;
    EXPECT_STREQ(r.message.text(), k.message) << k.mode;
    // The system without IDs is reported but still has its entry in C, so the count is 2. With
    // particles switched off, C gets no systems, and the message lacks even the line feed.
    EXPECT_EQ(C.particleSystems.count, k.systems) << k.mode;
  }
}

// Six particles in each half cell (2 x 2 x 2 full cells) of the block of full cells 0..5.
void denseLiquid(std::vector<float>& pos, std::vector<int64_t>& ids) {
  int64_t id = 1;
  for (int hz = 0; hz < 3; ++hz)
    for (int hy = 0; hy < 3; ++hy)
      for (int hx = 0; hx < 3; ++hx)
        for (int k = 0; k < 6; ++k) {
          // k % 3 gives three places along X and k / 3 two rows along Y. The 27 half cells hold
          // 162 particles with no coordinate above 5, far from the cell (10, 10, 10) that the test
          // expects to be empty.
          pos.push_back(2.0f * float(hx) + 0.3f + 0.25f * float(k % 3));
          pos.push_back(2.0f * float(hy) + 0.4f + 0.5f * float(k / 3));
          pos.push_back(2.0f * float(hz) + 1.0f);
          ids.push_back(id++);
        }
}

TEST(FrameBlend, LiquidParticlesFillTheSurfaceChannelInsteadOfTheGrids) {
  for (int mode : {0x100, 0x101, 0x102}) {
    frametest::LogCapture log;
    SolvaneFrameData A, B;
    blendtest::Target target;
    SolvaneFrameData& C = *target.f;
    setGrid(A, 12, 12, 12);
    setGrid(B, 12, 12, 12);
    fillConst(A, 1, 0.5f);
    // Both frames hold 0.5 in channel 1, so an ordinary blend would give 0.5 everywhere. The
    // values 1 and 0 checked below can come only from the particles.
    fillConst(B, 1, 0.5f);
    fillConst(A, 2, 0.5f);
    fillConst(B, 2, 0.5f);
    // B gets no velocity at all. Code 6 for modes 0x101 and 0x102 shows that the velocity methods
    // can run on A's alone.
    for (int c = 4; c <= 6; ++c) fillConst(A, c, 0.0f);
    std::vector<float> pos;
    std::vector<int64_t> ids;
    denseLiquid(pos, ids);
    addSystem(A, "Liquid", pos, ids);
    addSystem(B, "Liquid", pos, ids);
    blendtest::Buffers buffers;
    FrameLoadResult r;
    blendFrames(&r, &A, &B, &C, 0.5f, mode, true, buffers.b);
    ASSERT_EQ(r.code, 6) << mode << " " << r.message.text();
    ASSERT_EQ(C.particleSystems.count, 1);
    // A and B hold the same IDs, so their particles pair up to 162 and are not added up to 324.
    EXPECT_EQ(C.particleSystems.items[0].getCount(), int(ids.size())) << "each ID once";
    EXPECT_EQ(at(C, 1, 1, 1, 1), 1.0f) << "inside the liquid: " << mode;
    EXPECT_EQ(at(C, 1, 10, 10, 10), 0.0f) << "no particle near: " << mode;
    EXPECT_FLOAT_EQ(at(C, 2, 10, 10, 10), 0.5f) << "other channels still blend: " << mode;
    EXPECT_EQ(buffers.b[1], nullptr) << "no velocity buffer for a filled channel";
    // Method 1 makes a buffer for each channel that it blends itself. Channel 2 gets one, channel
    // 1 is already filled from the particles, and methods 0 and 2 use no buffers.
    EXPECT_EQ(buffers.b[2] != nullptr, mode == 0x101);
  }
}

TEST(FrameBlend, BufferReuseFollowsTheMethodThatRan) {
  FrameLoadResult ok;
  ok.code = 6;
  FrameLoadResult warned;
  warned.code = 3;
  FrameLoadResult fellBack;
  fellBack.code = 5;
  FrameLoadResult failed;
  failed.code = 2;
  EXPECT_TRUE(blendBuffersReusable(1, ok));
  // A warning from the particle step does not touch the velocity buffers, so code 3 allows reuse
  // just as 6 does. Codes 5 and 2 rule it out, and so does any low byte of the mode other than 1.
  EXPECT_TRUE(blendBuffersReusable(0x101, warned));
  EXPECT_FALSE(blendBuffersReusable(1, fellBack));
  EXPECT_FALSE(blendBuffersReusable(1, failed));
  EXPECT_FALSE(blendBuffersReusable(0, ok));
  EXPECT_FALSE(blendBuffersReusable(2, ok));
  EXPECT_FALSE(blendBuffersReusable(0x203, ok));
}

}  // namespace
