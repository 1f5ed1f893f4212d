// Particle channel decoding of 10^7 positions: method 4 (zlib bit planes) beside inflating the
// same stream alone (the limit) and method 1 (zlib of the interleaved words).
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "ParticleChannelEncoder.h"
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
}  // namespace

BENCHMARK(BM_DecodeChannel)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateBitPlanesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
