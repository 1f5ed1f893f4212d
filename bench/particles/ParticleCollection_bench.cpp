// Collection of 1e6 particles into spheres on one job and on all jobs, beside a memcpy of the
// bytes the collection writes (the sphere records and their velocities); the ratio is printed as
// a counter of each run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "CollectHarness.h"
#include "RegisteredThreadManager.h"

using LumoUtils::Vector;

namespace {

constexpr int kCount = 1000000;


void BM_CollectSpheres(benchmark::State& state) {
  soltest::RegisteredThreadManager pool;
  ptest::VectorSource src;
  for (int i = 0; i < kCount; ++i)
    src.add(Vector(float(i % 1000), float(i / 1000), 0.5f), 0.1f, i, Vector(1, 0, 0));
  const int jobs = state.range(0) == 0 ? -1 : 1;  // -1: the default count, one per core
  int used = 1;
  size_t bytes = 0;
  double collect = 0.0;
  for (auto _ : state) {
    const auto c0 = std::chrono::steady_clock::now();
    ptest::CollectingShader s;
    s.mode = 1;
    s.source = &src;
    s.params.moblur = 1;
    s.run(0, jobs);
    used = s.threadCount;
    bytes = size_t(s.spheres.count) * sizeof(PRT) + size_t(s.velocities.count) * sizeof(Vector);
    benchmark::DoNotOptimize(s.spheres.items);
    collect += std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
  }
  collect /= double(state.iterations());
  // The peer: copying the same bytes once.
  std::vector<char> from(bytes, 1), to(bytes);
  const auto t0 = std::chrono::steady_clock::now();
  const int reps = 20;
  for (int r = 0; r < reps; ++r) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  const double copy = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
  state.SetItemsProcessed(state.iterations() * kCount);
  state.counters["jobs"] = used;
  state.counters["memcpy_s"] = copy;
  state.counters["memcpy_particles_per_s"] = kCount / copy;
  state.counters["collect_over_memcpy"] = collect / copy;  // times slower than the copy
}

}  // namespace

BENCHMARK(BM_CollectSpheres)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
