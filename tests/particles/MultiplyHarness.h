// Test scaffolding for count multiplication: a shader whose default job count is set by the
// test, gathered particles filled into its arrays, the new-particle count rule and the nearest
// neighbours by brute force.
// Thread contract: used from the test's thread only.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "CollectHarness.h"
#include "particles/ParticleShaderCommon.h"

namespace mtest {

struct Gathered {
  std::vector<LumoUtils::Vector> positions, velocities;
  std::vector<float> sizes, ages;
  std::vector<int64_t> ids;
};

class MultShader : public ParticleShaderCommon {
 public:
  MultShader() : ParticleShaderCommon(nullptr) {}
  int jobs = 1;
  int defaultThreadCount() override { return jobs; }

  void fill(const Gathered& g) {
    auto put = [](auto& array, const auto& v) {
      array.setSize(int64_t(v.size()), nullptr, true);
      for (size_t i = 0; i < v.size(); ++i) array.items[i] = v[i];
    };
    put(multPositions, g.positions);
    put(multVelocities, g.velocities);
    put(multSizes, g.sizes);
    put(multAges, g.ages);
    put(multIds, g.ids);
  }
  int multiply(float cntmul, LumoUtils::ProgressCallback* progress = nullptr) {
    return multiplyCount(cntmul, multPositions, multVelocities, multSizes, multAges, multIds,
                         progress);
  }
};

// Jittered lattice points with distinct attributes (no ties among nearest distances).
inline Gathered jittered(int n, uint32_t seed, bool withVelocities = true) {
  Gathered g;
  for (int i = 0; i < n; ++i) {
    auto r = [&]() {
      seed = ptest::refLcg(seed);
      return float(ptest::refUnit(seed)) - 0.5f;
    };
    const float x = float(i % 7) + 0.6f * r(), y = float((i / 7) % 7) + 0.6f * r(),
                z = float(i / 49) + 0.6f * r();
    g.positions.emplace_back(x, y, z);
    if (withVelocities) g.velocities.emplace_back(float(i), -2.0f * float(i), 0.5f);
    g.sizes.push_back(0.1f + 0.01f * float(i));
    g.ages.push_back(3.0f * float(i));
    g.ids.push_back(1000 + 17 * int64_t(i));
  }
  return g;
}

// New particles for a gathered particle with this seed: a = cntmul - 1, one more than floor(a)
// when the fraction of a exceeds u(seed).
inline int expectedCount(float cntmul, uint32_t seed) {
  const double a = double(cntmul) - 1.0;
  const double w = std::floor(a);
  return int(w) + (a - w > ptest::refUnit(seed) ? 1 : 0);
}

struct Near {
  int index;
  float d2;
};

// The k nearest (squared distance as a float sum of squares), nearest first.
inline std::vector<Near> nearest(const std::vector<LumoUtils::Vector>& pts,
                                 const LumoUtils::Vector& p, int k) {
  std::vector<Near> all;
  for (size_t i = 0; i < pts.size(); ++i) {
    const float dx = pts[i].x - p.x, dy = pts[i].y - p.y, dz = pts[i].z - p.z;
    all.push_back({int(i), dx * dx + dy * dy + dz * dz});
  }
  std::sort(all.begin(), all.end(), [](const Near& a, const Near& b) { return a.d2 < b.d2; });
  if (int(all.size()) > k) all.resize(size_t(k));
  return all;
}

}  // namespace mtest
