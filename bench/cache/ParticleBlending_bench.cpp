// Particle blending of 10^6 particles per frame (IDs shuffled, 90 % in both frames): by ID on
// fresh frames beside sorting both ID arrays and walking them once (std::sort + merge), by ID
// again (the ID order kept, as for successive weights) beside the walk alone and a hash join of
// the same IDs, and by selection beside copying the same channel bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "GlobalThreadManager.h"
#include "WinThreadManager.h"
#include "cache/ParticleBlending.h"
#include "cache/SolvaneFrameData.h"

namespace {
const int kCount = 1000000;

std::vector<int64_t> idsFor(int side) {
  std::vector<int64_t> ids(kCount);
  std::iota(ids.begin(), ids.end(), int64_t(side) * kCount / 10);  // 90 % overlap
  std::mt19937_64 rng(side + 1);
  std::shuffle(ids.begin(), ids.end(), rng);
  return ids;
}

void fillFrame(SolvaneFrameData& f, int side) {
  f.setPartSysCount(1);
  SolvaneFramePartSys& s = f.particleSystems.items[0];
  s.name = "Liquid";
  s.count = kCount;
  const std::vector<int64_t> ids = idsFor(side);
  std::vector<float> pos(size_t(kCount) * 3), vel(size_t(kCount) * 3, 0.5f), age(kCount, 0.1f);
  for (int i = 0; i < kCount; ++i)
    for (int m = 0; m < 3; ++m) pos[size_t(i) * 3 + m] = float(ids[size_t(i)] % 1000) * 0.1f + float(m);
  s.setRawChannel(0, pos.data());
  s.setRawChannel(1, vel.data());
  s.setRawChannel(3, age.data());
  s.setRawChannel(10, ids.data());
  s.channelMask = (1 << 0) | (1 << 1) | (1 << 3) | (1 << 10);
}

struct Frames {
  SolvaneFrameData A, B;
  Frames() {
    static LumoUtils::ThreadManager* manager = [] {
      LumoUtils::ThreadManager* m = LumoUtils::createWinThreadManager();
      SOLUtils::setGlobalThreadManager(m);
      return m;
    }();
    (void)manager;
    fillFrame(A, 0);
    fillFrame(B, 1);
    A.timeScale = 1.0f / 30;
  }
};

Frames& frames() {
  static Frames f;
  return f;
}

const int kZero[3] = {0, 0, 0};

void BM_BlendById(benchmark::State& state) {
  Frames& f = frames();
  {
    SolvaneFrameData warm;  // builds and keeps the ID orders
    FrameLoadResult r;
    blendParticlesById(&r, &f.A, &f.B, &warm, 0.4f, kZero, kZero);
  }
  for (auto _ : state) {
    SolvaneFrameData C;
    FrameLoadResult r;
    blendParticlesById(&r, &f.A, &f.B, &C, 0.4f, kZero, kZero);
    benchmark::DoNotOptimize(C.particleSystems.items[0].count);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}

void BM_BlendByIdFreshFrames(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Frames* f = new Frames;
    state.ResumeTiming();
    SolvaneFrameData C;
    FrameLoadResult r;
    blendParticlesById(&r, &f->A, &f->B, &C, 0.4f, kZero, kZero);
    benchmark::DoNotOptimize(C.particleSystems.items[0].count);
    state.PauseTiming();
    delete f;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}

size_t walk(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  size_t i = 0, j = 0, matched = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++matched, ++i, ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return matched;
}

// The floor of a first merge by ID: sorting both ID arrays and one walk over them.
void BM_SortAndMergeIdsOnly(benchmark::State& state) {
  const std::vector<int64_t> a0 = idsFor(0), b0 = idsFor(1);
  for (auto _ : state) {
    std::vector<int64_t> a = a0, b = b0;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    benchmark::DoNotOptimize(walk(a, b));
  }
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}

// The floor of a later merge: the walk over sorted IDs alone.
void BM_MergeSortedIdsOnly(benchmark::State& state) {
  std::vector<int64_t> a = idsFor(0), b = idsFor(1);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (auto _ : state) benchmark::DoNotOptimize(walk(a, b));
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}

// The peer of a later merge: a plain hash join of the same IDs, B's probed in a map of A's built
// once, each match giving the pair of particle indices.
void BM_HashJoinIdsOnly(benchmark::State& state) {
  const std::vector<int64_t> a = idsFor(0), b = idsFor(1);
  std::unordered_map<int64_t, int> index;
  index.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) index.emplace(a[i], int(i));
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(b.size());
  for (auto _ : state) {
    pairs.clear();
    for (size_t j = 0; j < b.size(); ++j) {
      const auto it = index.find(b[j]);
      if (it != index.end()) pairs.emplace_back(it->second, int(j));
    }
    benchmark::DoNotOptimize(pairs.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}

void BM_BlendBySelection(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    SolvaneFrameData C;
    FrameLoadResult r;
    blendParticlesBySelection(&r, &f.A, &f.B, &C, 0.4f);
    benchmark::DoNotOptimize(C.particleSystems.items[0].count);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}

// The limit of selection: copying the channel bytes of one frame's worth of particles.
void BM_CopyChannelsOnly(benchmark::State& state) {
  Frames& f = frames();
  const int channels[] = {0, 1, 3, 10};
  std::vector<char> out(size_t(kCount) * (12 + 12 + 4 + 8));
  for (auto _ : state) {
    char* p = out.data();
    for (int c : channels) {
      const SolvaneFramePartSys& s = f.A.particleSystems.items[0];
      std::memcpy(p, s.channels[c].data.items, size_t(s.channels[c].data.count));
      p += s.channels[c].data.count;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}
}  // namespace

BENCHMARK(BM_BlendByIdFreshFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortAndMergeIdsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendById)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeSortedIdsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashJoinIdsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendBySelection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyChannelsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
