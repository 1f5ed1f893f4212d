// Fog splatting: buildFog's voxel updates per second over 10^5 particles of radius 2 voxels in
// a 201^3 grid, beside a memset of the grid (the memory bandwidth) and a plain loop of the same
// number of adds at scattered voxels; prints over_memset and over_scattered (time ratios).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "particles/ParticleShaderCommon.h"
#include "volume/VolumeShader.h"

namespace {
using LumoUtils::Vector;

constexpr int kParticles = 100000;

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Voxels of the cube around g within one voxel of the shell (the adds buildFog makes).
int64_t shellVoxels(const Vector& g, float D, const int n[3]) {
  int64_t count = 0;
  for (int k = int(g.z - D); k <= int(g.z + D); ++k)
    for (int j = int(g.y - D); j <= int(g.y + D); ++j)
      for (int i = int(g.x - D); i <= int(g.x + D); ++i) {
        // A cube near the border reaches past the grid, and voxels out there do not count as
        // updates.
        if (i < 0 || j < 0 || k < 0 || i >= n[0] || j >= n[1] || k >= n[2]) continue;
        const float dx = float(i) - g.x, dy = float(j) - g.y, dz = float(k) - g.z;
        if (std::fabs(std::sqrt(dx * dx + (dy * dy + dz * dz)) - D) < 1.0f) ++count;
      }
  return count;
}

void BM_BuildFog(benchmark::State& state) {
  VolumeShader vs;
  vs.flags &= ~VolumeFlag::kLightCache;
  vs.renderParams.moblur = 0;
  ParticleShaderCommon shader(nullptr);
  float lo[3] = {0, 0, 0}, hi[3] = {199, 199, 199};
  shader.setupFogGrid(&vs, "bench", lo, hi, 1.0f, 0.8f);
  SOLUtils::SolArray<Vector, int64_t> pos, vel;
  SOLUtils::SolArray<float, int64_t> size;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 200.0f);
  int64_t updates = 0;
  for (int i = 0; i < kParticles; ++i) {
    const Vector p(u(rng), u(rng), u(rng));
    pos.appendItem(p);
    size.appendItem(2.0f);
    // Only the diagonal and the offset of the transform are applied, which is enough for an
    // axis-aligned grid but would miscount with any rotation or shear.
    const LumoUtils::Transform& w = vs.worldToGrid[0];
    updates += shellVoxels(Vector(w.m.f[0].x * p.x + w.offs.x, w.m.f[1].y * p.y + w.offs.y,
                                  w.m.f[2].z * p.z + w.offs.z),
                           2.0f, vs.gridSize);
  }
  double ours = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // vel stays empty, which goes with moblur being switched off above.
    benchmark::DoNotOptimize(shader.buildFog(&vs, "bench", 1.0f, 1.0f, pos, vel, size, nullptr, false, -1));
    // Overwritten in each iteration, so the counters below describe the last one, while the
    // reported time covers all of them.
    ours = seconds(t0);
    state.SetIterationTime(ours);
  }
  const size_t cells = size_t(vs.gridSize[0]) * vs.gridSize[1] * vs.gridSize[2];
  // Filling with ones touches every page before the clock starts, so the memset is not charged for
  // page faults.
  std::vector<float> grid(cells, 1.0f);
  auto t0 = std::chrono::steady_clock::now();
  std::memset(grid.data(), 0, cells * sizeof(float));
  benchmark::DoNotOptimize(grid.data());
  const double memsetTime = seconds(t0);
  std::vector<uint32_t> index(static_cast<size_t>(updates));
  std::uniform_int_distribution<uint32_t> cell(0, uint32_t(cells - 1));
  // The indices are drawn beforehand to keep the random generator's cost out of the scattered
  // loop's time.
  for (uint32_t& i : index) i = cell(rng);
  t0 = std::chrono::steady_clock::now();
  for (uint32_t i : index) grid[i] += 0.5f;
  benchmark::DoNotOptimize(grid.data());
  const double scattered = seconds(t0);
  state.counters["updates"] = double(updates);
  state.counters["updates_per_s"] = double(updates) / ours;
  state.counters["memset_s"] = memsetTime;
  state.counters["scattered_s"] = scattered;
  state.counters["over_memset"] = ours / memsetTime;
  state.counters["over_scattered"] = ours / scattered;
}

}  // namespace

BENCHMARK(BM_BuildFog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
