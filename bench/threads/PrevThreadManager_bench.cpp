// The previous SDK's thread manager: runThreads with an empty body on 1, 4, 16 and 64 threads,
// and 10^4 tiny batches of 4, each beside a minimal std::thread pool woken through one
// condition variable; the ratio (manager / pool) is printed after the run.
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "WinThreadManager.h"

namespace {
LumoUtils::ThreadManager* manager() {
  static LumoUtils::ThreadManager* m = LumoUtils::createWinThreadManager();
  return m;
}

struct Empty : LumoUtils::MultiThreadProcedure {
  void run(int*, int*, int, int) override {}
};

// The peer: persistent threads, one mutex and one condition variable for work and completion.
class CvPool {
 public:
  explicit CvPool(int threads) {
    for (int i = 0; i < threads; ++i) workers.emplace_back([this, i] { loop(i); });
  }
  ~CvPool() {
    {
      std::lock_guard<std::mutex> lk(lock);
      quit = true;
    }
    wake.notify_all();
    for (auto& t : workers) t.join();
  }
  // n is the pool's thread count.
  void run(int n, void (*body)(int)) {
    std::unique_lock<std::mutex> lk(lock);
    job = body;
    pending = n;
    ++generation;
    wake.notify_all();
    wake.wait(lk, [this] { return pending == 0; });
  }

 private:
  void loop(int index) {
    unsigned seen = 0;
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      wake.wait(lk, [&] { return quit || generation != seen; });
      if (quit) return;
      seen = generation;
      void (*body)(int) = job;
      lk.unlock();
      body(index);
      lk.lock();
      if (--pending == 0) wake.notify_all();
    }
  }

  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::thread> workers;
  void (*job)(int) = nullptr;
  int pending = 0;
  unsigned generation = 0;
  bool quit = false;
};

// One pool per batch size, so that a batch wakes only its own threads.
CvPool& pool(int threads) {
  static std::map<int, std::unique_ptr<CvPool>> pools;
  std::unique_ptr<CvPool>& p = pools[threads];
  if (!p) p.reset(new CvPool(threads));
  return *p;
}

void emptyBody(int) {}

void BM_PrevRunThreadsEmpty(benchmark::State& state) {
  Empty e;
  const int n = int(state.range(0));
  manager()->runThreads(n, &e, nullptr, 0);  // the pool threads exist before timing
  for (auto _ : state) manager()->runThreads(n, &e, nullptr, 0);
}
BENCHMARK(BM_PrevRunThreadsEmpty)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Peer_CvPoolEmpty(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) pool(n).run(n, emptyBody);
}
BENCHMARK(BM_Peer_CvPoolEmpty)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int kTinyBatches = 10000;

void BM_PrevTinyBatches(benchmark::State& state) {
  Empty e;
  for (auto _ : state)
    for (int b = 0; b < kTinyBatches; ++b) manager()->runThreads(4, &e, nullptr, 0);
}
BENCHMARK(BM_PrevTinyBatches)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_CvPoolTinyBatches(benchmark::State& state) {
  for (auto _ : state)
    for (int b = 0; b < kTinyBatches; ++b) pool(4).run(4, emptyBody);
}
BENCHMARK(BM_Peer_CvPoolTinyBatches)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps every run's real time per iteration, so that the ratios can follow the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0) seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nprevious manager / condition-variable pool (lower is better for the manager):\n");
  const char* args[] = {"1", "4", "16", "64"};
  for (const char* a : args) {
    const std::string mine = std::string("BM_PrevRunThreadsEmpty/") + a + "/real_time";
    const std::string peer = std::string("BM_Peer_CvPoolEmpty/") + a + "/real_time";
    if (reporter.seconds.count(mine) && reporter.seconds.count(peer))
      std::printf("  %2s threads: %9.2f us vs %9.2f us per batch, ratio %.2f\n", a,
                  reporter.seconds[mine] * 1e6, reporter.seconds[peer] * 1e6,
                  reporter.seconds[mine] / reporter.seconds[peer]);
  }
  const std::string mine = "BM_PrevTinyBatches/iterations:1/real_time";
  const std::string peer = "BM_Peer_CvPoolTinyBatches/iterations:1/real_time";
  if (reporter.seconds.count(mine) && reporter.seconds.count(peer))
    std::printf("  10^4 batches of 4: %9.2f ms vs %9.2f ms, ratio %.2f\n", reporter.seconds[mine] * 1e3,
                reporter.seconds[peer] * 1e3, reporter.seconds[mine] / reporter.seconds[peer]);
  benchmark::Shutdown();
  return 0;
}
