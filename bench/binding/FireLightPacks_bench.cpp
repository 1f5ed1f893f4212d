// Pack building of the fire lights over 1e3 to 1e5 lights beside one std::sort of the same
// lights along x; the last lines give our time over the sort's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include <lumo/FireLightsLumo.h>

namespace {

// The two owner hooks are answered here, with no plugin behind them, so the light container can be
// built and timed by itself.
class BenchFireLights : public FireLightsLumo {
 public:
  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return this; }
};

// The seed is the light count, so both benchmarks get identical lights for a given n, and repeated
// runs do too.
std::vector<FireLightProps> makeLights(int n) {
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::uniform_real_distribution<float> pos(-100.0f, 100.0f), c(0.0f, 1.0f);
  std::vector<FireLightProps> out;
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i)
    out.push_back(FireLightProps{{c(rng), c(rng), c(rng)}, {pos(rng), pos(rng), pos(rng)}, 0.1f + c(rng)});
  return out;
}

// main() pairs the two entries of one n to form the ratio.
std::map<std::pair<int, int>, double> seconds;  // (0 ours / 1 sort, n) -> seconds per run

void BM_BuildLightPacks(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<FireLightProps> src = makeLights(n);
  BenchFireLights fl;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts again from the same unbuilt list. The refill lies outside both the
    // library's clock and our own.
    fl.lights.setSize(0);
    for (const FireLightProps& l : src) fl.lights.appendItem(l);
    state.ResumeTiming();
    // A separate clock around the build alone supplies the table's figure, so the cost of pausing
    // and resuming the library's timer does not enter it.
    const auto t0 = std::chrono::steady_clock::now();
    fl.buildLightPacks();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(fl.packs.count);
  }
  seconds[{0, n}] = total / double(state.iterations());
}

void BM_StdSortAlongX(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<FireLightProps> src = makeLights(n);
  std::vector<FireLightProps> v;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The copy restores the unsorted order. Without it every iteration after the first would sort
    // a list that is already sorted.
    v = src;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    // The order is descending in x, and whole light records are moved, not indices.
    std::sort(v.begin(), v.end(),
              [](const FireLightProps& a, const FireLightProps& b) { return a.position.x > b.position.x; });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(v.data());
  }
  seconds[{1, n}] = total / double(state.iterations());
}

BENCHMARK(BM_StdSortAlongX)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildLightPacks)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nlights    packs us    std::sort us  ratio\n");
  // These sizes must match the Arg values registered above, or a row goes missing.
  for (int n : {1000, 10000, 100000}) {
    // count() is asked first because operator[] would insert a zero for a run that was filtered
    // out.
    if (!seconds.count({0, n}) || !seconds.count({1, n})) continue;
    const double ours = seconds[{0, n}], sort = seconds[{1, n}];
    std::printf("%-9d %-11.1f %-13.1f %.2f\n", n, ours * 1e6, sort * 1e6, sort > 0 ? ours / sort : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
