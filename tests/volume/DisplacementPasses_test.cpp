// Preparing displacement: the order of the texture levels and the surface texture flag, the
// progress of the four spectral passes, a grid without an inside cell, a cancel in each pass,
// storage that cannot be had, the smoothed fields of a sphere, and surface values that are
// not finite.
#include <gtest/gtest.h>

#include <lumo/lumalloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DisplacementScene.h"

using LumoUtils::Vector;
using vstest::DisplacementShader;
using vstest::TestVolumeShader;

namespace {

// Builds the text the shader records at the start of a pass. Tests compare it whole, and
// cancelAtText matches by equality too, so one changed character would fail the comparisons and
// leave a cancel unarmed.
std::string passText(int level, int pass) {
  char text[64];
  std::snprintf(text, sizeof text, "Calculating displacement (level %d), pass %d", level, pass);
  return text;
}

// Texts of passes 1 to upTo of one level, in order. An upTo below 4 describes a run that ended
// early: passTexts(2, 1) is the first pass of level 2 and nothing after it.
std::vector<std::string> passTexts(int level, int upTo = 4) {
  std::vector<std::string> t;
  for (int p = 1; p <= upTo; ++p) t.push_back(passText(level, p));
  return t;
}

// Puts recognisable old contents into an array, so a test can tell whether a call freed, replaced
// or kept it. The components differ: v = 2 stores (2, -2, 4), which is why a kept direction is
// later recognised by z = 4. A failed ASSERT here leaves only this helper, not the calling test.
void fillStale(SOLUtils::SolArray<Vector, int64_t>& a, int64_t n, float v) {
  const Vector fill(v, -v, 2 * v);
  ASSERT_TRUE(a.setSize(n, &fill, true));
}

}  // namespace

