// Particle collection on one job: thinning, the size rules and filters, the liquid filter,
// displacement marks, the transfer pass, point copies along the motion, channel preparation,
// allocation failures and unusable ages and steps.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "CollectHarness.h"
#include "TestVolumeShader.h"
#include "cache/SolvaneFrameData.h"

using LumoUtils::Vector;
using ptest::CollectingShader;
using ptest::VectorSource;

namespace {

// Feeds small hand-made sources through a collecting shader and checks the spheres, points,
// velocities, ages and negated displacements that come out. A typical test fills a source, sets
// mode, flags and settings, calls run and then reads the output arrays; modes 0 and 1 are read as
// spheres, mode 3 as points. Expected values come from formulas restated here over the harness's
// hash and random step, or from literal numbers. The source counts size reads and channel
// preparations, which shows what was skipped as well as what was produced.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Position x equals the source index, which collectedIds relies on, and the ids are distinct so
// that their hashes select particles individually.
void fillGrid(VectorSource& src, int n) {
  for (int i = 0; i < n; ++i)
    src.add(Vector(float(i), float(i % 7), 1.0f), 0.5f + 0.01f * float(i % 13), 1000 + 37 * i,
            Vector(1.0f, float(i % 3), 0.0f), float(i % 5));
}

// Works only while x still holds the source index, so the settings under test must not shift x.
// Small whole numbers are exact in a float, so the cast back to int loses nothing.
std::vector<int32_t> collectedIds(const CollectingShader& s, const VectorSource& src) {
  // Positions x are the source indices in fillGrid.
  std::vector<int32_t> ids;
  for (int i = 0; i < s.spheres.count; ++i) ids.push_back(src.ids[int(s.spheres.items[i].position.x)]);
  return ids;
}

}  // namespace

TEST(ParticleCollection, CountMultiplierBelowOneThinsByTheHash) {
  VectorSource src;
  fillGrid(src, 400);
  for (float cntmul : {0.5f, 1.0f}) {
    CollectingShader s;
    s.mode = 0;
    s.source = &src;
    s.settings.cntmul = cntmul;
    s.run(0, 1);
    std::vector<int32_t> want;
    // A particle stays when the unit value of its id's hash does not exceed the multiplier. The
    // choice rests on the id alone, not on its place in the list, and the kept ids must come out
    // in source order.
    for (int32_t id : src.ids)
      if (ptest::refUnit(ptest::refHash(uint32_t(id) + 345045u)) <= double(cntmul)) want.push_back(id);
    EXPECT_EQ(collectedIds(s, src), want);
    if (cntmul == 1.0f) {
      EXPECT_EQ(s.spheres.count, 400);
    }
    if (cntmul == 0.5f) {
      // About 200 of the 400 are expected at one half; the loose bound catches a hash whose values
      // crowd towards one end.
      EXPECT_GT(s.spheres.count, 150);
    }
  }
}

TEST(ParticleCollection, NonFinitePositionIsDroppedBeforeItsSizeIsRead) {
  VectorSource src;
  src.add(Vector(0, 0, 0), 1, 1);
  src.add(Vector(kNaN, 0, 0), 1, 2);
  src.add(Vector(0, kInf, 0), 1, 3);
  src.add(Vector(0, 0, -kInf), 1, 4);
  // The components are finite one by one, but 2e38 + 2e38 is 4e38, above the largest float of
  // about 3.4e38.
  src.add(Vector(2e38f, 2e38f, 2e38f), 1, 5);  // the sum overflows: dropped too
  src.add(Vector(2, 0, 0), 1, 6);
  CollectingShader s;
  s.mode = 0;
  s.source = &src;
  s.run(0, 1);
  EXPECT_EQ(s.spheres.count, 2);
  // Four of the six particles are rejected, so two reads mean the position test comes before the
  // size lookup.
  EXPECT_EQ(src.sizeReads.load(), 2);
}

