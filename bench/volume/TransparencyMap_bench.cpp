// The transparency skip map over a 256 x 160 x 128 grid (5.2 M cells) holding a ball of smoke,
// with an opacity ramp, on one thread and on all threads of a registered manager. Beside it
// the limit: a plain loop that takes the same 8-cell extremes of the one channel and writes a
// byte per cell. Counters: cells per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "GlobalThreadManager.h"
#include "WinThreadManager.h"
#include "volume/VolumeShader.h"

namespace {

const int kX = 256, kY = 160, kZ = 128;

struct Scene {
  VolumeShader shader;
  std::vector<float> ramp;
  LumoUtils::ThreadManager* manager = nullptr;

  Scene() : ramp(8000, 1.0f) {
    std::fill(ramp.begin(), ramp.begin() + 400, 0.0f);
    const int size[3] = {kX, kY, kZ};
    shader.setGridSize(size);
    shader.renderParams.sampler = 1;
    shader.renderParams.optvolpass = 1;
    shader.renderParams.moblur = 0;
    shader.renderParams.smoketransp = -1.0f;
    shader.renderParams.shadingRequest = 2;
    shader.flags |= VolumeFlag::kDiffuse;
    shader.opacityRamp = ramp.data();
    FloatGridHandle h;
    h.allocate(size);
    float* v = h.holder->values.items;
    for (int z = 0; z < kZ; ++z)
      for (int y = 0; y < kY; ++y)
        for (int x = 0; x < kX; ++x) {
          const float d = std::sqrt(float((x - 128) * (x - 128) + (y - 80) * (y - 80) +
                                          (z - 64) * (z - 64)));
          v[x + int64_t(kX) * (y + int64_t(kY) * z)] = d < 60 ? 0.5f * (1 - d / 60) : 0.0f;
        }
    shader.setChannel(nullptr, VolumeShader::kSlotOpacity, h);
    manager = LumoUtils::createWinThreadManager();
    SOLUtils::setGlobalThreadManager(manager);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_TransparencyMap(benchmark::State& state) {
  Scene& s = scene();
  const int threads = int(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(s.shader.buildTransparencyMap(threads));
  state.counters["cells/s"] = benchmark::Counter(double(kX) * kY * kZ * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TransparencyMap)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: the 8-cell extremes of one dense channel and a byte per cell, one thread.
void BM_PlainNeighbourhoodLoop(benchmark::State& state) {
  Scene& s = scene();
  const float* v = s.shader.renderChannels[VolumeShader::kSlotOpacity].holder->values.items;
  std::vector<uint8_t> out(size_t(kX) * kY * kZ);
  for (auto _ : state) {
    for (int z = 0; z < kZ; ++z)
      for (int y = 0; y < kY; ++y)
        for (int x = 0; x < kX; ++x) {
          const int x1 = std::min(x + 1, kX - 1), y1 = std::min(y + 1, kY - 1),
                    z1 = std::min(z + 1, kZ - 1);
          float lo = 3e38f, hi = -3e38f;
          for (int c = 0; c < 8; ++c) {
            const float f = v[(c & 1 ? x1 : x) + int64_t(kX) * ((c & 2 ? y1 : y) + int64_t(kY) * (c & 4 ? z1 : z))];
            lo = std::min(lo, f);
            hi = std::max(hi, f);
          }
          out[size_t(x + int64_t(kX) * (y + int64_t(kY) * z))] = hi * 8000 < 400 && lo >= 0;
        }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["cells/s"] = benchmark::Counter(double(kX) * kY * kZ * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainNeighbourhoodLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
