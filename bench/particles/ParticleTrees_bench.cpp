// Particle trees: buildParticleTree over 10^6 points (the tree and the spacing of 1000
// sampled points) beside nanoflann building its index over the same points and answering the
// same 1000 nearest-neighbour queries; the sphere tree over 10^6 spheres, still and moving.
// The last lines print the ratios.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "GlobalThreadManager.h"
#include "WinThreadManager.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleShaderCommon.h"
#include "volume/VolumeShader.h"

namespace {
using LumoUtils::Vector;

constexpr int kObjects = 1000000;

void registerManager() {
  static LumoUtils::ThreadManager* m = [] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    SOLUtils::setGlobalThreadManager(tm);
    return tm;
  }();
  (void)m;
}

// Filled once from a fixed seed on the first call and shared by all benchmarks, so both libraries
// index identical points. The static outlives the references that Cloud keeps to it.
const std::vector<Vector>& positions() {
  static std::vector<Vector> p = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    std::vector<Vector> out(kObjects);
    for (Vector& v : out) v = Vector(u(rng), u(rng), u(rng));
    return out;
  }();
  return p;
}

struct Cloud {
  const std::vector<Vector>& pts = positions();
  size_t kdtree_get_point_count() const { return pts.size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return d == 0 ? pts[i].x : (d == 1 ? pts[i].y : pts[i].z); }
  // With false nanoflann works out the bounds itself, and that work is part of the timed index
  // build.
  template <class B>
  bool kdtree_get_bbox(B&) const {
    return false;
  }
};
using Nanoflann = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3>;

struct Scene {
  VolumeShader volume;
  ParticleShaderCommon common{&volume};
};

void BM_PointTreeAndSpacing(benchmark::State& state) {
  registerManager();
  Scene s;
  // The mode goes with the array that is filled: 3 with points here, 0 with spheres in
  // BM_SphereTree.
  s.common.mode = 3;
  for (const Vector& p : positions()) s.common.points.appendItem(PointPRT{p, 0.1f});
  for (auto _ : state) {
    s.common.buildParticleTree(&s.volume);
    benchmark::DoNotOptimize(s.volume.renderParams.rendstep);
  }
}

void BM_NanoflannIndexAnd1000Queries(benchmark::State& state) {
  Cloud cloud;
  for (auto _ : state) {
    // Constructed inside the loop so that each iteration pays for the whole build, as
    // buildParticleTree does on our side.
    Nanoflann n(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    n.buildIndex();
    // Restarting from the same seed gives every iteration the same 1000 queries.
    uint32_t seed = 16941351u;
    double sum = 0;
    for (int k = 0; k < 1000; ++k) {
      const uint32_t s1 = lcg(seed), s2 = lcg(s1);
      seed = s2;
      // The index joins the upper halves of two draws: s1 = 0x12345678 and s2 = 0x9ABCDEF0 give
      // 0x9ABC1234, which is 2596016692, and modulo 10^6 that picks point 16692.
      const Vector& q = cloud.pts[((s2 & 0xFFFF0000u) | (s1 >> 16)) % uint32_t(kObjects)];
      const float p[3] = {q.x, q.y, q.z};
      uint32_t ids[2];
      float d2[2];
      n.knnSearch(p, 2, ids, d2);  // the point itself and its nearest other
      // Summing the distances gives the queries a visible result, so they cannot be optimised
      // away.
      sum += d2[1];
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_SphereTree(benchmark::State& state) {
  registerManager();
  Scene s;
  s.common.mode = 0;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> r(0.05f, 0.3f), v(-2.0f, 2.0f);
  for (const Vector& p : positions()) {
    PRT sphere;
    sphere.position = p;
    sphere.radius = r(rng);
    sphere.squaredRadius = sphere.radius * sphere.radius;
    s.common.spheres.appendItem(sphere);
    // Velocities are filled for the still case too; the two runs have the same data and differ
    // only in moblur.
    s.common.velocities.appendItem(Vector(v(rng), v(rng), v(rng)));
  }
  s.volume.renderParams.moblur = uint8_t(state.range(0));
  s.volume.renderParams.shutterLength = 0.5f;
  for (auto _ : state) {
    s.common.buildParticleTree(&s.volume);
    benchmark::DoNotOptimize(s.volume.gridBox);
  }
}

BENCHMARK(BM_PointTreeAndSpacing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NanoflannIndexAnd1000Queries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SphereTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Times come in the unit each benchmark was registered with. All use milliseconds, which the
    // printed lines rely on. With repetitions, a later run of the same name replaces the earlier
    // one.
    for (const Run& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark left out by a filter yields 0, and the checks below then skip the ratio instead of
  // dividing by zero.
  auto at = [&](const char* n) {
    auto it = reporter.ms.find(n);
    return it == reporter.ms.end() ? 0.0 : it->second;
  };
  // The names have to match the registrations: an Arg adds its value and UseRealTime adds the
  // real_time suffix. If either changes, the lookup finds nothing and the line silently
  // disappears.
  const double ours = at("BM_PointTreeAndSpacing/real_time");
  const double peer = at("BM_NanoflannIndexAnd1000Queries/real_time");
  const double still = at("BM_SphereTree/0/real_time"), moving = at("BM_SphereTree/1/real_time");
  if (ours > 0 && peer > 0)
    std::printf("point tree + spacing %.1f ms, nanoflann index + 1000 queries %.1f ms: ours/nanoflann %.2f\n",
                ours, peer, ours / peer);
  if (still > 0 && moving > 0 && peer > 0)
    std::printf("sphere tree still %.1f ms, moving %.1f ms: moving/still %.2f, still/nanoflann %.2f\n", still,
                moving, moving / still, still / peer);
  benchmark::Shutdown();
  return 0;
}
