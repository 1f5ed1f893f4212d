// Samples per second of the nearest, trilinear and quadratic samplers on a 256^3 dense grid,
// one thread, at random and at coherent (ray-marching) positions. Beside them: the limit of
// one cell load per sample at the same positions, and a naive trilinear sampler (floor and a
// clamp per corner) as the peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "volume/GridSamplers.h"

using LumoUtils::Vector;

namespace {

const int kN = 256;
const size_t kPositions = 1 << 16;

struct Setup {
  FloatGridHandle grid;
  std::vector<Vector> random, coherent;

  Setup() {
    const int32_t size[3] = {kN, kN, kN};
    grid.allocate(size);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> v(0.0f, 1.0f), p(0.0f, float(kN - 1));
    float* cells = grid.holder->values.items;
    for (int64_t i = 0; i < grid.holder->values.count; ++i) cells[i] = v(rng);
    for (size_t i = 0; i < kPositions; ++i) random.emplace_back(p(rng), p(rng), p(rng));
    // Rays through the grid, 0.8 cells per step, as the march takes them.
    while (coherent.size() < kPositions) {
      float o[3] = {p(rng), p(rng), p(rng)}, d[3];
      float len = 0;
      for (float& c : d) {
        c = v(rng) - 0.5f;
        len += c * c;
      }
      len = std::sqrt(len) / 0.8f;
      for (int s = 0; s < 300 && coherent.size() < kPositions; ++s) {
        for (int a = 0; a < 3; ++a)
          o[a] = std::fmod(o[a] + d[a] / len + float(kN - 1), float(kN - 1));
        coherent.emplace_back(o[0], o[1], o[2]);
      }
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

const std::vector<Vector>& positions(int which) {
  return which ? setup().coherent : setup().random;
}

void BM_Sampler(benchmark::State& state) {
  const InterpolationHandler fn = interpolationHandlers[state.range(0) * 8];
  const std::vector<Vector>& ps = positions(int(state.range(1)));
  const FloatGridHandle* h = &setup().grid;
  size_t i = 0;
  for (auto _ : state) {
    float out;
    fn(h, ps[i], &out, 1, 1, 0, -1);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kPositions - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// The limit: one cell load at the nearest cell, nothing else.
void BM_CellLoadLimit(benchmark::State& state) {
  const std::vector<Vector>& ps = positions(int(state.range(0)));
  const float* cells = setup().grid.holder->values.items;
  size_t i = 0;
  for (auto _ : state) {
    const Vector& p = ps[i];
    float out = cells[int64_t(p.x) + kN * (int64_t(p.y) + kN * int64_t(p.z))];
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kPositions - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// The peer: a textbook trilinear lookup that clamps every corner.
void BM_NaiveTrilinear(benchmark::State& state) {
  const std::vector<Vector>& ps = positions(int(state.range(0)));
  const float* cells = setup().grid.holder->values.items;
  auto at = [cells](int x, int y, int z) {
    auto c = [](int v) { return std::min(std::max(v, 0), kN - 1); };
    return cells[c(x) + int64_t(kN) * (c(y) + int64_t(kN) * c(z))];
  };
  size_t i = 0;
  for (auto _ : state) {
    const Vector& p = ps[i];
    const int x = int(std::floor(p.x)), y = int(std::floor(p.y)), z = int(std::floor(p.z));
    const float fx = p.x - x, fy = p.y - y, fz = p.z - z;
    float out = 0;
    for (int k = 0; k < 8; ++k)
      out += ((k & 1) ? fx : 1 - fx) * ((k & 2) ? fy : 1 - fy) * ((k & 4) ? fz : 1 - fz) *
             at(x + (k & 1), y + ((k >> 1) & 1), z + (k >> 2));
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kPositions - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Arguments: sampler row (0 nearest, 1 trilinear, 2 quadratic), positions (0 random, 1 coherent).
BENCHMARK(BM_Sampler)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"row", "coherent"});
BENCHMARK(BM_CellLoadLimit)->Arg(0)->Arg(1)->ArgName("coherent");
BENCHMARK(BM_NaiveTrilinear)->Arg(0)->Arg(1)->ArgName("coherent");

BENCHMARK_MAIN();
