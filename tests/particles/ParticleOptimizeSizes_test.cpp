// Bubble-size optimisation: which spheres go and how the parallel arrays follow, the shrink
// against the circle formulas, random foam against the O(n^2) reference, abort and progress.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "FoamHarness.h"
#include "RecordingProgress.h"
#include "particles/OptimizeBubbleSizes.h"
#include "particles/PTree.h"

using ftest::Ball;
using LumoUtils::Vector;

namespace {

// The default constructor leaves the arrays empty, for cases that fill in just some of them.
struct Shader : ParticleShaderCommon {
  Shader() : ParticleShaderCommon(nullptr) {}
  explicit Shader(const std::vector<Ball>& balls) : ParticleShaderCommon(nullptr) { ftest::fill(*this, balls); }
};

// Records every total it is given.
struct TotalsProgress : soltest::RecordingProgress {
  std::vector<int> totals;
  int setTotal(int n) override {
    totals.push_back(n);
    return ProgressCallback::setTotal(n);
  }
};

// Lists the input index of the sphere now in each slot. This shows both which spheres went and
// where the last one was moved.
std::vector<int> origins(const Shader& s) {
  std::vector<int> o;
  for (int k = 0; k < s.spheres.count; ++k) o.push_back(ftest::originOf(s, k));
  return o;
}

// Balls far apart: nothing encloses or touches anything.
std::vector<Ball> apart(int n) {
  // Rows of 100 at spacing 3 with radius 1: ball 250 sits at x = 150, y = 6.
  std::vector<Ball> b;
  for (int i = 0; i < n; ++i) b.push_back(Ball{float(i % 100) * 3.0f, float(i / 100) * 3.0f, 0.0f, 1.0f});
  return b;
}

}  // namespace

