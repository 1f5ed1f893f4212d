// Sphere hit search on one thread over 10^3 to 10^6 random spheres: rays per second of
// findNextHit's first surface (mode 0) beside a brute-force loop over every sphere that finds
// the same nearest surface, with the speed-up and the ray-sphere tests per ray of each; and
// whole rays followed surface by surface in modes 0, 1 and 2.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <lumo/VectorMath.h>

#include "GlobalThreadManager.h"
#include "WinThreadManager.h"
#include "particles/ParticleShaderCommon.h"
#include "volume/Illuminator.h"
#include "volume/VolumeShader.h"

namespace {
using LumoUtils::Vector;
using SOLUtils::SolKDTree;

constexpr float kSide = 100.0f;

void registerManager() {
  // The static initialiser runs once, so the manager is created and registered a single time
  // although the benchmark is entered for several sizes.
  static LumoUtils::ThreadManager* m = [] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    SOLUtils::setGlobalThreadManager(tm);
    return tm;
  }();
  (void)m;
}

// Hands the colour back unchanged, so that shading adds next to nothing to the timed search.
class Illum : public VolumeShader::Illuminator {
 public:
  LumoUtils::Color& illuminate(LumoUtils::Color& out, const Vector&, const LumoUtils::Color& c,
                               VolumeShader::LightSampleArray*, LumoUtils::LightingResult*) override {
    out = c;
    return out;
  }
};

// The sphere tree with every ray-sphere test counted.
class CountingTree : public SphereTree {
 public:
  using SphereTree::SphereTree;
  int intersect(int index, Ray& ray, float time) const override {
    ++tests;
    return SphereTree::intersect(index, ray, time);
  }
  // Mutable because intersect is const; a plain integer is enough as the rays are traced on one
  // thread.
  mutable uint64_t tests = 0;
};

// Keeps the nearest hit, as the search does.
class Nearest : public SolKDTree::TraverseControl {
 public:
  // Hits may arrive in any order: for 7, 4, 5 the first two are accepted and lower the limit, and
  // 5 is rejected. A hit at exactly the current limit is accepted.
  bool reject(int, float t, float) override {
    if (t > nearest) return true;
    nearest = t;
    return false;
  }
  float nearest = FLT_MAX;
};

// volume is declared before common, so it is constructed before common receives its address and
// destroyed after it.
struct Scene {
  VolumeShader volume;
  ParticleShaderCommon common{&volume};
  std::vector<Vector> origins, directions;

  explicit Scene(int n) {
    std::mt19937 rng{uint32_t(n)};
    // The radius shrinks with the cube root of n, which keeps the filled share of the cube about
    // equal: 2.5 for 1000 spheres, 0.25 for 10^6. The area facing a ray still grows, by a factor
    // of ten between these two.
    const float r = 0.25f * kSide / std::cbrt(float(n));
    std::uniform_real_distribution<float> c(5.0f, kSide - 5.0f), rr(0.5f * r, 1.5f * r),
        side(0.0f, kSide), tilt(-0.3f, 0.3f);
    for (int i = 0; i < n; ++i) {
      PRT s;
      s.position = Vector(c(rng), c(rng), c(rng));
      s.radius = rr(rng);
      s.squaredRadius = s.radius * s.radius;
      s.weight = s.radius;
      common.spheres.appendItem(s);
    }
    for (int i = 0; i < 4096; ++i) {
      // Rays start below the cube. With 1000 spheres the largest radius is 3.75 and centres lie at
      // 5 or above, so no origin is inside a sphere.
      origins.push_back(Vector(side(rng), side(rng), -10.0f));
      directions.push_back(LumoUtils::normalize(Vector(tilt(rng), tilt(rng), 1.0f)));
    }
    common.mode = 0;
    common.buildParticleTree(&volume);
  }

  // The parameter range from 0 to 1e6 matches bruteForce and the counted traversal, otherwise
  // their first hits could not be compared. The const_cast is there because init takes a non-const
  // volume.
  RayMarchContext record(int i) const {
    GridRay g;
    g.setRay(origins[size_t(i)], directions[size_t(i)]);
    g.t = 0.0f;
    g.tEnd = 1e6f;
    g.step = 0.0f;
    RayMarchContext r;
    r.init(g, const_cast<VolumeShader*>(&volume), true);
    r.flags = RayMarchContext::kShading;
    return r;
  }

  // The first surface's parameter (FLT_MAX none) and, with walk, the number of surfaces.
  float follow(int i, bool walk, int& surfaces) {
    Illum illum;
    RayMarchContext r = record(i);
    int32_t hits[2];
    Vector pos, normal;
    float first = FLT_MAX;
    bool start = true;
    while (!common.findNextHit(r, illum, volume.renderParams, 0.0f, start, false, r.rayWeight,
                               hits, pos, normal)) {
      if (start) first = r.t;
      start = false;
      ++surfaces;
      r.insideSphere = hits[1];
      if (!walk || surfaces > 100000) break;
    }
    return first;
  }

