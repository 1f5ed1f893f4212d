// The Speed pass over a 256^3 dense velocity grid on one job and on every pool thread, beside
// the memory traffic it cannot beat: a plain loop reading three grids and writing one, on one
// and on the same number of threads. The last lines print the speed-up and the share of the
// bandwidth floor the pass reaches.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DefaultThreadCount.h"
#include "WinThreadManager.h"
#include "cache/MTBuildScalarSpeedFromVelocity.h"

namespace {
const int32_t kRes[3] = {256, 256, 256};
// The cast widens the product to 64 bits before the multiplications: 256 * 256 * 256 = 16,777,216
// cells. Later expressions such as kCells * k and the byte totals inherit that width.
const int64_t kCells = int64_t(kRes[0]) * kRes[1] * kRes[2];

// Three input grids and one output grid, shared by both benchmarks. ok turns false at the first
// failed allocation and the constructor stops there, so holder may be dereferenced only while ok
// is true.
struct Velocity {
  FloatGridHandle v[3];
  FloatGridHandle speed;
  bool ok = true;
  Velocity() {
    for (int a = 0; a < 3; ++a) {
      ok = ok && v[a].allocate(kRes);
      if (!ok) return;
      float* p = v[a].holder->values.items;
      // The modulo keeps the sine's argument below about 82, where a float still resolves the 0.01
      // steps; the values repeat every 7919 cells.
      for (int64_t i = 0; i < kCells; ++i) p[i] = std::sin(float(i % 7919) * 0.01f + float(a));
    }
    ok = ok && speed.allocate(kRes);
  }
};

// Built on the first call, which both benchmarks make before their timed loops, so filling the
// grids is not measured.
Velocity& velocity() {
  static Velocity v;
  return v;
}

int allThreads() { return getDefaultThreadCount(); }

// Arg 0: one job; 1: the default count.
void BM_SpeedPass(benchmark::State& state) {
  Velocity& g = velocity();
  if (!g.ok) {
    state.SkipWithError("no memory");
    return;
  }
  LumoUtils::ThreadManager* m = LumoUtils::createWinThreadManager();
  {
    // The inner block ends the life of pass before the manager it was given is destroyed below.
    const FloatGridHandle* in[3] = {&g.v[0], &g.v[1], &g.v[2]};
    MTBuildScalarSpeedFromVelocity pass(in, g.speed, kCells, m);
    for (auto _ : state) {
      if (!pass.run(state.range(0) ? -1 : 1)) state.SkipWithError("pass refused");
      benchmark::DoNotOptimize(g.speed.holder->values.items);
    }
    state.counters["threads"] = pass.threadCount;
  }
  LumoUtils::destroyWinThreadManager(m);
  // Each cell counts three 4-byte reads and one 4-byte write, 16 bytes, so one iteration moves
  // 268,435,456 bytes.
  state.SetBytesProcessed(state.iterations() * kCells * 16);
  state.SetItemsProcessed(state.iterations() * kCells);
}

// The same reads and write without the arithmetic, split over plain threads.
void BM_ReadThreeWriteOne(benchmark::State& state) {
  Velocity& g = velocity();
  if (!g.ok) {
    state.SkipWithError("no memory");
    return;
  }
  const int threads = state.range(0) ? allThreads() : 1;
  const float* x = g.v[0].holder->values.items;
  const float* y = g.v[1].holder->values.items;
  const float* z = g.v[2].holder->values.items;
  float* out = g.speed.holder->values.items;
  auto range = [&](int64_t a, int64_t b) {
    for (int64_t i = a; i < b; ++i) out[i] = x[i] + y[i] + z[i];
  };
  for (auto _ : state) {
    std::vector<std::thread> pool;
    // Multiplying before dividing makes neighbouring ranges meet exactly: three threads split at
    // 5,592,405 and 11,184,810, and the last range ends at kCells. The loop starts at 1 because
    // the calling thread takes range 0 itself.
    for (int k = 1; k < threads; ++k) pool.emplace_back(range, kCells * k / threads, kCells * (k + 1) / threads);
    range(0, kCells / threads);
    // Every thread must be joined before pool goes out of scope, since destroying a joinable
    // std::thread terminates the program. Starting and joining the threads is part of the measured
    // time.
    for (std::thread& t : pool) t.join();
    benchmark::DoNotOptimize(out);
  }
  state.counters["threads"] = threads;
  state.SetBytesProcessed(state.iterations() * kCells * 16);
  state.SetItemsProcessed(state.iterations() * kCells);
}

// Real time is needed because the calling thread's CPU time would miss the work of the other
// threads. It also appends "/real_time" to the run names, which main looks up.
BENCHMARK(BM_SpeedPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadThreeWriteOne)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

class RateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      // A repeated run of the same name overwrites the earlier rate, so the last one counts.
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark that did not run, for instance because of a filter, yields 0, and the checks below
  // then keep it from becoming a divisor.
  auto rate = [&](const char* name) {
    auto it = reporter.rates.find(name);
    return it == reporter.rates.end() ? 0.0 : it->second;
  };
  const double one = rate("BM_SpeedPass/0/real_time"), all = rate("BM_SpeedPass/1/real_time");
  const double floorOne = rate("BM_ReadThreeWriteOne/0/real_time");
  const double floorAll = rate("BM_ReadThreeWriteOne/1/real_time");
  if (one > 0 && all > 0)
    std::printf("Speed pass: all threads / one thread %.2f (cells/s %.3g against %.3g)\n", all / one, all, one);
  if (floorOne > 0 && floorAll > 0)
    std::printf("Speed pass / read-three-write-one floor: one thread %.2f, all threads %.2f\n", one / floorOne,
                all / floorAll);
  benchmark::Shutdown();
  return 0;
}
