// SolArray growth beside std::vector: appending one item at a time, and growing by setSize.
#include <benchmark/benchmark.h>
#include <vector>
#include "SolArray.h"

using SOLUtils::SolArray;

// Each iteration starts from an empty array, so the time covers every reallocation on the way to n
// items and the final release.
static void BM_SolArrayAppendItem(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    SolArray<int> a;
    for (int i = 0; i < n; ++i) a.appendItem(i);
    benchmark::DoNotOptimize(a.items);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

static void BM_VectorPushBack(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Grows by exactly one item per call, which shows what setSize costs when the final size is not
// known ahead. items is read again after each call because growth may move the storage.
static void BM_SolArraySetSizeGrowth(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    SolArray<int> a;
    for (int i = 0; i < n; ++i) {
      a.setSize(a.count + 1);
      a.items[i] = i;
    }
    benchmark::DoNotOptimize(a.items);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

static void BM_VectorResizeGrowth(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) {
      // resize sets the new int to zero before the next line overwrites it, a small extra write
      // that push_back does not have.
      v.resize(v.size() + 1);
      v[size_t(i)] = i;
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Five sizes from 1000 to 10000000, ten times apart and the same for all four, so rows can be
// compared directly.
BENCHMARK(BM_SolArrayAppendItem)->RangeMultiplier(10)->Range(1000, 10000000);
BENCHMARK(BM_VectorPushBack)->RangeMultiplier(10)->Range(1000, 10000000);
BENCHMARK(BM_SolArraySetSizeGrowth)->RangeMultiplier(10)->Range(1000, 10000000);
BENCHMARK(BM_VectorResizeGrowth)->RangeMultiplier(10)->Range(1000, 10000000);
BENCHMARK_MAIN();
