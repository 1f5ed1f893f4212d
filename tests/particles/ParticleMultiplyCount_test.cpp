// Count multiplication on one job: the number of new particles per gathered particle from the
// identity hash, their places in the neighbour ball (method 1) or among the neighbours (method
// 0), their attributes, the particles that get none, and a multiplier too large for the arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Log.h"
#include "MultiplyHarness.h"
#include "RecordingProgress.h"
#include "TempDir.h"

using LumoUtils::Vector;
using mtest::Gathered;
using mtest::MultShader;
using ptest::refHash;
using ptest::refLcg;
using ptest::refUnit;

namespace {

// Each particle's random sequence starts from the hash of its identity, cut to 32 bits. When the
// identities are missing, its index takes their place.
uint32_t seedOf(const Gathered& g, size_t e) {
  return refHash(e < g.ids.size() ? uint32_t(g.ids[e]) : uint32_t(e));
}

// The tolerance is absolute near zero and relative for large values: wanting 0 allows 1e-4,
// wanting 9 allows 1e-3.
void expectNear(float got, double want, const char* what, size_t e) {
  EXPECT_NEAR(got, want, 1e-4 * (1.0 + std::fabs(want))) << what << " of particle " << e;
}

}  // namespace

TEST(ParticleMultiplyCount, BallMethodPlacesAndWeighsByTheRule) {
  for (bool withIds : {true, false}) {
    Gathered g = mtest::jittered(98, 7);
    // Dropping the identities makes both sides seed from the particle index instead.
    if (!withIds) g.ids.clear();
    MultShader s;
    s.fill(g);
    const int n = int(g.positions.size());
    const int total = s.multiply(2.5f);
    ASSERT_EQ(s.outOfMemory.load(), 0);
    // New particles follow the n gathered ones, grouped by their source particle in index order.
    // This running index therefore predicts the exact slot of each one.
    int at = n, added = 0;
    for (int e = 0; e < n; ++e) {
      uint32_t seed = seedOf(g, size_t(e));
      const int m = mtest::expectedCount(2.5f, seed);
      // A multiplier of 2.5 means 1.5 new particles on average. The hash decides for each particle
      // whether it gets one or two.
      ASSERT_TRUE(m == 1 || m == 2);
      const std::vector<mtest::Near> nb = mtest::nearest(g.positions, g.positions[e], 6);
      // The greatest squared distance among the six neighbours, t, gives the ball its radius, the
      // square root of t.
      float t = 0.0f;
      for (const auto& x : nb) t = std::max(t, x.d2);
      const float r = std::sqrt(t);
      for (int k = 0; k < m; ++k, ++at) {
        ASSERT_LT(at, total);
        double x, y, z;
        // Each try draws three numbers and is thrown away if the point lies outside the unit ball.
        // The seed runs on through failed tries and from one new particle to the next, so a single
        // extra or missing draw would shift all later places of this source particle.
        do {
          seed = refLcg(seed);
          x = 2.0 * refUnit(seed) - 1.0;
          seed = refLcg(seed);
          y = 2.0 * refUnit(seed) - 1.0;
          seed = refLcg(seed);
          z = 2.0 * refUnit(seed) - 1.0;
        } while (x * x + y * y + z * z > 1.0);
        const Vector& q = s.multPositions.items[at];
        const Vector& p = g.positions[size_t(e)];
        expectNear(q.x, p.x + r * x, "x", size_t(e));
        expectNear(q.y, p.y + r * y, "y", size_t(e));
        expectNear(q.z, p.z + r * z, "z", size_t(e));
        double w = 0, vx = 0, sz = 0, ag = 0;
        for (const auto& nbr : nb) {
          // The weight falls with squared distance: a neighbour at distance 0 weighs t, the
          // farthest weighs 0. The weights do not depend on the drawn place, so all new particles
          // of one source share the same attributes.
          const double wj = double(t) - nbr.d2;
          w += wj;
          vx += wj * g.velocities[size_t(nbr.index)].x;
          sz += wj * g.sizes[size_t(nbr.index)];
          ag += wj * g.ages[size_t(nbr.index)];
        }
        expectNear(s.multVelocities.items[at].x, vx / w, "velocity", size_t(e));
        // This holds as long as the gathered velocities have y equal to -2 times x, a ratio that a
        // weighted mean keeps.
        expectNear(s.multVelocities.items[at].y, -2.0 * vx / w, "velocity", size_t(e));
        expectNear(s.multSizes.items[at], sz / w, "size", size_t(e));
        expectNear(s.multAges.items[at], ag / w, "age", size_t(e));
      }
      added += m;
    }
    EXPECT_EQ(total, at);
    EXPECT_EQ(s.multPositions.count, total);
    EXPECT_EQ(s.multVelocities.count, total);
    EXPECT_EQ(s.multSizes.count, total);
    EXPECT_EQ(s.multAges.count, total);
    EXPECT_EQ(s.multIds.count, int64_t(g.ids.size()));  // new particles have no identity
    // The mean should lie near 1.5. The bounds leave room for the scatter of the hash over so few
    // particles.
    EXPECT_GT(double(added) / n, 1.3);
    EXPECT_LT(double(added) / n, 1.7);
  }
}

