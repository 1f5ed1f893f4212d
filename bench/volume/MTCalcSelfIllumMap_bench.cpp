// The self-illumination sweep over a 128^3 reduced grid holding a ball of smoke, with 1000
// source cells near its centre, on one thread and on all threads of a registered manager.
// Beside it the limit: a plain loop that reads and writes as many cells of a float array as
// the sweep's lines processed. Counters: seconds per 1000 sources, cells per second, and the
// speed-up of all threads over one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "GlobalThreadManager.h"
#include "WinThreadManager.h"
#include "volume/MTCalcSelfIllumMap.h"
#include "volume/VolumeShader.h"

using LumoUtils::Color;

namespace {

const int kN = 128;
const int kSources = 1000;

struct Scene {
  std::vector<float> extinction;
  std::vector<uint16_t> skip;
  std::vector<Vec3i> positions;
  std::vector<Color> colours;
  VolumeShader shader;
  LumoUtils::ThreadManager* manager = nullptr;
  int64_t processed = 0;         // cells of the last sweep
  double oneThreadSeconds = 0;   // of the one-thread run

  Scene() : extinction(size_t(kN) * kN * kN, 0.0f), skip(extinction.size(), 0) {
    const float c = 0.5f * (kN - 1), r = 48;
    for (int z = 0; z < kN; ++z)
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
          const float d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
          if (d < r) extinction[size_t(x + kN * (y + kN * z))] = -0.08f * (1 - d / r);
        }
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> near(int(c) - 20, int(c) + 20);
    for (int i = 0; i < kSources; ++i) {
      positions.push_back({near(rng), near(rng), near(rng)});
      colours.emplace_back(1.0f, 0.6f, 0.2f);
    }
    shader.renderParams.stoptransp = 0.01f;
    manager = LumoUtils::createWinThreadManager();
    SOLUtils::setGlobalThreadManager(manager);
  }

  double sweep(int threads) {
    ColorGridHandle map;
    const int32_t size[3] = {kN, kN, kN};
    map.allocate(size);
    MTCalcSelfIllumMap job;
    job.cellCount = int64_t(kN) * kN * kN;
    for (int a = 0; a < 3; ++a) {
      job.reducedSize[a] = kN;
      job.boxMin[a] = int(0.5f * (kN - 1)) - 48;
      job.boxMax[a] = int(0.5f * (kN - 1)) + 48;
    }
    job.sliceCells = kN * kN;
    job.strides[0] = 1;
    job.strides[1] = kN;
    job.strides[2] = kN * kN;
    job.shader = &shader;
    job.sourcePositions = positions.data();
    job.sourceColors = colours.data();
    job.sourceCount = kSources;
    job.extinction = extinction.data();
    for (auto& s : job.skipMaps) s = skip.data();
    job.map = map;
    job.falloffKind = 2;
    const auto t0 = std::chrono::steady_clock::now();
    job.initThreads(threads);
    job.splitRange(kSources);
    job.runJobs(0, nullptr);
    processed = job.processedCells.load();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_SelfIllumSweep(benchmark::State& state) {
  Scene& s = scene();
  const int threads = int(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    const double t = s.sweep(threads);
    seconds += t;
    state.SetIterationTime(t);
  }
  const double perRun = seconds / double(state.iterations());
  if (threads == 1) s.oneThreadSeconds = perRun;
  state.counters["s_per_1000_sources"] = perRun * 1000.0 / kSources;
  state.counters["cells_per_s"] = double(s.processed) / perRun;
  state.counters["cells"] = double(s.processed);
  if (threads != 1 && s.oneThreadSeconds > 0) state.counters["speedup"] = s.oneThreadSeconds / perRun;
}
BENCHMARK(BM_SelfIllumSweep)->Arg(1)->Arg(-1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The limit: as many reads and writes of float cells as the sweep processed.
void BM_PlainCellLoop(benchmark::State& state) {
  Scene& s = scene();
  if (s.processed == 0) s.sweep(-1);
  std::vector<float> cells(size_t(kN) * kN * kN, 1.0f);
  const int64_t n = int64_t(cells.size());
  for (auto _ : state) {
    int64_t i = 0;
    for (int64_t done = 0; done < s.processed; ++done) {
      cells[size_t(i)] = cells[size_t(i)] * 0.999f + 0.5f;
      if (++i == n) i = 0;
    }
    benchmark::DoNotOptimize(cells.data());
  }
  state.counters["cells_per_s"] =
      benchmark::Counter(double(s.processed) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCellLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
