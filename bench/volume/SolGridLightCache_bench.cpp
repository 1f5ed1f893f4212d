// Lookups per second of the basic grid light cache after warm-up, on one and on all threads.
// Beside it in the same row: the same illuminator called directly at the same points (a light
// as costly as a 32-step shadow march: what the cache saves) and sampleColorTrilinear over a
// colour grid of the same size (the limit: eight loads and a blend), as ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "volume/GridSamplers.h"
#include "volume/Illuminator.h"
#include "volume/SolGridLightCacheBasic.h"

using LumoUtils::Color;
using LumoUtils::Vector;

namespace {

const int kN = 64;
const size_t kPositions = 1 << 14;

// A light behind a density grid: 32 trilinear steps toward it and the transmittance.
class MarchIlluminator : public VolumeShader::Illuminator {
 public:
  const FloatGridHandle* density = nullptr;
  Color& illuminate(Color& out, const Vector& p, const Color& colour,
                    VolumeShader::LightSampleArray*, LumoUtils::LightingResult*) override {
    float tau = 0.0f;
    for (int s = 0; s < 32; ++s) {
      const Vector q(p.x, p.y + float(s) * 0.9f, p.z);
      float v = 0.0f;
      sampleChannelsTrilinear(density, q, &v, 1, 1, 0, 0);
      tau += v;
    }
    const float t = std::exp(-0.05f * tau);
    out = Color(colour.r * t, colour.g * t, colour.b * t);
    return out;
  }
};

struct Setup {
  VolumeShader shader;
  FloatGridHandle density;
  ColorGridHandle colours;
  std::vector<Vector> points;

  Setup() {
    const int size[3] = {kN, kN, kN};
    const int32_t size32[3] = {kN, kN, kN};
    shader.setGridSize(size);
    shader.lightCache->allocateGridLightCache(&shader, size);
    density.allocate(size32);
    colours.allocate(size32);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), p(0.0f, float(kN - 1));
    for (int64_t i = 0; i < density.holder->values.count; ++i) {
      density.holder->values[i] = u(rng);
      colours.holder->values[i] = Color(u(rng), u(rng), u(rng));
    }
    for (size_t i = 0; i < kPositions; ++i) points.emplace_back(p(rng), p(rng), p(rng));
    MarchIlluminator warm;
    warm.density = &density;
    for (int z = 0; z < kN; ++z)
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
          Color c;
          shader.lightCache->lookup(c, &shader, Vector(float(x), float(y), float(z)), warm);
        }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

template <class F>
double secondsPer(size_t n, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(n);
}

void BM_LightCacheLookup(benchmark::State& state) {
  Setup& s = setup();
  MarchIlluminator illum;
  illum.density = &s.density;
  size_t i = 0;
  float sum = 0.0f;
  for (auto _ : state) {
    Color c;
    s.shader.lightCache->lookup(c, &s.shader, s.points[i], illum);
    sum += c.r;
    i = (i + 1) % kPositions;
  }
  benchmark::DoNotOptimize(sum);
  state.counters["lookups/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);

  // The peer and the limit on this thread, at the same points.
  const size_t n = kPositions / 4;
  const double cached = secondsPer(n, [&](size_t k) {
    Color c;
    s.shader.lightCache->lookup(c, &s.shader, s.points[k], illum);
    benchmark::DoNotOptimize(c);
  });
  const double direct = secondsPer(n, [&](size_t k) {
    Color c;
    illum.illuminate(c, s.points[k], Color(1.0f), nullptr, nullptr);
    benchmark::DoNotOptimize(c);
  });
  const double limit = secondsPer(n, [&](size_t k) {
    Color c;
    sampleColorTrilinear(&s.colours, s.points[k], &c, 1, 1, 0, 0);
    benchmark::DoNotOptimize(c);
  });
  state.counters["speedup_vs_direct"] = benchmark::Counter(direct / cached, benchmark::Counter::kAvgThreads);
  state.counters["cost_vs_limit"] = benchmark::Counter(cached / limit, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_LightCacheLookup)
    ->Threads(1)
    ->Threads(int(std::max(1u, std::thread::hardware_concurrency())))
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