TEST(ParticleCollection, SizeFiltersAtTheLimit) {
  struct Case {
    int flag;
    std::vector<float> kept;
  };
  // The particle exactly at the limit 0.1 tells the two filters apart: 0x4 keeps sizes strictly
  // above it, 0x8 keeps those at or below it, and no flag keeps all three.
  for (const Case& c : {Case{0x4, {0.2f}}, Case{0x8, {0.05f, 0.1f}}, Case{0, {0.05f, 0.1f, 0.2f}}}) {
    VectorSource src;
    src.add(Vector(0, 0, 0), 0.05f, 1);
    src.add(Vector(1, 0, 0), 0.1f, 2);
    src.add(Vector(2, 0, 0), 0.2f, 3);
    CollectingShader s;
    s.mode = 0;
    s.flags = c.flag;
    s.source = &src;
    s.settings.szlimit = 0.1f;
    s.run(0, 1);
    std::vector<float> radii;
    for (int i = 0; i < s.spheres.count; ++i) radii.push_back(s.spheres.items[i].radius);
    EXPECT_EQ(radii, c.kept) << c.flag;
  }
}

TEST(ParticleCollection, IgnoredSizesInPointModeTakeTheMultiplier) {
  VectorSource src;
  src.add(Vector(0, 0, 0), 9, 1, Vector(0, 0, 0), 2.7f);
  src.add(Vector(1, 0, 0), 9, 2, Vector(0, 0, 0), -1.0f);  // no age
  src.add(Vector(2, 0, 0), 9, 3, Vector(0, 0, 0), 40.0f);   // beyond the table
  for (bool byAge : {false, true}) {
    CollectingShader s;
    s.mode = 3;
    s.source = &src;
    s.settings.ignoresize = true;
    s.settings.szmul = 0.25f;
    s.settings.szmulPa = byAge;
    // The age is cut to a whole index into this table: 2.7 gives entry 2, which is 30. An age of
    // 40 is held at the last entry, and the negative age falls back to szmul, 0.25.
    for (float v : {10.0f, 20.0f, 30.0f, 40.0f}) s.sizeByAge.appendItem(v);
    s.run(0, 1);
    ASSERT_EQ(s.points.count, 3);
    EXPECT_FLOAT_EQ(s.points.items[0].radius, byAge ? 30.0f : 0.25f);
    EXPECT_FLOAT_EQ(s.points.items[1].radius, 0.25f);
    EXPECT_FLOAT_EQ(s.points.items[2].radius, byAge ? 40.0f : 0.25f);
    // The source is shared by both rounds, so the zero covers the plain multiplier and the lookup
    // by age.
    EXPECT_EQ(src.sizeReads.load(), 0);
  }
}

TEST(ParticleCollection, SizeVariationAndWeightFollowTheirFormulas) {
  VectorSource src;
  fillGrid(src, 50);
  CollectingShader s;
  s.mode = 1;
  s.source = &src;
  s.settings.szmul = 2.0f;
  s.settings.szadd = 0.1f;
  s.settings.szvar = 0.6f;
  s.settings.szdist = 2.5f;
  s.settings.pvar = 0.3f;
  s.run(0, 1);
  ASSERT_EQ(s.spheres.count, 50);
  for (int i = 0; i < 50; ++i) {
    const uint32_t id = uint32_t(src.ids[i]);
    // Size variation starts from the same salted hash that thinning uses, then takes one further
    // random step.
    const uint32_t h = ptest::refHash(id + 345045u);
    const float w = std::pow(float(ptest::refUnit(ptest::refLcg(h))), 2.5f);
    // The factor runs from 1 at w = 0 to 1.6 at w = 1. A source size of 0.5 becomes 0.5 * 2 + 0.1
    // = 1.1, and with w = 0.5 the factor 1.3 makes it 1.43.
    const float size = (src.sizes[i] * 2.0f + 0.1f) * (1.6f * w + (1.0f - w));
    const PRT& p = s.spheres.items[i];
    EXPECT_FLOAT_EQ(p.radius, size) << i;
    EXPECT_FLOAT_EQ(p.squaredRadius, size * size);
    // The weight hashes the id without the salt, so it varies apart from the size and lies between
    // 1 and 1.3 times the radius.
    EXPECT_FLOAT_EQ(p.weight, (1.0f + float(ptest::refUnit(ptest::refHash(id))) * 0.3f) * size);
  }
  // Size variation and weight both use the ids, yet the channel is prepared a single time.
  EXPECT_EQ(src.prepared[VectorSource::kIds].load(), 1);
}