TEST(ParticleMultiplyCount, NeighbourMethodMixesPositionsAndLendsAttributes) {
  const Gathered g = mtest::jittered(98, 11);
  MultShader s;
  s.cntmulIncMeth = 0;
  s.fill(g);
  const int n = int(g.positions.size());
  const int total = s.multiply(3.25f);
  int at = n;
  for (int e = 0; e < n; ++e) {
    const int m = mtest::expectedCount(3.25f, seedOf(g, size_t(e)));
    ASSERT_TRUE(m == 2 || m == 3);
    const std::vector<mtest::Near> nb = mtest::nearest(g.positions, g.positions[size_t(e)], 6);
    // The box starts inside out, so the first neighbour sets both corners.
    Vector lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (const auto& x : nb) {
      const Vector& p = g.positions[size_t(x.index)];
      lo = Vector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
      hi = Vector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    for (int k = 0; k < m; ++k, ++at) {
      ASSERT_LT(at, total);
      const Vector& q = s.multPositions.items[at];
      // A weighted mean of the neighbours' positions cannot leave their bounding box. The margin
      // of 1e-5 covers float rounding.
      EXPECT_TRUE(q.x >= lo.x - 1e-5f && q.x <= hi.x + 1e-5f && q.y >= lo.y - 1e-5f &&
                  q.y <= hi.y + 1e-5f && q.z >= lo.z - 1e-5f && q.z <= hi.z + 1e-5f)
          << e;
      // This method copies attributes from one neighbour instead of averaging them, so the size
      // must match exactly and identifies the lender. Age and velocity must then come from that
      // same neighbour. The search needs sizes that differ between neighbours.
      const auto lender = std::find_if(nb.begin(), nb.end(), [&](const mtest::Near& x) {
        return g.sizes[size_t(x.index)] == s.multSizes.items[at];
      });
      ASSERT_NE(lender, nb.end()) << e;
      EXPECT_EQ(s.multAges.items[at], g.ages[size_t(lender->index)]);
      EXPECT_EQ(s.multVelocities.items[at].x, g.velocities[size_t(lender->index)].x);
    }
  }
  EXPECT_EQ(total, at);
}

TEST(ParticleMultiplyCount, ParticlesWithoutANeighbourGetNone) {
  struct Case {
    const char* name;
    std::vector<Vector> points;
    int neighbours;
    int method;
  };
  // Four ways to end up without usable neighbours: no other particle, one too far away, and a
  // requested count of 1 or 0. With a count of 1 nothing is added even though two others lie 0.1
  // away.
  const std::vector<Case> cases = {
      {"one particle", {Vector(1, 2, 3)}, 6, 1},
      {"beyond 1e17", {Vector(0, 0, 0), Vector(2e17f, 0, 0)}, 6, 1},
      {"one neighbour asked", {Vector(0, 0, 0), Vector(0.1f, 0, 0), Vector(0, 0.1f, 0)}, 1, 0},
      {"none asked", {Vector(0, 0, 0), Vector(0.1f, 0, 0)}, 0, 1},
  };
  for (const Case& c : cases) {
    Gathered g;
    for (size_t i = 0; i < c.points.size(); ++i) {
      g.positions.push_back(c.points[i]);
      g.sizes.push_back(1.0f);
      g.ids.push_back(int64_t(i));
    }
    MultShader s;
    s.cntmulIncNbrs = c.neighbours;
    s.cntmulIncMeth = uint8_t(c.method);
    s.fill(g);
    // A multiplier of 4 would otherwise add three particles to each source, so an unchanged total
    // shows that all were passed over.
    EXPECT_EQ(s.multiply(4.0f), int(c.points.size())) << c.name;
    EXPECT_EQ(s.multSizes.count, int64_t(c.points.size())) << c.name;
    EXPECT_EQ(s.outOfMemory.load(), 0) << c.name;
  }
}

// With all three at one point the ball has radius 0 and each weight t - d2 is 0, so no weighted
// mean can be formed. The new particles must take the attributes of their own source, which differ
// here so that a mix-up shows.
TEST(ParticleMultiplyCount, CoincidentNeighboursCopyTheParticle) {
  Gathered g;
  for (int i = 0; i < 3; ++i) {
    g.positions.emplace_back(2.0f, -1.0f, 0.5f);
    g.velocities.emplace_back(float(i), 0.0f, 1.0f);
    g.sizes.push_back(0.5f + float(i));
    g.ages.push_back(10.0f * float(i));
    g.ids.push_back(i);
  }
  MultShader s;
  s.fill(g);
  ASSERT_EQ(s.multiply(3.0f), 3 + 3 * 2);  // a = 2 exactly: two each
  for (int e = 0; e < 3; ++e)
    for (int k = 0; k < 2; ++k) {
      // Two new particles per source, after the three gathered ones: source 1 owns slots 5 and 6.
      const int at = 3 + 2 * e + k;
      EXPECT_EQ(s.multPositions.items[at].x, 2.0f);
      EXPECT_EQ(s.multPositions.items[at].y, -1.0f);
      EXPECT_EQ(s.multPositions.items[at].z, 0.5f);
      EXPECT_EQ(s.multSizes.items[at], g.sizes[size_t(e)]);
      EXPECT_EQ(s.multAges.items[at], g.ages[size_t(e)]);
      EXPECT_EQ(s.multVelocities.items[at].x, float(e));
    }
}

// A missing attribute array stays empty and is not padded to the new total, while sizes and ages
// still grow along with the positions.
TEST(ParticleMultiplyCount, NoGatheredVelocitiesNoneProduced) {
  const Gathered g = mtest::jittered(40, 3, false);
  MultShader s;
  s.fill(g);
  const int total = s.multiply(2.0f);
  EXPECT_GT(total, 40);
  EXPECT_EQ(s.multVelocities.count, 0);
  EXPECT_EQ(s.multSizes.count, total);
  EXPECT_EQ(s.multAges.count, total);
}

TEST(ParticleMultiplyCount, MultiplierBeyondTheArraysFailsCleanly) {
  const std::string log = soltest::makeTempDir("multcount") + "/mult.log";
  setLogFilePath(log.c_str(), 1);
  // Each of these asks for more new particles than a 32-bit int can count: 3e9 already exceeds
  // 2147483647 for a single source. Infinity has to take the same path as the large finite values.
  for (float cntmul : {3e9f, 1e30f, INFINITY}) {
    setLogFilePath(nullptr, 1);
    MultShader s;
    s.fill(mtest::jittered(10, 5));
    EXPECT_EQ(s.multiply(cntmul), 0) << cntmul;
    EXPECT_EQ(s.outOfMemory.load(), 1);
    // The position array is released and the returned total is 0, so no caller sees a
    // half-extended set.
    EXPECT_EQ(s.multPositions.count, 0);
    EXPECT_EQ(s.multPositions.items, nullptr);
    EXPECT_EQ(s.multSizes.count, 10);  // the rest are kept as gathered
    EXPECT_NE(soltest::readFile(log).find("ParticleShaderCommon::multCountMT out of memory during add\n"),
              std::string::npos);
  }
}

TEST(ParticleMultiplyCount, AbortAddsNothing) {
  soltest::RecordingProgress progress;
  // The very first abort query already answers yes, so the call must return the gathered count of
  // 50. An abort is not a failure: outOfMemory stays 0.
  progress.abortAfterQueries = 1;
  progress.abortValue = 1;
  MultShader s;
  s.fill(mtest::jittered(50, 9));
  EXPECT_EQ(s.multiply(5.0f, &progress), 50);
  EXPECT_EQ(s.multSizes.count, 50);
  EXPECT_EQ(s.outOfMemory.load(), 0);
}
