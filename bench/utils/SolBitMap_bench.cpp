// SolBitMap::setBit from 1 to 8 threads beside std::atomic<uint32_t>::fetch_or on the same
// word layout; the threads interleave their bits, so every word is shared.
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include "SolBitMap.h"

namespace {
// The 2^20 bits fill 32768 words of 32 bits.
constexpr int64_t kBits = 1 << 20;

// Built once on the first call and kept for the whole run, so each thread count works on the same
// map and, after the first pass, sets bits that are already set.
SOLUtils::SolBitMap& sharedMap() {
  static SOLUtils::SolBitMap* map = [] {
    auto* m = new SOLUtils::SolBitMap;
    m->init(kBits);
    return m;
  }();
  return *map;
}

std::atomic<uint32_t>* sharedWords() {
  static std::atomic<uint32_t>* words = [] {
    auto* w = new std::atomic<uint32_t>[kBits / 32 + 1];
    for (int64_t i = 0; i <= kBits / 32; ++i) w[i].store(0);
    return w;
  }();
  return words;
}
}  // namespace

static void BM_SolBitMapSetBit(benchmark::State& state) {
  SOLUtils::SolBitMap& m = sharedMap();
  const int64_t step = state.threads();
  for (auto _ : state) {
    // Thread t of n sets bits t, t + n, t + 2n and so on; with 8 threads each word takes four bits
    // from each thread.
    for (int64_t i = state.thread_index(); i < kBits; i += step) m.setBit(i);
  }
  state.SetItemsProcessed(state.iterations() * (kBits / step));
}

static void BM_AtomicFetchOr(benchmark::State& state) {
  std::atomic<uint32_t>* w = sharedWords();
  const int64_t step = state.threads();
  for (auto _ : state) {
    // Bit 37 goes to word 37 >> 5 = 1 and there to bit 37 & 31 = 5.
    for (int64_t i = state.thread_index(); i < kBits; i += step)
      w[i >> 5].fetch_or(1u << (i & 31), std::memory_order_acq_rel);
  }
  state.SetItemsProcessed(state.iterations() * (kBits / step));
}

BENCHMARK(BM_SolBitMapSetBit)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_AtomicFetchOr)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK_MAIN();