TEST(ParticleCollection, VerticalOffsetAloneMarksEverySphereAsDisplaced) {
  VectorSource src;
  fillGrid(src, 5);
  CollectingShader s;
  s.mode = 0;
  s.source = &src;
  s.settings.vertoffs = 0.75f;
  s.run(0, 1);
  ASSERT_EQ(s.spheres.count, 5);
  ASSERT_EQ(s.negDisplacements.count, 5);
  // The offset moves z from 1 to 1.75 but is not part of the recorded displacement. The zero
  // entries keep the displacement array parallel to the spheres.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s.negDisplacements.items[i].x, 0.0f);
    EXPECT_EQ(s.negDisplacements.items[i].y, 0.0f);
    EXPECT_EQ(s.negDisplacements.items[i].z, 0.0f);
    EXPECT_FLOAT_EQ(s.spheres.items[i].position.z, 1.75f);
  }
}

namespace {
// Gives the same shift for any input, so expected positions can be worked out by hand.
struct Shift : ParticleDisplacement {
  Vector* displace(Vector* out, int, const Vector&, float, int) override {
    *out = Vector(0.5f, 0, 0);
    return out;
  }
};
}  // namespace

TEST(ParticleCollection, DisplacementRecordsTheNegatedShift) {
  VectorSource src;
  src.add(Vector(1, 2, 3), 1, 1);
  Shift shift;
  // Displacement space turns x into y on the way back.
  shift.displacementToWorld[0][0] = 0;
  // With row 0 set to (0, 1), the shift (0.5, 0, 0) becomes (0, 0.5, 0) in world space: y goes
  // from 2 to 2.5 and the recorded entry is -0.5.
  shift.displacementToWorld[0][1] = 1;
  CollectingShader s;
  s.mode = 0;
  s.source = &src;
  s.settings.displace = true;
  s.settings.displacement = &shift;
  s.run(0, 1);
  ASSERT_EQ(s.negDisplacements.count, 1);
  EXPECT_FLOAT_EQ(s.spheres.items[0].position.y, 2.5f);
  EXPECT_FLOAT_EQ(s.negDisplacements.items[0].y, -0.5f);
}

TEST(ParticleCollection, TransferPassAppliesNoFilterDisplacementOrOffsetAgain) {
  VectorSource src;  // never read in the transfer pass
  Shift shift;
  CollectingShader s;
  s.mode = 0;
  s.source = &src;
  // The transfer pass takes its particles from these gathered arrays instead of the source, so
  // they are filled by hand.
  for (int i = 0; i < 300; ++i) {
    s.multPositions.appendItem(Vector(float(i), 0, 0));
    s.multSizes.appendItem(0.5f);
  }
  s.flags = 0x1;
  // These settings would show if applied a second time: thinning at 0.01 would leave about 3 of
  // the 300, the offset would raise z to 3, and the shift would move x by 0.5.
  s.settings.cntmul = 0.01f;
  s.settings.vertoffs = 3.0f;
  s.settings.displace = true;
  s.settings.displacement = &shift;
  s.run(2, 1, s.multPositions.count);
  ASSERT_EQ(s.spheres.count, 300);
  EXPECT_EQ(s.negDisplacements.count, 0);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(s.spheres.items[i].position.x, float(i));
    ASSERT_EQ(s.spheres.items[i].position.z, 0.0f);
  }
  for (int c = 0; c < VectorSource::kChannels; ++c) EXPECT_EQ(src.prepared[c].load(), 0);
}

TEST(ParticleCollection, LiquidFilterKeepsTheChosenSide) {
  vstest::TestVolumeShader liquid;
  liquid.setSize(8, 8, 8);
  SolvaneFrameData frame;
  const int32_t size[3] = {8, 8, 8};
  frame.resolution[0] = frame.resolution[1] = frame.resolution[2] = 8;
  ASSERT_TRUE(frame.channels[1].allocate(size));
  // The x index runs fastest, so i % 8 is the x cell and the half with x of 4 or more is filled
  // with liquid.
  for (int i = 0; i < 512; ++i) frame.channels[1].holder->values.items[i] = (i % 8) >= 4 ? 1.0f : 0.0f;
  VectorSource src;
  src.add(Vector(1.0f, 3, 3), 1, 1);
  src.add(Vector(6.5f, 3, 3), 1, 2);
  // Confirms that the two points lie on different sides of the surface before the filter is judged
  // by them.
  ASSERT_FALSE(liquid.isUnderSurface(&frame, Vector(1.0f, 3, 3), 0));
  ASSERT_TRUE(liquid.isUnderSurface(&frame, Vector(6.5f, 3, 3), 0));
  for (int flag : {0x1, 0x2}) {
    CollectingShader s;
    s.mode = 0;
    s.flags = flag;
    s.source = &src;
    s.liquidShader = &liquid;
    s.liquidFrame = &frame;
    s.run(0, 1);
    ASSERT_EQ(s.spheres.count, 1);
    // Flag 0x1 keeps the particle outside the liquid, and 0x2 the one under its surface.
    EXPECT_FLOAT_EQ(s.spheres.items[0].position.x, flag == 0x1 ? 1.0f : 6.5f);
  }
}

