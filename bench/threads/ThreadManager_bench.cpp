// Thread manager hand-over costs: one startIndexedProcedure round trip, and runThreads with an
// empty body on 1 to 16 threads. Beside each: creating and joining std::threads for the same
// work, the cost a pool is there to avoid.
#include <benchmark/benchmark.h>
#include <thread>
#include <vector>
#include "WinThreadManager.h"

namespace {
LumoUtils::ThreadManager* manager() {
  static LumoUtils::ThreadManager* m = LumoUtils::createWinThreadManager();
  return m;
}

struct Signal : LumoUtils::ThreadProcedure {
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ~Signal() override { CloseHandle(done); }
  void run(int64_t) override { SetEvent(done); }
};

struct Empty : LumoUtils::MultiThreadProcedure {
  void run(int*, int*, int, int) override {}
};

void BM_StartIndexedProcedureRoundTrip(benchmark::State& state) {
  Signal s;
  for (auto _ : state) {
    manager()->startIndexedProcedure(&s, 0, 0);
    WaitForSingleObject(s.done, INFINITE);
  }
}
BENCHMARK(BM_StartIndexedProcedureRoundTrip)->UseRealTime();

void BM_Peer_StdThreadRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    std::thread t([] {});
    t.join();
  }
}
BENCHMARK(BM_Peer_StdThreadRoundTrip)->UseRealTime();

void BM_RunThreadsEmpty(benchmark::State& state) {
  Empty e;
  const int n = int(state.range(0));
  for (auto _ : state) manager()->runThreads(n, &e, nullptr, 0);
}
BENCHMARK(BM_RunThreadsEmpty)->DenseRange(1, 4)->Arg(8)->Arg(16)->UseRealTime();

void BM_Peer_StdThreadsSpawnJoin(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<std::thread> ts;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) ts.emplace_back([] {});
    for (auto& t : ts) t.join();
    ts.clear();
  }
}
BENCHMARK(BM_Peer_StdThreadsSpawnJoin)->DenseRange(1, 4)->Arg(8)->Arg(16)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