  // tmax is both the search limit and the result: each hit lowers it, so farther spheres fail
  // afterwards and the nearest surface remains. A miss gives FLT_MAX and not 1e6, the same value
  // follow gives.
  float bruteForce(int i) const {
    float tmax = 1e6f;
    bool hit = false;
    for (int k = 0; k < common.spheres.count; ++k) {
      const PRT& s = common.spheres.items[k];
      if (SphereTree::intersectSphere(origins[size_t(i)] - s.position, directions[size_t(i)],
                                      s.squaredRadius, 0.0f, tmax, false))
        hit = true;
    }
    return hit ? tmax : FLT_MAX;
  }
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_SphereHitSearch(benchmark::State& state) {
  registerManager();
  const int n = int(state.range(0));
  Scene s(n);
  const int rays = int(s.origins.size());
  // Fewer rays for large scenes keep the brute-force work bounded: 100 rays times 10^6 spheres is
  // 10^8 tests, 400 times 10^5 is 4 * 10^7, about as many as 4096 times 10^4.
  const int bruteRays = n >= 1000000 ? 100 : (n >= 100000 ? 400 : rays);
  for (auto _ : state) {
    // First surfaces, mode 0.
    s.common.mode = 0;
    // This flag goes with the mode, 1 for mode 0 and 0 for the others, so it is set again whenever
    // the mode changes.
    s.common.sphereTree.acceptFarExit = 1;
    std::vector<float> first(size_t(rays), FLT_MAX);
    int surfaces = 0;
    auto t0 = std::chrono::steady_clock::now();
    const int reps = 5;
    for (int rep = 0; rep < reps; ++rep)
      for (int i = 0; i < rays; ++i) first[size_t(i)] = s.follow(i, false, surfaces);
    const double searchTime = seconds(t0) / (double(reps) * rays);

    t0 = std::chrono::steady_clock::now();
    int agree = 0, found = 0;
    for (int i = 0; i < bruteRays; ++i) {
      const float b = s.bruteForce(i);
      if (b < FLT_MAX) ++found;
      // Agreement is two misses or a relative match: at b = 50 the two may differ by 0.0051. A hit
      // on one side against a miss on the other fails the tolerance.
      if ((b == FLT_MAX && first[size_t(i)] == FLT_MAX) ||
          std::fabs(b - first[size_t(i)]) <= 1e-4f * (1.0f + b))
        ++agree;
    }
    const double bruteTime = seconds(t0) / bruteRays;

    // Tests per ray of the first search.
    CountingTree counting(&s.common, &s.volume);
    counting.acceptFarExit = 1;
    counting.build(n, false, true, false);
    for (int i = 0; i < rays; ++i) {
      SolKDTree::Ray ray;
      ray.set(s.origins[size_t(i)], s.directions[size_t(i)], 0.0f, 1e6f);
      // A new control for each ray, because the nearest distance of the previous ray would reject
      // valid hits.
      Nearest control;
      int kind = 0;
      counting.root.intersectRay(&counting, ray, &control, 0.0f, &kind);
    }

    state.counters["m0_first_rays_per_s"] = 1.0 / searchTime;
    state.counters["brute_rays_per_s"] = 1.0 / bruteTime;
    state.counters["speedup"] = bruteTime / searchTime;
    state.counters["tests_per_ray"] = double(counting.tests) / rays;
    state.counters["brute_tests_per_ray"] = n;
    state.counters["agree"] = double(agree) / bruteRays;
    state.counters["hit_share"] = double(found) / bruteRays;

    // Whole rays, surface by surface, in each mode.
    for (int mode = 0; mode < 3; ++mode) {
      // The tree built in the constructor serves all three modes; only the mode and the flag
      // change here.
      s.common.mode = mode;
      s.common.sphereTree.acceptFarExit = mode == 0 ? 1 : 0;
      int count = 0;
      t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < rays; ++i) s.follow(i, true, count);
      const double t = seconds(t0) / rays;
      const char* names[3][2] = {{"m0_walk_rays_per_s", "m0_surfaces"},
                                 {"m1_walk_rays_per_s", "m1_surfaces"},
                                 {"m2_walk_rays_per_s", "m2_surfaces"}};
      state.counters[names[mode][0]] = 1.0 / t;
      state.counters[names[mode][1]] = double(count) / rays;
    }
  }
}

}  // namespace

BENCHMARK(BM_SphereHitSearch)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