namespace {
// Point copies as the rule states them, for one point at p moving with v over a unit shutter.
std::vector<PointPRT> refCopies(Vector p, Vector v, float size, int n) {
  std::vector<PointPRT> out;
  uint32_t seed = 953474u;
  // With the shutter centred on the particle's time, the path starts half the motion behind p.
  const Vector start(p.x - 0.5f * v.x, p.y - 0.5f * v.y, p.z - 0.5f * v.z);
  for (int k = 0; k < n; ++k) {
    seed = ptest::refLcg(seed);
    // The shutter is cut into n equal parts and copy k gets a random time within part k: with n =
    // 4, copy 1 falls between 0.25 and 0.5.
    const float t = float((k + ptest::refUnit(seed)) / n);
    // Dividing by the root of n keeps the summed squared radius: four copies of 0.4 give 0.64, the
    // same as one of 0.8.
    out.push_back(PointPRT{Vector(start.x + v.x * t, start.y + v.y * t, start.z + v.z * t),
                           size / std::sqrt(float(n))});
  }
  return out;
}
}  // namespace

TEST(ParticleCollection, PointCopiesAlongTheMotion) {
  struct Case {
    float moved;  // in motion-blur steps
    int mblimit, copies;
  };
  const float mbstep = 0.2f;
  // 3.5 steps round up to 4 copies, a limit of 3 cuts that to 3, and 0.9 steps leave a single
  // point.
  for (const Case& c : {Case{3.5f, 10, 4}, Case{3.5f, 3, 3}, Case{0.9f, 10, 1}}) {
    SCOPED_TRACE(c.moved);
    const Vector v(c.moved * mbstep, 0, 0);
    VectorSource src;
    src.add(Vector(1, 2, 3), 0.8f, 1, v);
    CollectingShader s;
    s.mode = 3;
    s.source = &src;
    s.params.moblur = 1;
    s.params.mbmult = 1.0f;
    s.params.shutterLength = 1.0f;
    s.params.shutterCentre = 0.0f;
    s.params.velocityElement = 1;
    s.settings.mbstep = mbstep;
    s.settings.mblimit = c.mblimit;
    s.run(0, 1);
    ASSERT_EQ(s.points.count, c.copies);
    EXPECT_EQ(s.velocities.count, c.copies);
    // A lone point is not jittered along the path; it stays at the particle's own position with
    // its full size.
    if (c.copies == 1) {
      EXPECT_FLOAT_EQ(s.points.items[0].radius, 0.8f);
      EXPECT_FLOAT_EQ(s.points.items[0].position.x, 1.0f);
      continue;
    }
    const auto want = refCopies(Vector(1, 2, 3), v, 0.8f, c.copies);
    for (int k = 0; k < c.copies; ++k) {
      EXPECT_FLOAT_EQ(s.points.items[k].radius, want[k].radius);
      EXPECT_NEAR(s.points.items[k].position.x, want[k].position.x, 1e-6);
      EXPECT_FLOAT_EQ(s.points.items[k].position.y, 2.0f);
    }
    if (c.copies == 4) {
      EXPECT_FLOAT_EQ(s.points.items[0].radius, 0.4f);
    }
  }
}

TEST(ParticleCollection, SourceWithoutVelocitiesClearsTheVelocityOutput) {
  VectorSource src;
  fillGrid(src, 3);
  src.withVelocities = false;
  CollectingShader s;
  s.mode = 0;
  s.source = &src;
  s.params.velocityElement = 1;
  s.run(0, 1);
  // The request for velocity output is withdrawn when the source has none, although the channel
  // was still prepared once to find that out.
  EXPECT_EQ(s.params.velocityElement, 0);
  EXPECT_EQ(src.prepared[VectorSource::kVelocities].load(), 1);
  // A value of -1 marks a channel no job prepared: with these settings neither ids nor ages are
  // needed.
  for (int c = 0; c < VectorSource::kChannels; ++c)
    EXPECT_EQ(src.preparedBy[c].load(), c == VectorSource::kIds || c == VectorSource::kAges ? -1 : 0);
}