// Identical spheres enclose each other, so without the tie-break by index both would vanish and
// leave a hole in the foam.
TEST(ParticleOptimizeSizes, OfTwoIdenticalSpheresTheHigherIndexGoes) {
  Shader s({{0, 0, 0, 1}, {5, 0, 0, 1}, {0, 0, 0, 1}, {9, 0, 0, 0.5f}});
  s.optimizeSizes(nullptr);
  // Slot 2 is filled by the last sphere.
  EXPECT_EQ(origins(s), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(s.outOfMemory.load(), 0);
}

TEST(ParticleOptimizeSizes, EnclosedIncludingTouchingFromInsideIsRemoved) {
  struct Case {
    float offset;
    bool removed;
  };
  // Large radius 1, small 0.5: at offset 0.5 it touches from inside (r_i = r_j + d).
  for (const Case c : {Case{0.0f, true}, Case{0.25f, true}, Case{0.5f, true}, Case{0.5078125f, false},
                       Case{1.25f, false}}) {
    // The small sphere comes first, so its removal brings the large one into slot 0, where its
    // origin reads 1. The offset 0.5078125 is 1/2 + 1/128, exact in a float, so rounding cannot
    // blur the step just past contact.
    Shader s({{c.offset, 0, 0, 0.5f}, {0, 0, 0, 1}});
    s.optimizeSizes(nullptr);
    EXPECT_EQ(s.spheres.count, c.removed ? 1 : 2) << c.offset;
    EXPECT_EQ(ftest::originOf(s, 0), c.removed ? 1 : 0) << c.offset;
  }
}

TEST(ParticleOptimizeSizes, RemovalMovesTheLastSphereItsVelocityAndDisplacementIntoTheSlot) {
  // Sphere 0 lies inside sphere 1, so the last sphere has to fill slot 0. Its weight and light
  // samples are set to values that can be recognised after the move.
  Shader s({{0, 0, 0, 0.25f}, {0, 0, 0, 1}, {10, 0, 0, 1}, {20, 0, 0, 2}});
  PRT& last = s.spheres.items[3];
  last.weight = 7.0f;
  for (int k = 0; k < 3; ++k)
    last.lightSamples.appendItem(VolumeShader::LightSample{{float(k), 2, 3}, {0, 0, 1}});
  s.optimizeSizes(nullptr);
  ASSERT_EQ(s.spheres.count, 3);
  const PRT& moved = s.spheres.items[0];
  EXPECT_EQ(moved.position.x, 20.0f);
  EXPECT_EQ(moved.radius, 2.0f);
  EXPECT_EQ(moved.weight, 7.0f);
  // The samples are separately owned storage and have to travel with the record.
  ASSERT_EQ(moved.lightSamples.count, 3);
  EXPECT_EQ(moved.lightSamples.items[2].colour.r, 2.0f);
  // Velocity, displacement and age sit in parallel arrays. Each must make the same move, or slot 0
  // would pair sphere 3 with the data of the removed sphere.
  EXPECT_EQ(s.velocities.items[0].x, 3.0f);
  EXPECT_EQ(s.negDisplacements.items[0].y, 3.0f);
  EXPECT_EQ(s.ages.items[0], 3.5f);
  EXPECT_EQ(origins(s), (std::vector<int>{3, 1, 2}));
}

// The spheres are added without any parallel data, so the move into the freed slot has to skip the
// empty arrays instead of indexing them.
TEST(ParticleOptimizeSizes, RemovalWithoutVelocitiesOrDisplacementsLeavesThemEmpty) {
  Shader s;
  for (const Ball& b : std::vector<Ball>{{0, 0, 0, 0.25f}, {0, 0, 0, 1}, {10, 0, 0, 1}}) {
    PRT p;
    p.position = Vector(b.x, b.y, b.z);
    p.radius = b.r;
    s.spheres.appendItem(p);
  }
  s.optimizeSizes(nullptr);
  EXPECT_EQ(s.spheres.count, 2);
  EXPECT_EQ(s.velocities.count, 0);
  EXPECT_EQ(s.negDisplacements.count, 0);
  EXPECT_EQ(s.spheres.items[0].position.x, 10.0f);
}

TEST(ParticleOptimizeSizes, OnePairSumsFollowTheCircleAndKeepTheirRadii) {
  // Equal radii: the lower index handles the pair, once.
  Shader s({{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 5, 0, 1}, {0.75f, 5, 0, 1.25f}});
  s.optimizeSizes(nullptr);
  ASSERT_EQ(s.spheres.count, 4);
  struct Pair {
    int big, small;
  };
  // The second pair has its larger sphere at the higher index, so the order of indices and the
  // order of radii disagree.
  for (const Pair p : {Pair{0, 1}, Pair{3, 2}}) {
    const PRT& a = s.spheres.items[p.big];
    const PRT& c = s.spheres.items[p.small];
    const double ra = a.radius, rc = c.radius, d = std::fabs(double(a.position.x) - c.position.x);
    // The plane of the intersection circle and the circle's squared radius.
    const double cosA = (rc * rc - ra * ra - d * d) / (-2 * ra * d);
    // By the law of cosines, b is the distance from the large centre to the circle's plane and w
    // the circle's squared radius. For pair 0 and 1, cosA = 0.5, giving b = 0.5 and w = 0.75. For
    // pair 3 and 2, cosA = 0.6, giving b = 0.75 and w = 1.
    const double b = std::max(ra * cosA, 0.0), w = std::max(1 - cosA * cosA, 0.0) * ra * ra;
    // The sums are kept in the light colour. Red holds S, the squared radius plus w. Green holds
    // W, the cubed radius plus w times the distance from this centre to the plane.
    EXPECT_NEAR(a.light.r, ra * ra + w, 1e-5);
    EXPECT_NEAR(a.light.g, ra * ra * ra + b * w, 1e-5);
    EXPECT_NEAR(c.light.r, rc * rc + w, 1e-5);
    EXPECT_NEAR(c.light.g, rc * rc * rc + (d - b) * w, 1e-5);
    // S is at most 2 here, far below 9 squared radii, so neither sphere may shrink.
    EXPECT_EQ(a.radius, float(ra));
    EXPECT_EQ(c.radius, float(rc));
  }
  EXPECT_NEAR(s.spheres.items[0].light.r, 1.75, 1e-6);
  EXPECT_NEAR(s.spheres.items[2].light.r, 2.0, 1e-5);  // w = 1: the plane through its centre
}

TEST(ParticleOptimizeSizes, SpheresCrowdedByNeighboursShrinkByTheirSums) {
  // A radius-1 sphere with k neighbours of radius 1.25 at distance 0.75: each adds w = 1 to S.
  struct Case {
    int k;
    double minS, maxS;
  };
  // S starts at 1 for the sphere itself and gains 1 per neighbour, giving 7, 13 and 27. The cases
  // thus fall into the three ranges: up to 9, up to 18, and above.
  for (const Case c : {Case{6, 0, 9}, Case{12, 9, 18}, Case{26, 18, 1e9}}) {
    std::vector<Ball> balls{{0, 0, 0, 1}};
    for (int x = -1; x <= 1; ++x)
      for (int y = -1; y <= 1; ++y)
        for (int z = -1; z <= 1; ++z) {
          const int nonZero = (x != 0) + (y != 0) + (z != 0);
          // The 26 directions around a cube's centre are 6 faces, 12 edges and 8 corners, told
          // apart by their number of nonzero coordinates. The smaller cases keep just the faces or
          // just the edges.
          if (nonZero == 0 || (c.k == 6 && nonZero != 1) || (c.k == 12 && nonZero != 2)) continue;
          // Dividing by the root of the nonzero count puts each neighbour at distance 0.75,
          // whatever its direction.
          const float l = 0.75f / std::sqrt(float(nonZero));
          balls.push_back(Ball{x * l, y * l, z * l, 1.25f});
        }
    ASSERT_EQ(int(balls.size()), c.k + 1);
    Shader s(balls);
    s.optimizeSizes(nullptr);
    ASSERT_EQ(s.spheres.count, c.k + 1);
    const ftest::Sums sums = ftest::referenceSums(balls)[0];
    ASSERT_GT(sums.S, c.minS);
    ASSERT_LE(sums.S, c.maxS);
    // Above the upper bound the radius becomes W / S. Each neighbour's plane passes through the
    // centre and adds nothing to W, so 26 neighbours give about 1 / 27.
    const double want = c.k == 6 ? 1.0 : c.k == 26 ? sums.W / sums.S : ftest::referenceRadius(1.0, sums);
    if (c.k == 6)
      EXPECT_EQ(s.spheres.items[0].radius, 1.0f);  // S at most 9 r^2: untouched
    else
      EXPECT_NEAR(s.spheres.items[0].radius, want, 1e-5) << c.k;
    // The stored square must be renewed together with the radius, or the two would disagree after
    // a shrink.
    EXPECT_EQ(s.spheres.items[0].squaredRadius, s.spheres.items[0].radius * s.spheres.items[0].radius);
  }
}

TEST(ParticleOptimizeSizes, RandomFoamMatchesTheQuadraticReferenceOnOneJob) {
  for (uint32_t seed : {1u, 2u}) {
    const std::vector<Ball> balls = ftest::makeFoam(seed, 1500, 20);
    Shader s(balls);
    s.optimizeSizes(nullptr, 1);
    EXPECT_EQ(s.outOfMemory.load(), 0);
    ftest::expectReference(s, balls);
  }
}

TEST(ParticleOptimizeSizes, AbortAfterEitherPassStopsThere) {
  const std::vector<Ball> balls = ftest::makeFoam(3, 600, 5);
  Shader full(balls);
  full.optimizeSizes(nullptr);
  // At least one sphere must go in the full run. Otherwise the two abort points below could not be
  // told apart by their counts.
  ASSERT_LT(full.spheres.count, int(balls.size()));
  {
    // The first abort query is the one after pass 0 (fewer than 4096 visits in the pass).
    TotalsProgress p;
    p.abortAfterQueries = 1;
    p.abortValue = 1;
    Shader s(balls);
    s.optimizeSizes(&p);
    EXPECT_EQ(p.abortQueries.load(), 1);
    // The abort comes after marking but before removal, so count, order and radii are still those
    // of the input.
    ASSERT_EQ(s.spheres.count, int(balls.size()));
    for (int k = 0; k < s.spheres.count; ++k) {
      EXPECT_EQ(ftest::originOf(s, k), k);
      EXPECT_EQ(s.spheres.items[k].radius, balls[size_t(k)].r);
      EXPECT_EQ(s.spheres.items[k].state.load(), 0) << "marks are cleared";
    }
    // Both passes are announced up front as 2n visits. Stopping here means that no corrected total
    // follows.
    EXPECT_EQ(p.totals, (std::vector<int>{int(2 * balls.size())}));
  }
  {
    TotalsProgress p;
    // The second query comes after the sums pass. Enclosed spheres are gone by then, but no radius
    // has been changed yet.
    p.abortAfterQueries = 2;
    p.abortValue = 1;
    Shader s(balls);
    s.optimizeSizes(&p);
    EXPECT_EQ(p.abortQueries.load(), 2);
    ASSERT_EQ(s.spheres.count, full.spheres.count);
    EXPECT_EQ(origins(s), origins(full));
    for (int k = 0; k < s.spheres.count; ++k)
      EXPECT_EQ(s.spheres.items[k].radius, balls[size_t(ftest::originOf(s, k))].r);
    // After the removal the total drops to the n visits already made plus one for each sphere
    // still present.
    EXPECT_EQ(p.totals, (std::vector<int>{int(2 * balls.size()), int(balls.size()) + full.spheres.count}));
  }
  EXPECT_EQ(full.outOfMemory.load(), 0);
}

TEST(ParticleOptimizeSizes, ProgressTotalsAndJobZeroValues) {
  std::vector<Ball> balls = apart(10);
  balls[9] = Ball{balls[0].x, balls[0].y, 0, 0.5f};  // the last one is enclosed: not visited
  Shader s(balls);
  TotalsProgress p;
  s.optimizeSizes(&p);
  // Two passes over 10 spheres give 20. With one removed, the total becomes 10 + 9 = 19.
  EXPECT_EQ(p.totals, (std::vector<int>{20, 19}));

  // The passes themselves, on one job: job 0 stores each visited index, plus m in pass 1.
  Shader t(balls);
  PTree tree(t.spheres);
  ASSERT_TRUE(tree.build(t.spheres.count, false, false, false));
  OptimizeBubbleSizes pass(tree, t.spheres);
  pass.initThreads(1);
  pass.splitRange(t.spheres.count);
  pass.runJobs(OptimizeBubbleSizes::kMarkEnclosed, nullptr);
  // Sphere 0 marks the ball inside it before the loop reaches index 9, so the last index stored is
  // 8.
  EXPECT_EQ(pass.progressCounter.load(), 8);
  EXPECT_EQ(t.spheres.items[9].state.load(), 1);
  t.spheres.items[8].state.store(1);  // a marked sphere is skipped in pass 1 as well
  pass.runJobs(OptimizeBubbleSizes::kSumIntersections, nullptr);
  // Spheres 8 and 9 are both marked now, so the last visit is index 7, offset by the 10 of the
  // first pass.
  EXPECT_EQ(pass.progressCounter.load(), 10 + 7);
}

TEST(ParticleOptimizeSizes, PassesTestTheAbortEvery4096Visits) {
  // More than 2 * 4096 = 8192 spheres are needed for a second query to fall inside the pass.
  const std::vector<Ball> balls = apart(10000);
  Shader s(balls);
  PTree tree(s.spheres);
  ASSERT_TRUE(tree.build(s.spheres.count, false, false, false));
  OptimizeBubbleSizes pass(tree, s.spheres);
  EXPECT_STREQ(pass.getName(), "OptimizeBubbleSizes");
  soltest::RecordingProgress p;
  p.abortAfterQueries = 2;
  p.abortValue = 1;
  pass.initThreads(1);
  pass.splitRange(s.spheres.count);
  pass.runJobs(OptimizeBubbleSizes::kMarkEnclosed, &p);
  EXPECT_EQ(p.abortQueries.load(), 2);
  // The pass stops after 8192 visits, indices 0 to 8191, so 8191 is the last progress value.
  EXPECT_EQ(pass.progressCounter.load(), 2 * 4096 - 1);
}

// With no spheres, the absence of work must not be reported as running out of memory. A single
// sphere has no partner and keeps its exact radius.
TEST(ParticleOptimizeSizes, EmptyAndSingleSpheresAreLeftAlone) {
  Shader none;
  TotalsProgress p;
  none.optimizeSizes(&p);
  EXPECT_EQ(none.spheres.count, 0);
  EXPECT_EQ(none.outOfMemory.load(), 0);
  Shader one({{1, 2, 3, 0.5f}});
  one.optimizeSizes(nullptr);
  ASSERT_EQ(one.spheres.count, 1);
  EXPECT_EQ(one.spheres.items[0].radius, 0.5f);
}