// Runs all 8 combinations of the three level textures, each with and without a surface texture.
// For mask 5 without one, levels 0 and 2 run, giving eight pass texts, baked channels and a set
// flag. With one, only the four texts of level 2 remain and nothing is baked.
TEST(DisplacementChannels, LevelsRunInOrderAndTheSurfaceTextureSkipsLevelsZeroAndOne) {
  for (int mask = 0; mask < 8; ++mask) {
    for (int surfaceTexture = 0; surfaceTexture < 2; ++surfaceTexture) {
      SCOPED_TRACE("textures " + std::to_string(mask) + ", surface texture " +
                   std::to_string(surfaceTexture));
      DisplacementShader sh(12, 3.5f);
      if (surfaceTexture) {
        sh.flags |= VolumeFlag::kSurfaceTexture;
        sh.setTexture(TextureId::kSurface, TestVolumeShader::linear(4.5f, Vector(-1, 0, 0), true));
      }
      for (int k = 0; k < 3; ++k)
        if (mask & (1 << k)) sh.setTexture(4 + k, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
      // Old contents of 3 entries and a set flag go in first, so that freeing the arrays and
      // clearing the flag are visible changes and not just the starting state.
      fillStale(sh.displacementOffsets, 3, 1.0f);
      fillStale(sh.displacementDirections, 3, 2.0f);
      sh.flags |= VolumeFlag::kDisplaced;
      // The holders are noted before the call because baking is detected by pointer: a render
      // channel that was not baked must still refer to the very same holder.
      const FloatGridHolder* before[4];
      for (int k = 0; k < 4; ++k) before[k] = sh.renderChannels[k].holder;

      EXPECT_FALSE(sh.calcDisplacementChannels(false));

      std::vector<std::string> texts;
      // Bits 0 and 1 stand for levels 0 and 1, the ones that bake into the channels. Level 2 alone
      // (mask 4) keeps its fields for lookup and leaves the channels as they were.
      const bool baked = !surfaceTexture && (mask & 3);
      for (int id = 4; id <= 5; ++id)
        if (!surfaceTexture && (mask & (1 << (id - 4)))) {
          const std::vector<std::string> t = passTexts(id - 4);
          texts.insert(texts.end(), t.begin(), t.end());
        }
      const bool level2 = (mask & 4) != 0;
      if (level2) {
        const std::vector<std::string> t = passTexts(2);
        texts.insert(texts.end(), t.begin(), t.end());
      }
      EXPECT_EQ(sh.progressTexts(), texts);
      // Pass 1 clears the flag; level 2 sets it; nothing handled leaves it.
      EXPECT_EQ((sh.flags & VolumeFlag::kDisplaced) != 0, level2 || !baked);
      const int64_t n = 12 * 12 * 12;
      // Level 2 leaves one vector per cell in both arrays, 1728 here. Without it both must be
      // given back entirely, capacity included, even when no texture is set and no pass runs.
      if (level2) {
        EXPECT_EQ(sh.displacementOffsets.count, n);
        EXPECT_EQ(sh.displacementDirections.count, n);
      } else {
        EXPECT_EQ(sh.displacementOffsets.count, 0);
        EXPECT_EQ(sh.displacementOffsets.max, 0);
        EXPECT_EQ(sh.displacementOffsets.items, nullptr);
        EXPECT_EQ(sh.displacementDirections.count, 0);
        EXPECT_EQ(sh.displacementDirections.max, 0);
      }
      // After baking, the render channel and the displaced channel share one holder. The frames
      // must be null in either case.
      for (int k = 0; k < 4; ++k) {
        if (baked)
          EXPECT_EQ(sh.renderChannels[k].holder, sh.displacedChannels[k].holder);
        else
          EXPECT_EQ(sh.renderChannels[k].holder, before[k]);
        EXPECT_EQ(sh.channelFrames[k], nullptr);
      }
    }
  }
}

// Covers modes 0, 2 and 3; mode 1, the shader's default here, is the one that runs the four
// passes. The empty progress record shows that none of these modes enters them.
TEST(DisplacementChannels, OtherModesKeepOrBakeWithoutTheSpectralPasses) {
  struct Case {
    int mode;
    bool keep;
    bool flagAfter;   // flag 0x20 after calcDisplacement alone
    bool baked;
    bool arraysFreed;
    bool mapBuilt;    // displacementOffsets holds one vector per cell
  };
  // Baking leaves the flag clear in each mode. Keeping sets it in modes 2 and 3 but not in mode 0,
  // where setting it is left to calcDisplacementChannels. Mode 3 never touches the arrays.
  const Case cases[] = {
      {0, true, false, false, true, false}, {0, false, false, true, true, false},
      {2, true, true, false, false, true},  {2, false, false, true, true, false},
      {3, true, true, false, false, false}, {3, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.keep ? " kept" : " baked"));
    DisplacementShader sh(6, 2.0f);
    sh.renderParams.displ2d = c.mode;
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.0f, 0.0f, 0.0f));
    fillStale(sh.displacementOffsets, 3, 1.0f);
    fillStale(sh.displacementDirections, 3, 2.0f);
    // The texture displaces by zero, so values could not reveal a bake; a changed holder in slot 0
    // does.
    const FloatGridHolder* slot0 = sh.renderChannels[0].holder;
    EXPECT_FALSE(sh.calcDisplacement(TextureId::kDisplacement, c.keep, false));
    EXPECT_TRUE(sh.progressTexts().empty());
    EXPECT_EQ((sh.flags & VolumeFlag::kDisplaced) != 0, c.flagAfter);
    EXPECT_EQ(sh.renderChannels[0].holder != slot0, c.baked);
    // Three outcomes for the old arrays: mode 2 kept replaces the offsets with 216 vectors and
    // empties the directions, mode 0 and a baked mode 2 free both, and mode 3 leaves the 3 old
    // entries in each.
    if (c.mapBuilt) {
      EXPECT_EQ(sh.displacementOffsets.count, 6 * 6 * 6);
      EXPECT_EQ(sh.displacementDirections.count, 0);
    } else if (c.arraysFreed) {
      EXPECT_EQ(sh.displacementOffsets.max, 0);
      EXPECT_EQ(sh.displacementDirections.max, 0);
    } else {
      EXPECT_EQ(sh.displacementOffsets.count, 3);
      EXPECT_EQ(sh.displacementDirections.count, 3);
    }
  }
}

