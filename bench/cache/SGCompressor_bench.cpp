// Decoded floats per second of a 256^3 channel in each block form and coding, on the calling
// thread and on all threads of a registered thread manager, printed beside zlib's inflate of a
// buffer of the same size and memcpy of the output size.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>
#include "DefaultThreadCount.h"
#include "GlobalThreadManager.h"
#include "SGEncoder.h"
#include "WinThreadManager.h"
#include "cache/DecompressZip.h"
#include "cache/SGCompressor.h"

namespace {
const int kRes = 256;
const int64_t kCount = (int64_t)kRes * kRes * kRes;

// A smoke-like channel: a noisy smooth ball in an empty box.
const std::vector<float>& grid() {
  static std::vector<float> g = [] {
    std::vector<float> v((size_t)kCount);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.001f, 0.001f);
    for (int z = 0; z < kRes; ++z)
      for (int y = 0; y < kRes; ++y)
        for (int x = 0; x < kRes; ++x) {
          float dx = x - 128.0f, dy = y - 128.0f, dz = z - 110.0f;
          float r = std::sqrt(dx * dx + dy * dy + dz * dz) / 100.0f;
          float d = r < 1 ? (1 - r) * (0.6f + 0.4f * std::sin(0.1f * x + 0.07f * y)) + noise(rng) : 0.0f;
          v[(size_t)x + kRes * ((size_t)y + kRes * z)] = d;
        }
    return v;
  }();
  return g;
}

enum Form { Raw0, Raw2, Prefix2 };

const std::vector<uint8_t>& stream(int dims, Form form) {
  static std::map<int, std::vector<uint8_t>> cache;
  int key = dims * 10 + form;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  host::EncodeOptions o;
  o.dims = dims;
  o.lossless = form == Raw0;
  o.coding = form == Prefix2 ? host::Coding::Prefix : host::Coding::Raw;
  o.passes = 1;
  o.quantBits = 16;
  o.blockValues = 65536;
  o.resX = kRes;
  o.resY = kRes;
  o.slabZ = 1;
  return cache[key] = host::encodeChannel(grid().data(), kCount, o);
}

// Registers a thread manager for the decoders of one run (all threads) or none (the caller).
struct PoolScope {
  explicit PoolScope(bool pool) {
    if (!pool) return;
    manager = LumoUtils::createWinThreadManager();
    SOLUtils::setGlobalThreadManager(manager);
  }
  ~PoolScope() {
    if (!manager) return;
    SOLUtils::releaseGlobalThreadManager();
    LumoUtils::destroyWinThreadManager(manager);
  }
  LumoUtils::ThreadManager* manager = nullptr;
};

template <int N>
void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t>& s = stream(N, (Form)state.range(0));
  std::vector<float> out((size_t)kCount);
  PoolScope pool(state.range(1) != 0);
  SGCompressor<N> c;
  for (auto _ : state) {
    if (c.decompress(s.data(), (int64_t)s.size(), out.data(), kCount) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.counters["stream_MB"] = s.size() / 1e6;
  state.counters["threads"] = pool.manager ? getDefaultThreadCount() : 1;
}

void BM_ZlibInflate(benchmark::State& state) {
  static std::vector<uint8_t> z = host::zipBytes(grid().data(), (size_t)kCount * sizeof(float), 6);
  std::vector<float> out((size_t)kCount);
  for (auto _ : state) {
    if (!decompressZip(z.data(), (int64_t)z.size(), out.data(), kCount * 4)) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.counters["stream_MB"] = z.size() / 1e6;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<float> out((size_t)kCount);
  for (auto _ : state) {
    std::memcpy(out.data(), grid().data(), (size_t)kCount * sizeof(float));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();
// form: 0 mode 0, 1 mode 2 raw-coded, 2 mode 2 prefix-coded; pool: 0 the calling thread, 1 all.
BENCHMARK_TEMPLATE(BM_Decode, 1)->ArgNames({"form", "pool"})->ArgsProduct({{Raw0, Raw2, Prefix2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Decode, 3)->ArgNames({"form", "pool"})->ArgsProduct({{Raw0, Raw2, Prefix2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
