// Parallel passes: the latency of an empty pass for 1 to 16 jobs, and the throughput of a
// memory-bound body (the sum of a 1 GiB array) beside a single-threaded loop and beside the
// machine's read bandwidth (plain std::threads, one per hardware thread). The last line states
// the speed-up of 8 jobs over the single loop.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
#include "GlobalThreadManager.h"
#include "SolParallel.h"
#include "WinThreadManager.h"

namespace {
constexpr size_t kBytes = size_t(1) << 30;
constexpr size_t kWords = kBytes / sizeof(uint64_t);

LumoUtils::ThreadManager* manager() {
  static LumoUtils::ThreadManager* m = LumoUtils::createWinThreadManager();
  return m;
}

// Allocated and filled on the first call, null if the allocation fails; main checks that before
// any benchmark reads it. The values repeat 0 to 1023, so the full sum is 68652367872, far below
// the 64-bit limit.
const uint64_t* bigArray() {
  static uint64_t* a = [] {
    auto* p = static_cast<uint64_t*>(std::malloc(kBytes));
    if (p)
      for (size_t i = 0; i < kWords; ++i) p[i] = i & 1023;
    return p;
  }();
  return a;
}

// Four independent sums let the additions overlap instead of each waiting for the one before. The
// rest of up to three words goes into s0: a range of 10 takes two rounds of four and two single
// steps.
uint64_t sumRange(const uint64_t* a, int64_t from, int64_t to) {
  uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  const uint64_t* p = a + from;
  const uint64_t* e = a + to;
  for (; e - p >= 4; p += 4) {
    s0 += p[0];
    s1 += p[1];
    s2 += p[2];
    s3 += p[3];
  }
  while (p < e) s0 += *p++;
  return s0 + s1 + s2 + s3;
}

// Overrides nothing, so a pass runs the base class's job body and measures the machinery alone.
struct Empty : SOLUtils::SolParallel {
  explicit Empty(LumoUtils::ThreadManager* m) : SolParallel(m) {}
};

struct Sum : SOLUtils::SolParallel {
  explicit Sum(LumoUtils::ThreadManager* m) : SolParallel(m) {}
  // One slot per job index, so jobs write without a lock; more than 64 jobs would write past the
  // end. sumRange keeps its running sums local, so a slot is written once per job.
  std::vector<uint64_t> partial = std::vector<uint64_t>(64);
  void doParallelJob(SOLUtils::Job* j) override {
    partial[size_t(j->index)] = sumRange(bigArray(), j->start, j->end);
  }
  // initThreads has to come first, as the split and the final loop depend on the thread count. The
  // slots are read straight after runJobs, which relies on all jobs having finished by then.
  uint64_t run() {
    splitRange(int64_t(kWords));
    runJobs(0, nullptr);
    uint64_t s = 0;
    for (int i = 0; i < threadCount; ++i) s += partial[size_t(i)];
    return s;
  }
};

void BM_EmptyPass(benchmark::State& state) {
  Empty p(manager());
  p.initThreads(int(state.range(0)));
  // As many items as jobs, enough for each job to get one.
  p.splitRange(int64_t(state.range(0)));
  for (auto _ : state) p.runJobs(0, nullptr);
}
BENCHMARK(BM_EmptyPass)->DenseRange(1, 4)->Arg(8)->Arg(16)->UseRealTime();

void BM_SumSingleLoop(benchmark::State& state) {
  const uint64_t* a = bigArray();
  for (auto _ : state) benchmark::DoNotOptimize(sumRange(a, 0, int64_t(kWords)));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_SumSingleLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SumPass(benchmark::State& state) {
  // Forces the allocation and the fill before timing starts; otherwise the first job would pay for
  // them.
  bigArray();
  Sum p(manager());
  p.initThreads(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(p.run());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_SumPass)->DenseRange(1, 4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: every hardware thread reads its share, with no pass machinery around it.
void BM_Limit_MachineReadBandwidth(benchmark::State& state) {
  const uint64_t* a = bigArray();
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one.
  const int n = int(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<uint64_t> out(static_cast<size_t>(n), 0);
  for (auto _ : state) {
    std::vector<std::thread> ts;
    for (int t = 0; t < n; ++t)
      ts.emplace_back([&, t] {
        // Multiplying before dividing makes neighbouring shares meet without gap or overlap: three
        // threads split at 44739242 and 89478485 and end at 134217728.
        out[size_t(t)] = sumRange(a, int64_t(kWords) * t / n, int64_t(kWords) * (t + 1) / n);
      });
    // The time includes starting and joining the threads, a small part beside reading 1 GiB.
    for (auto& t : ts) t.join();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Limit_MachineReadBandwidth)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fastest of three runs is kept, since disturbance from other work can only lengthen a run.
template <class F>
double bestSeconds(F f) {
  double best = 1e30;
  for (int r = 0; r < 3; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!bigArray()) {
    std::fprintf(stderr, "cannot allocate the 1 GiB array\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  Sum p(manager());
  p.initThreads(8);
  double single = bestSeconds([] { return sumRange(bigArray(), 0, int64_t(kWords)); });
  double eight = bestSeconds([&] { return p.run(); });
  // GB here means 10^9 bytes although the array is 2^30: a pass of 0.1 s prints 10.74 GB/s.
  std::printf("sum of 1 GiB: single loop %.2f GB/s, 8 jobs %.2f GB/s, speed-up on 8 threads %.2fx\n",
              kBytes / single / 1e9, kBytes / eight / 1e9, single / eight);
  benchmark::Shutdown();
  return 0;
}