// The grid has 12167 cells, so a pass that reports at every ten-thousandth cell does so twice, at
// cells 0 and 10000. When the caller has already started the progress, the passes must not start
// it again, yet they still end it once.
TEST(DisplacementPasses, ProgressReportsEveryTenThousandthCellAndEachComponent) {
  for (bool started : {false, true}) {
    DisplacementShader sh(23, 7.0f);
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
    EXPECT_FALSE(sh.calcDisplacement(TextureId::kDisplacement, true, started));
    const int64_t n = 23 * 23 * 23;
    // Each pass owns a quarter of the total, in integer division. Passes 1 and 2 give 0, 2500,
    // 3041 and 5541. Pass 3 reports its six components from 6589 to 9124, and pass 4 gives 9125
    // and 11625. Regrouping the divisions would shift some values by one.
    std::vector<int64_t> expected = {0, 10000 / 4, n / 4, n / 4 + 10000 / 4};
    for (int w = 1; w <= 6; ++w) expected.push_back(n * w / 24 + n / 2);
    expected.push_back(n * 3 / 4);
    expected.push_back(n * 3 / 4 + 10000 / 4);
    EXPECT_EQ(sh.dones(), expected);
    EXPECT_EQ(sh.lastTotal.load(), n);
    EXPECT_EQ(sh.startProgressCalls.load(), started ? 0 : 4);
    EXPECT_EQ(sh.endProgressCalls.load(), 1);
    EXPECT_EQ(sh.progressTexts(), passTexts(2));
    EXPECT_NE(sh.flags & VolumeFlag::kDisplaced, 0u);
  }
}

// Four ways to have no cell inside the surface. Pass 1 has then already cleared the flag, but the
// run stops before the arrays are resized, so their old entries survive.
TEST(DisplacementPasses, WithoutAnInsideCellPassOneEndsAndTheArraysStay) {
  enum Cause { kLevelAboveAll, kNoSurfaceChannel, kSurfaceOfAnotherSize, kFlatSurfaceTexture };
  for (Cause cause : {kLevelAboveAll, kNoSurfaceChannel, kSurfaceOfAnotherSize,
                      kFlatSurfaceTexture}) {
    SCOPED_TRACE("cause " + std::to_string(int(cause)));
    DisplacementShader sh(8, 3.0f);
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
    switch (cause) {
      case kLevelAboveAll: sh.renderParams.surflevel = 1e9f; break;
      case kNoSurfaceChannel: sh.setChannel(nullptr, VolumeShader::kSlotSurface, FloatGridHandle()); break;
      case kSurfaceOfAnotherSize: {
        FloatGridHandle h;
        // The values of 1 lie above the surface level 0, so only the differing size can keep these
        // cells from counting as inside.
        const int32_t small[3] = {4, 4, 4};
        ASSERT_TRUE(h.allocate(small));
        for (int64_t i = 0; i < 64; ++i) h.holder->values.items[i] = 1.0f;
        sh.setChannel(nullptr, VolumeShader::kSlotSurface, h);
        break;
      }
      case kFlatSurfaceTexture:
        sh.flags |= VolumeFlag::kSurfaceTexture;
        sh.setTexture(TextureId::kSurface, TestVolumeShader::constant(-1.0f, -1.0f, -1.0f));
        break;
    }
    fillStale(sh.displacementOffsets, 5, 1.0f);
    fillStale(sh.displacementDirections, 5, 2.0f);
    sh.flags |= VolumeFlag::kDisplaced;

    EXPECT_FALSE(sh.calcDisplacement(TextureId::kDisplacement, true, false));
    EXPECT_EQ(sh.progressTexts(), passTexts(2, 1));
    EXPECT_EQ(sh.flags & VolumeFlag::kDisplaced, 0u);
    EXPECT_EQ(sh.endProgressCalls.load(), 1);
    // The count is asserted before entry 4 is read, since a freed array would make that read run
    // past its end.
    ASSERT_EQ(sh.displacementOffsets.count, 5);
    EXPECT_EQ(sh.displacementOffsets[4].x, 1.0f);
    ASSERT_EQ(sh.displacementDirections.count, 5);
    EXPECT_EQ(sh.displacementDirections[4].z, 4.0f);

    // Level 2 sets the flag all the same.
    EXPECT_FALSE(sh.calcDisplacementChannels(true));
    EXPECT_NE(sh.flags & VolumeFlag::kDisplaced, 0u);
    EXPECT_EQ(sh.displacementOffsets.count, 5);
  }
}

