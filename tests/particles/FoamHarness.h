// Test scaffolding for bubble-size optimisation: random foam without borderline pairs, a
// shader filled from it (each sphere's velocity, displacement and age name its original index),
// and the O(n^2) reference of the removal and the shrink, computed in double.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "particles/ParticleShaderCommon.h"

namespace ftest {

struct Ball {
  float x, y, z, r;
};

inline double dist(const Ball& a, const Ball& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// No decision of either pass lies within eps of its threshold for this pair (an exact copy
// is allowed: its decision is exact).
inline bool clearOfBorders(const Ball& a, const Ball& b, double eps) {
  const double d = dist(a, b);
  if (d == 0.0 && a.r == b.r) return true;
  const Ball& big = a.r >= b.r ? a : b;
  const Ball& small = a.r >= b.r ? b : a;
  const double R = big.r, r = small.r;
  if (d > std::fmax(1.2 * R, R + r) + eps) return true;  // the pair never meets
  return std::fabs(R - r) > eps && std::fabs(R - d - r) > eps && std::fabs(d - (R + r)) > eps &&
         std::fabs(d - 1.2 * R) > eps && d > eps;
}

// n balls in the unit cube, about a fifth of them placed inside an earlier one, then `copies`
// exact copies of earlier balls.
inline std::vector<Ball> makeFoam(uint32_t seed, int n, int copies, float rmin = 0.06f,
                                  float rmax = 0.16f, double eps = 1e-4) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<Ball> balls;
  while (int(balls.size()) < n) {
    Ball c;
    if (!balls.empty() && u(rng) < 0.2f) {
      const Ball& host = balls[size_t(rng() % balls.size())];
      c.r = host.r * (0.2f + 0.5f * u(rng));
      const float room = (host.r - c.r) * 0.9f * u(rng);
      float dx = u(rng) - 0.5f, dy = u(rng) - 0.5f, dz = u(rng) - 0.5f;
      const float l = std::sqrt(dx * dx + dy * dy + dz * dz) + 1e-6f;
      c.x = host.x + dx / l * room;
      c.y = host.y + dy / l * room;
      c.z = host.z + dz / l * room;
    } else {
      c = Ball{u(rng), u(rng), u(rng), rmin + (rmax - rmin) * u(rng)};
    }
    bool ok = true;
    for (const Ball& b : balls)
      if (!clearOfBorders(b, c, eps)) {
        ok = false;
        break;
      }
    if (ok) balls.push_back(c);
  }
  for (int k = 0; k < copies; ++k) balls.push_back(balls[size_t(rng() % size_t(n))]);
  return balls;
}

inline void fill(ParticleShaderCommon& s, const std::vector<Ball>& balls) {
  for (size_t i = 0; i < balls.size(); ++i) {
    const Ball& b = balls[i];
    PRT p;
    p.position = LumoUtils::Vector(b.x, b.y, b.z);
    p.radius = b.r;
    p.squaredRadius = b.r * b.r;
    p.weight = b.r;
    s.spheres.appendItem(p);
    s.velocities.appendItem(LumoUtils::Vector(float(i), 1.0f, 2.0f));
    s.negDisplacements.appendItem(LumoUtils::Vector(-1.0f, float(i), 0.0f));
    s.ages.appendItem(float(i) + 0.5f);
  }
}

// The original index of slot k, read from its velocity; -1 when the parallel arrays disagree.
inline int originOf(const ParticleShaderCommon& s, int k) {
  const int v = int(s.velocities.items[k].x);
  if (s.negDisplacements.items[k].y != float(v) || s.ages.items[k] != float(v) + 0.5f) return -1;
  return v;
}

// Removed: j lies inside some other ball i that is larger, or equal with a lower index.
inline std::set<int> referenceRemoved(const std::vector<Ball>& b) {
  std::set<int> out;
  const int n = int(b.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      if (i == j) continue;
      if (b[j].r > b[i].r || (b[j].r == b[i].r && j < i)) continue;
      if (dist(b[i], b[j]) + b[j].r <= b[i].r) {
        out.insert(j);
        break;
      }
    }
  return out;
}

struct Sums {
  double S, W;
};

// The intersection sums of the survivors (their own term included): each pair once, by the
// larger ball, within 1.2 times its radius.
inline std::vector<Sums> referenceSums(const std::vector<Ball>& b) {
  std::vector<Sums> s(b.size());
  for (size_t i = 0; i < b.size(); ++i) s[i] = {double(b[i].r) * b[i].r, double(b[i].r) * b[i].r * b[i].r};
  for (size_t i = 0; i < b.size(); ++i)
    for (size_t j = i + 1; j < b.size(); ++j) {
      const bool iBig = b[i].r >= b[j].r;
      const size_t a = iBig ? i : j, c = iBig ? j : i;
      const double ra = b[a].r, rc = b[c].r, d = dist(b[a], b[c]);
      if (d > 1.2 * ra || d > ra + rc || ra >= rc + d) continue;
      const double cosA = (rc * rc - ra * ra - d * d) / (-2.0 * ra * d);
      const double bb = std::fmax(ra * cosA, 0.0);
      const double w = std::fmax(1.0 - cosA * cosA, 0.0) * ra * ra;
      s[a].S += w;
      s[a].W += bb * w;
      s[c].S += w;
      s[c].W += (d - bb) * w;
    }
  return s;
}

inline double referenceRadius(double r, const Sums& s) {
  const double limit = 9.0 * r * r;
  if (!(s.S > limit)) return r;
  const double f = std::fmin(s.S / limit - 1.0, 1.0);
  return r + (s.W / s.S - r) * f;
}

// Runs the reference and compares: the survivors by original index, each one's radius (relative
// tolerance: the sums are float sums in an order that depends on timing).
// dense: also require that the foam was dense enough to remove and shrink a fair share.
inline void expectReference(const ParticleShaderCommon& s, const std::vector<Ball>& balls,
                            bool dense = true, double tolerance = 2e-4) {
  const std::set<int> removed = referenceRemoved(balls);
  ASSERT_EQ(s.spheres.count, int(balls.size() - removed.size()));
  ASSERT_EQ(s.velocities.count, s.spheres.count);
  ASSERT_EQ(s.negDisplacements.count, s.spheres.count);
  ASSERT_EQ(s.ages.count, s.spheres.count);
  std::vector<Ball> survivors;
  std::set<int> kept;
  for (int k = 0; k < s.spheres.count; ++k) {
    const int o = originOf(s, k);
    ASSERT_GE(o, 0) << "slot " << k << " lost its parallel entries";
    ASSERT_EQ(removed.count(o), 0u) << "ball " << o << " should be removed";
    ASSERT_TRUE(kept.insert(o).second);
    const PRT& p = s.spheres.items[k];
    ASSERT_EQ(p.position.x, balls[size_t(o)].x);
    ASSERT_EQ(p.position.z, balls[size_t(o)].z);
    survivors.push_back(balls[size_t(o)]);
  }
  const std::vector<Sums> sums = referenceSums(survivors);
  int shrunk = 0;
  for (int k = 0; k < s.spheres.count; ++k) {
    const double want = referenceRadius(survivors[size_t(k)].r, sums[size_t(k)]);
    const PRT& p = s.spheres.items[k];
    ASSERT_NEAR(p.radius, want, tolerance * survivors[size_t(k)].r) << "slot " << k;
    ASSERT_FLOAT_EQ(p.squaredRadius, p.radius * p.radius);
    if (want < survivors[size_t(k)].r * 0.99) ++shrunk;
  }
  if (!dense) return;
  EXPECT_GT(shrunk, s.spheres.count / 5) << "the foam should be dense enough to shrink";
  EXPECT_GT(removed.size(), balls.size() / 10);
}

}  // namespace ftest
