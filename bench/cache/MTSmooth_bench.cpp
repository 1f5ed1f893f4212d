// Grid smoothing of a 128^3 dense channel (noise, gradient, three blur iterations) on the pool
// threads, beside one plain single-threaded 27-cell blur pass over the same grid (the work of
// one step of the smoothing without the gradient, the threshold or the packing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "WinThreadManager.h"
#include "cache/MTSmooth.h"

namespace {
const int32_t kSize[3] = {128, 128, 128};
const float kGridToSim[12] = {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0, 0, 0};

const std::vector<float>& input() {
  static std::vector<float> v = [] {
    std::vector<float> out(size_t(kSize[0]) * kSize[1] * kSize[2]);
    for (size_t i = 0; i < out.size(); ++i) out[i] = 0.5f + 0.5f * std::sin(float(i % 9973) * 0.01f);
    return out;
  }();
  return v;
}

void BM_SmoothThreeIterations(benchmark::State& state) {
  LumoUtils::ThreadManager* m = LumoUtils::createWinThreadManager();
  {
    FloatGridHandle h;
    if (!h.allocate(kSize)) state.SkipWithError("no memory");
    MTSmooth s(m);  // its jobs end before the manager goes
    for (auto _ : state) {
      state.PauseTiming();
      std::memcpy(h.holder->values.items, input().data(), input().size() * 4);
      state.ResumeTiming();
      s.run(3, h, kSize, kGridToSim, float(state.range(0)) * 0.01f, 0.0f, 0.05f);
      benchmark::DoNotOptimize(h.holder->values.items);
    }
    state.counters["threads"] = s.threadCount;
    state.SetItemsProcessed(state.iterations() * int64_t(input().size()));
  }
  LumoUtils::destroyWinThreadManager(m);
}

void BM_PlainBlurPassOneThread(benchmark::State& state) {
  const std::vector<float>& in = input();
  std::vector<float> out(in.size());
  const int64_t nx = kSize[0], sz = int64_t(kSize[0]) * kSize[1];
  for (auto _ : state) {
    for (int64_t z = 1; z < kSize[2] - 1; ++z)
      for (int64_t y = 1; y < kSize[1] - 1; ++y)
        for (int64_t x = 1; x < kSize[0] - 1; ++x) {
          const int64_t c = x + nx * y + sz * z;
          float s = 0.0f;
          for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx)
                s += float((2 - dx * dx) * (2 - dy * dy) * (2 - dz * dz)) * 0.5f * in[size_t(c + dx + nx * dy + sz * dz)];
          out[size_t(c)] = s / 32.0f;
        }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(in.size()));
}
}  // namespace

// Threshold 0 (every interior cell, no fade) and 0.05 (a part of the cells, faded).
BENCHMARK(BM_SmoothThreeIterations)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBlurPassOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