TEST(ParticleCollection, AllocationFailuresSetTheFlagAndKeepArraysInStep) {
  VectorSource src;
  fillGrid(src, 200);
  bool anyFlag = false;
  for (int mode : {1, 3}) {
    // Moves a single failure through successive allocations, with a new shader for each position.
    for (int64_t nth = 1; nth <= 60; ++nth) {
      CollectingShader s;
      s.mode = mode;
      s.source = &src;
      s.params.moblur = 1;
      s.params.mbmult = 1.0f;
      s.params.shutterLength = 1.0f;
      s.params.velocityElement = 1;
      s.settings.vertoffs = 0.5f;
      s.settings.collectAges = true;
      s.settings.mbstep = 0.3f;
      s.settings.mblimit = 4;
      // The set-up steps are called separately from runJobs so that the failure is armed after
      // them and lands in the pass itself.
      s.initThreads(1);
      s.splitRange(src.count());
      // The source and its counters live across rounds, so a pass is recognised by a change in the
      // count and not by its value.
      const int before = src.prepared[VectorSource::kPositions].load();
      lumostub::failNthAllocation(nth);
      s.runJobs(0, nullptr);
      // Disarmed before the checks, so that a failure not yet used up cannot reach the next round.
      lumostub::resetAllocationHooks();
      if (src.prepared[VectorSource::kPositions].load() == before) continue;  // the pass never ran
      if (mode == 1) {
        ASSERT_EQ(s.velocities.count, s.spheres.count) << nth;
        ASSERT_EQ(s.negDisplacements.count, s.spheres.count) << nth;
        ASSERT_EQ(s.ages.count, s.spheres.count) << nth;
        // No filter is active and all 200 positions are finite, so a shorter list can only come
        // from a failed allocation and must be flagged.
        if (s.spheres.count != 200) {
          ASSERT_EQ(s.outOfMemory.load(), 1) << nth;
        }
      } else {
        ASSERT_EQ(s.velocities.count, s.points.count) << nth;
        ASSERT_EQ(s.ages.count, s.points.count) << nth;
        if (s.points.count == 0) {
          ASSERT_EQ(s.outOfMemory.load(), 1) << nth;
        }
      }
      anyFlag = anyFlag || s.outOfMemory.load() != 0;
    }
  }
  // Guards the sweep itself: if no failure had reached the pass, the checks above would have
  // tested nothing.
  EXPECT_TRUE(anyFlag);
}

TEST(ParticleCollection, UnusableAgesAndStepsStayInRange) {
  VectorSource src;
  src.add(Vector(0, 0, 0), 1, 1, Vector(1, 0, 0), kNaN);
  src.add(Vector(1, 0, 0), 1, 2, Vector(kNaN, 0, 0), 1e30f);
  src.add(Vector(2, 0, 0), 1, 3, Vector(kInf, 0, 0), kInf);
  CollectingShader s;
  s.mode = 3;
  s.source = &src;
  for (float v : {10.0f, 20.0f}) s.sizeByAge.appendItem(v);
  s.settings.szmulPa = true;
  // Scaling the age 1e30 by 1e10 exceeds the float range, so the index must be bounded before it
  // is converted to an integer.
  s.settings.ageScale = 1e10f;
  s.params.moblur = 1;
  s.params.mbmult = 1.0f;
  s.params.shutterLength = 1.0f;
  s.settings.mbstep = 0.0f;
  s.settings.mblimit = 5;
  s.run(0, 1);
  // Particle 0 moves: a zero step gives the most copies; NaN motion stays one point.
  ASSERT_EQ(s.points.count, 5 + 1 + 5);
  // Particle 0 is split into five copies, so its size 10 is divided by the root of 5, about 4.47.
  EXPECT_FLOAT_EQ(s.points.items[0].radius, 10.0f / std::sqrt(5.0f));  // NaN age: entry 0
  // Points 0 to 4 belong to particle 0, so index 5 is the single undivided point of particle 1.
  EXPECT_FLOAT_EQ(s.points.items[5].radius, 20.0f);                     // huge age: the last
}