// The cancel is armed by the text of a pass of level 0 and takes effect at the next setProgress.
// Level 2 also has a texture, so zero calls to it prove that the cancel stopped the whole sequence
// and not just one level.
TEST(DisplacementPasses, ACancelInAnyPassEndsTheProgressAndSkipsLaterLevels) {
  for (int pass = 1; pass <= 4; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    DisplacementShader sh(10, 3.0f);
    sh.setTexture(TextureId::kDisplacement0, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
    sh.flags |= VolumeFlag::kDisplaced;
    sh.cancelAtText = passText(0, pass);
    const FloatGridHolder* slot0 = sh.renderChannels[0].holder;

    EXPECT_TRUE(sh.calcDisplacementChannels(false));
    // The pass that was cancelled has announced itself; no later one may. The flag stays clear
    // because pass 1 cleared it and level 2, which would set it, is never reached.
    EXPECT_EQ(sh.progressTexts(), passTexts(0, pass));
    EXPECT_EQ(sh.flags & VolumeFlag::kDisplaced, 0u);
    EXPECT_EQ(sh.endProgressCalls.load(), 1);
    EXPECT_EQ(sh.renderChannels[0].holder, slot0);  // not baked
    EXPECT_EQ(sh.calls(TextureId::kDisplacement), 0);
  }
}

// Fails the first allocation, then the second and so on, until a run gets through. The return
// value reports only a cancel, so it is false both for failed storage and for success; the flag
// tells the two apart.
TEST(DisplacementPasses, StorageThatCannotBeHadEndsTheProgressAndReportsFalse) {
  std::vector<Vector> reference;
  {
    DisplacementShader sh(10, 3.0f);
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
    ASSERT_FALSE(sh.calcDisplacement(TextureId::kDisplacement, true, false));
    reference.assign(sh.displacementDirections.items, sh.displacementDirections.items + 1000);
  }
  int failures = 0;
  for (int k = 1; k < 200; ++k) {
    DisplacementShader sh(10, 3.0f);
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
    // Armed only after the shader and its texture exist, so the count covers the allocations of
    // calcDisplacement alone. It is reset straight after the call, before anything is checked.
    lumostub::failNthAllocation(k);
    const bool aborted = sh.calcDisplacement(TextureId::kDisplacement, true, false);
    lumostub::resetAllocationHooks();
    SCOPED_TRACE("allocation " + std::to_string(k));
    EXPECT_FALSE(aborted);
    EXPECT_EQ(sh.endProgressCalls.load(), 1);
    // The first run that completes ends the search. Its directions must equal the reference bit
    // for bit, so a failed allocation that was tolerated may not alter the result either.
    if (sh.flags & VolumeFlag::kDisplaced) {
      ASSERT_EQ(sh.displacementDirections.count, 1000);
      EXPECT_EQ(std::memcmp(sh.displacementDirections.items, reference.data(),
                            reference.size() * sizeof(Vector)),
                0);
      break;
    }
    ++failures;
    // A failed run must leave both arrays empty, not one filled and the other missing.
    EXPECT_EQ(sh.displacementOffsets.count, 0);
    EXPECT_EQ(sh.displacementDirections.count, 0);
  }
  // At least the cells, both arrays, the working array and the spectrum could fail.
  EXPECT_GE(failures, 5);
}

// The centre is 11.5 and the radius 8, so cells within one cell of the surface form a shell of
// roughly 1600. The final count guards against a loop that skips everything and passes without
// checking.
TEST(DisplacementPasses, ASpheresFieldsPointOutwardFromPointsNearItsSurface) {
  DisplacementShader sh(24, 8.0f);
  sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.2f, 0.3f, 0.4f));
  ASSERT_FALSE(sh.calcDisplacementChannels(false));
  ASSERT_NE(sh.flags & VolumeFlag::kDisplaced, 0u);
  int checked = 0;
  for (int z = 0; z < 24; ++z)
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const Vector p{float(x), float(y), float(z)};
        if (std::fabs(sh.distance(p) - sh.radius) > 1.0f) continue;
        ++checked;
        const Vector radial(p.x - sh.centre, p.y - sh.centre, p.z - sh.centre);
        const Vector& n = sh.displacementDirections[sh.index(x, y, z)];
        EXPECT_LT(vstest::angleDegrees(n, radial), 10.0f) << x << " " << y << " " << z;
        // Tests the squared length, so the stored directions must be normalised and not merely
        // point the right way.
        EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-4f);
        const Vector& b = sh.displacementOffsets[sh.index(x, y, z)];
        // The mean of the surface cells within the filter's reach (about two cells) lies a
        // little inside a curved surface.
        EXPECT_NEAR(sh.distance(b), sh.radius, 1.5f) << x << " " << y << " " << z;

        // The lookup between cells: inward, by the texture's mean in cells.
        const Vector q(p.x + 0.3f, p.y - 0.2f, p.z + 0.1f);
        // The stored directions point outward, while the looked-up direction points inward. The
        // amount is the mean of the three texture channels, (0.2 + 0.3 + 0.4) / 3 = 0.3, with
        // displmul at 1.
        DisplacementSample d;
        sh.lookupDisplacement(q, d, 0.0f);
        const Vector inward(sh.centre - q.x, sh.centre - q.y, sh.centre - q.z);
        EXPECT_LT(vstest::angleDegrees(d.direction, inward), 10.0f);
        EXPECT_FLOAT_EQ(d.amount, 0.3f);
        EXPECT_NEAR(d.offset.x, d.direction.x * 0.3f, 1e-6f);
        EXPECT_NEAR(d.offset.z, d.direction.z * 0.3f, 1e-6f);
        EXPECT_NEAR(sh.distance(d.basePoint), sh.radius, 1.5f);
      }
  EXPECT_GT(checked, 500);
}

