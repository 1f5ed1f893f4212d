// Particle channel decoding of 10^7 positions: method 4 (zlib bit planes) beside inflating the
// same stream alone (the limit) and method 1 (zlib of the interleaved words); the bounds pass
// over 10^7 positions, on the calling thread and on all threads, beside a plain loop.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "GlobalThreadManager.h"
#include "ParticleChannelEncoder.h"
#include "WinThreadManager.h"
#include "cache/MTComputeParticlesBbox.h"
#include "cache/DecompressZip.h"
#include "cache/PRTIN.h"
#include "cache/SolvaneFramePartSys.h"

namespace {
const int kCount = 10000000;

// Positions of a liquid sheet: smooth, a few hundred cells wide.
const std::vector<float>& positions() {
  static std::vector<float> p = [] {
    std::vector<float> v(size_t(kCount) * 3);
    for (int i = 0; i < kCount; ++i) {
      const float u = float(i % 4000) * 0.05f, w = float(i / 4000) * 0.08f;
      v[size_t(i) * 3] = u;
      v[size_t(i) * 3 + 1] = w;
      v[size_t(i) * 3 + 2] = 20.0f + 3.0f * std::sin(u * 0.3f) * std::cos(w * 0.2f);
    }
    return v;
  }();
  return p;
}

const std::vector<uint8_t>& packed(int method) {
  static std::vector<uint8_t> streams[5];
  if (streams[method].empty()) streams[method] = host::packParticleChannel(method, positions().data(), kCount, 3);
  return streams[method];
}

void BM_DecodeChannel(benchmark::State& state) {
  const int method = int(state.range(0));
  const std::vector<uint8_t>& s = packed(method);
  for (auto _ : state) {
    state.PauseTiming();
    SolvaneFramePartSys* sys = new SolvaneFramePartSys;
    sys->count = kCount;
    std::memcpy(sys->packedBuffer(0, method, int64_t(s.size())), s.data(), s.size());
    state.ResumeTiming();
    if (!sys->decompressChannel(0, true)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(sys->channels[0].data.items);
    state.PauseTiming();
    delete sys;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.counters["stream_MB"] = double(s.size()) / 1e6;
}

// The limit of method 4: inflating its stream without the rebuild.
void BM_InflateBitPlanesOnly(benchmark::State& state) {
  const std::vector<uint8_t>& s = packed(4);
  std::vector<uint8_t> planes(size_t(PRTIN::bufferBytes(kCount, 3)));
  for (auto _ : state) {
    if (!decompressZip(s.data(), int64_t(s.size()), planes.data(), int64_t(planes.size())))
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(planes.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// The bounds pass; range(0) 1 registers a thread manager (all threads), 0 runs on the caller.
void BM_BoundsPass(benchmark::State& state) {
  LumoUtils::ThreadManager* manager = nullptr;
  if (state.range(0)) {
    manager = LumoUtils::createWinThreadManager();
    SOLUtils::setGlobalThreadManager(manager);
  }
  SolvaneFramePartSys sys;
  sys.count = kCount;
  sys.setRawChannel(0, positions().data());
  int64_t bad = 0;
  for (auto _ : state) {
    MTComputeParticlesBbox pass(&sys);
    if (!pass.run()) state.SkipWithError("bounds failed");
    bad = pass.badCount();
    benchmark::DoNotOptimize(pass.mergedBox());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.counters["bad"] = double(bad);
  if (manager) {
    SOLUtils::releaseGlobalThreadManager();
    LumoUtils::destroyWinThreadManager(manager);
  }
}

// The peer: the same bounds as one plain loop over the float array.
void BM_BoundsPlainLoop(benchmark::State& state) {
  const float* p = positions().data();
  for (auto _ : state) {
    float box[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
    int64_t bad = 0;
    for (int64_t i = 0; i < kCount; ++i) {
      const float* q = p + i * 3;
      const float s = (q[1] + q[0]) + q[2];
      if (!std::isfinite(s) || std::fabs(s) >= 100000.0f) {
        ++bad;
        continue;
      }
      for (int a = 0; a < 3; ++a) {
        box[a] = q[a] < box[a] ? q[a] : box[a];
        box[3 + a] = q[a] > box[3 + a] ? q[a] : box[3 + a];
      }
    }
    benchmark::DoNotOptimize(box);
    benchmark::DoNotOptimize(bad);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
}  // namespace

BENCHMARK(BM_BoundsPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoundsPass)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeChannel)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateBitPlanesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
