// Bubble-size optimisation of random foam (1e5 and 1e6 spheres) on all jobs, with one run on a
// single job beside it for the speed-up, and the O(n^2) reference of the two passes at 1e4
// spheres beside our own time there, for scale.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "FoamHarness.h"
#include "RegisteredThreadManager.h"

using ftest::Ball;

namespace {

// Foam as dense as the tests' (1500 balls in the unit cube), without the borderline filter.
std::vector<Ball> foam(int n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float side = std::cbrt(float(n) / 1500.0f);
  std::vector<Ball> b;
  b.reserve(size_t(n));
  while (int(b.size()) < n) {
    if (!b.empty() && u(rng) < 0.2f) {
      const Ball host = b[size_t(rng() % b.size())];
      const float r = host.r * (0.2f + 0.5f * u(rng)), room = (host.r - r) * 0.5f;
      b.push_back(Ball{host.x + room, host.y, host.z, r});
    } else {
      b.push_back(Ball{u(rng) * side, u(rng) * side, u(rng) * side, 0.06f + 0.1f * u(rng)});
    }
  }
  return b;
}

double optimizeSeconds(const std::vector<Ball>& balls, int jobs, int* used) {
  ParticleShaderCommon s(nullptr);
  ftest::fill(s, balls);
  const auto t0 = std::chrono::steady_clock::now();
  s.optimizeSizes(nullptr, jobs);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (used) *used = s.spheres.count;
  benchmark::DoNotOptimize(s.spheres.items);
  return t;
}

void BM_OptimizeSizes(benchmark::State& state) {
  soltest::RegisteredThreadManager pool;
  const int n = int(state.range(0));
  const std::vector<Ball> balls = foam(n);
  int kept = 0;
  double all = 0.0;
  for (auto _ : state) {
    const double t = optimizeSeconds(balls, -1, &kept);
    state.SetIterationTime(t);
    all += t;
  }
  all /= double(state.iterations());
  const double one = optimizeSeconds(balls, 1, nullptr);
  SOLUtils::SolParallel probe;
  probe.initThreads(-1);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["jobs"] = probe.threadCount;
  state.counters["kept"] = kept;
  state.counters["one_job_s"] = one;
  state.counters["all_jobs_s"] = all;
  state.counters["speedup"] = one / all;
}

// The reference of the tests at 1e4 spheres (removal test and pair sums, both O(n^2)).
void BM_QuadraticReference(benchmark::State& state) {
  soltest::RegisteredThreadManager pool;
  const int n = int(state.range(0));
  const std::vector<Ball> balls = foam(n);
  double ours = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::set<int> removed = ftest::referenceRemoved(balls);
    std::vector<Ball> kept;
    for (int i = 0; i < n; ++i)
      if (!removed.count(i)) kept.push_back(balls[size_t(i)]);
    benchmark::DoNotOptimize(ftest::referenceSums(kept).data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  ours = optimizeSeconds(balls, 1, nullptr);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ours_one_job_s"] = ours;
}

}  // namespace

BENCHMARK(BM_OptimizeSizes)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_QuadraticReference)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