// The spectral smoothing mixes values across the whole grid, so a single NaN or infinity let in
// could spoil cells far from it. That is why every cell is checked and not only the neighbours.
TEST(DisplacementPasses, SurfaceValuesThatAreNotFiniteStayOutOfTheSmoothedFields) {
  DisplacementShader sh(12, 3.5f);
  sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
  float* v = sh.renderChannels[3].holder->values.items;
  // With centre 5.5 and radius 3.5, the first and third cells lie about 0.07 outside the sphere
  // and the second about 0.9 inside, so all three sit where the surface is looked for.
  v[sh.index(9, 6, 5)] = std::numeric_limits<float>::quiet_NaN();
  v[sh.index(8, 5, 5)] = std::numeric_limits<float>::infinity();
  v[sh.index(2, 5, 5)] = -std::numeric_limits<float>::infinity();
  ASSERT_FALSE(sh.calcDisplacement(TextureId::kDisplacement, true, false));
  ASSERT_EQ(sh.displacementOffsets.count, 12 * 12 * 12);
  int directed = 0;
  for (int64_t i = 0; i < sh.displacementOffsets.count; ++i) {
    const Vector& o = sh.displacementOffsets[i];
    const Vector& d = sh.displacementDirections[i];
    ASSERT_TRUE(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z)) << i;
    ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << i;
    // Fields of nothing but zeros would also be finite. Counting the cells that have a direction
    // shows that the valid part of the surface still produced a result.
    if (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f) ++directed;
  }
  EXPECT_GT(directed, 100);
}
