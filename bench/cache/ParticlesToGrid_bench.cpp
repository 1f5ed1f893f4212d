// Dense liquid in one half cell: the binning beside a plain read of the positions (its limit)
// and beside ordered insertion into the cell's chain (the quadratic peer it replaces), and the
// whole liquid step, for growing particle counts. Linear time shows as a flat items/s column.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "GlobalThreadManager.h"
#include "WinThreadManager.h"
#include "cache/ParticlesToGrid.h"
#include "cache/ParticlesToHalfGridMT.h"
#include "cache/SolvaneFrameData.h"

namespace {

using namespace ParticlesToGrid;

void registerManager() {
  static LumoUtils::ThreadManager* m = [] {
    LumoUtils::ThreadManager* made = LumoUtils::createWinThreadManager();
    SOLUtils::setGlobalThreadManager(made);
    return made;
  }();
  (void)m;
}

// n positions spread over half cell (1, 1, 1), full cells 2..3 on each axis.
std::vector<float> oneCell(int64_t n) {
  std::vector<float> p(size_t(n) * 3);
  for (int64_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) p[size_t(3 * i + a)] = 2.0f + 1.99f * float((i * (a * 2 + 7) + a) % 1013) / 1013.0f;
  return p;
}

const int32_t kRes[3] = {8, 8, 8};

void BM_Binning(benchmark::State& state) {
  registerManager();
  const int64_t n = state.range(0);
  const std::vector<float> pos = oneCell(n);
  BasePrtHolder holder;
  holder.append(0, pos.data(), int64_t(pos.size()));
  const HalfGrid g(kRes);
  std::vector<VoxelFLIP> voxels(size_t(g.halfCells()));
  std::vector<int32_t> next(static_cast<size_t>(n));
  std::vector<int64_t> cellOf(static_cast<size_t>(n));
  ParticlesToHalfGridMT pass;  // jobs made once, as a pass of a long render would reuse them
  for (auto _ : state) {
    std::fill(voxels.begin(), voxels.end(), VoxelFLIP());
    std::fill(next.begin(), next.end(), -1);
    pass.holder = &holder;
    pass.voxels = voxels.data();
    pass.grid = g;
    pass.next = next.data();
    pass.cellOf = cellOf.data();
    if (!pass.bin(n, -1)) state.SkipWithError("binning failed");
    benchmark::DoNotOptimize(voxels.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The limit: reading every position once.
void BM_ReadPositions(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<float> pos = oneCell(n);
  for (auto _ : state) {
    float s = 0;
    for (float v : pos) s += v;
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The peer: each particle linked into its cell's chain at its place in descending index order
// under the cell's lock; in arrival order every insertion walks the whole chain.
void BM_OrderedInsertion(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<float> pos = oneCell(n);
  const HalfGrid g(kRes);
  std::vector<VoxelFLIP> voxels(size_t(g.halfCells()));
  std::vector<int32_t> next(static_cast<size_t>(n));
  for (auto _ : state) {
    std::fill(voxels.begin(), voxels.end(), VoxelFLIP());
    std::fill(next.begin(), next.end(), -1);
    for (int64_t i = n - 1; i >= 0; --i) {
      const int64_t c = ParticlesToHalfGridMT::halfCellOf(&pos[size_t(3 * i)], g);
      if (c < 0) continue;
      VoxelFLIP& v = voxels[size_t(c)];
      while (__atomic_exchange_n(&v.lock, 1, __ATOMIC_ACQUIRE)) {
      }
      int32_t* at = &v.first;
      while (*at > i) at = &next[size_t(*at)];
      next[size_t(i)] = *at;
      *at = int32_t(i);
      v.count += 1;
      __atomic_store_n(&v.lock, 0, __ATOMIC_RELEASE);
    }
    benchmark::DoNotOptimize(voxels.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The whole step, channel 1 only: binning, then the 27 half cells around the dense one.
void BM_LiquidStep(benchmark::State& state) {
  registerManager();
  const int64_t n = state.range(0);
  const std::vector<float> pos = oneCell(n);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<SolvaneFrameData> f(new SolvaneFrameData);
    for (int a = 0; a < 3; ++a) f->resolution[a] = kRes[a];
    f->setPartSysCount(1);
    SolvaneFramePartSys& s = f->particleSystems.items[0];
    s.name = "Liquid";
    s.count = int32_t(n);
    s.setRawChannel(0, pos.data(), int64_t(pos.size()) * 4);
    state.ResumeTiming();
    if (liquidToGrid(*f, channelBit(1), -1).code != 6) state.SkipWithError("liquid step failed");
    benchmark::DoNotOptimize(f->channels[1].holder);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_ReadPositions)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Binning)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrderedInsertion)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiquidStep)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
