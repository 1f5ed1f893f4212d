// The renderer-side grid light cache: a warm lookup (every node computed) in ns beside a
// trilinear read of a Color grid of the same size with the colour sampler, on one and on all
// threads, light select off and on; the last lines give the lookup over the read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "LightCacheScene.h"
#include "volume/GridHandle.h"
#include "volume/GridSamplers.h"

namespace {

using namespace cachetest;

// The node count along each axis, for both the cache and the colour grid: 48 x 48 x 48 = 110592
// nodes.
constexpr int kN = 48;
constexpr int kPoints = 4096;

// The shared state of one light-select setting: a cache with its nodes computed, a colour grid
// holding the same node values, and the points at which both are read.
struct Warm {
  std::vector<std::unique_ptr<illumtest::CountingAllocator>> allocs;  // outlive the cache
  std::unique_ptr<CacheScene> scene;
  ColorGridHandle grid;
  std::vector<Vector> points;

  explicit Warm(bool select) {
    // The elements are added before allocate(), and the second one is present in the light-select
    // scene alone.
    scene.reset(new CacheScene(kN, kN, kN));
    scene->addElement(105);
    if (select) scene->addElement(163);
    scene->allocate();
    const int32_t size[3] = {kN, kN, kN};
    // The plain grid gets the scene's value for each node, so both benchmarks interpolate over
    // data of the same size and content.
    grid.allocate(size);
    for (int64_t i = 0; i < grid.holder->values.count; ++i)
      grid.holder->values.items[i] = scene->node(i);
    // A small generator with a fixed start, so both settings and every run read the same points.
    uint32_t h = 7;
    for (int i = 0; i < kPoints; ++i) {
      auto next = [&] {
        h = h * 1103515245u + 12345u;
        // Sixteen bits of the state become a fraction below 1, scaled by 47: 0x8000 gives 23.5.
        // The result stays below the last node, so each point has a node on both sides along every
        // axis.
        return float((h >> 8) & 0xffff) / 65536.0f * float(kN - 1);
      };
      points.emplace_back(next(), next(), next());
    }
    // Every node computed.
    allocs.emplace_back(new illumtest::CountingAllocator);
    // Context and illuminator may go at the end of the constructor. Their allocator is kept in
    // allocs instead, because the cache still needs it.
    illumtest::TestContext ctx(allocs.back().get());
    ScriptedIlluminator il(&ctx);
    il.record = false;
    for (int64_t n = 0; n < scene->cache->cells.count; ++n) {
      Color c;
      scene->cache->lookup(c, &scene->shader, scene->nodePos(n), il);
    }
  }
};

// Both settings are built on the first call, whichever one is asked for. The language makes other
// threads wait for that initialisation, so the threaded runs can all call this at once.
Warm& warm(bool select) {
  static Warm off(false), on(true);
  return select ? on : off;
}

std::mutex resultsLock;
std::map<std::tuple<int, int, int>, double> ns;  // (lookup 0 / read 1, select, threads) -> ns

// One thread reports for all: thread 0 stores its own time over its own iterations, so the figure
// is the cost of a call as one thread sees it, not the combined throughput.
void record(benchmark::State& state, int kind, int select, double seconds) {
  if (state.thread_index() != 0) return;
  std::lock_guard<std::mutex> l(resultsLock);
  ns[{kind, select, state.threads()}] = 1e9 * seconds / double(state.iterations());
}

void BM_WarmLookup(benchmark::State& state) {
  const bool select = state.range(0) != 0;
  Warm& w = warm(select);
  // Each thread has its own allocator, context and illuminator, and they share the warmed scene.
  illumtest::CountingAllocator alloc;
  illumtest::TestContext ctx(&alloc);
  ScriptedIlluminator il(&ctx);
  il.record = false;
  il.elementFlags = 0x10;
  // Threads start 97 points apart (thread 2 at point 194), so they do not read the same point in
  // step.
  size_t i = size_t(state.thread_index()) * 97;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Color c;
    w.scene->cache->lookup(c, &w.scene->shader, w.points[i++ % kPoints], il);
    benchmark::DoNotOptimize(c);
  }
  record(state, 0, select,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  // The select data is released while the illuminator and the allocator declared above still
  // exist.
  il.cacheSelect.release();
}

// The points, starting offsets and clock are those of BM_WarmLookup, so the ratio compares the two
// reads and little else.
void BM_TrilinearRead(benchmark::State& state) {
  const bool select = state.range(0) != 0;
  Warm& w = warm(select);
  size_t i = size_t(state.thread_index()) * 97;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Color c;
    sampleColorTrilinear(&w.grid, w.points[i++ % kPoints], &c, 1, 1, 0, -1);
    benchmark::DoNotOptimize(c);
  }
  record(state, 1, select,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// The standard lets hardware_concurrency() return 0 when the count is unknown, hence the floor of
// 1.
const int kAll = int(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_WarmLookup)->Arg(0)->Arg(1)->Threads(1)->Threads(kAll)->UseRealTime();
BENCHMARK(BM_TrilinearRead)->Arg(0)->Arg(1)->Threads(1)->Threads(kAll)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (int select : {0, 1})
    for (int threads : {1, kAll}) {
      // Runs are looked up by the exact thread count they were registered with. If either half is
      // missing the line is skipped.
      const auto a = ns.find({0, select, threads}), b = ns.find({1, select, threads});
      if (a == ns.end() || b == ns.end()) continue;
      std::printf("light select %s, %d thread(s), ns per call on each thread: warm lookup %.1f, "
                  "trilinear colour read %.1f, ratio %.2f\n",
                  select ? "on" : "off", threads, a->second, b->second, a->second / b->second);
    }
  benchmark::Shutdown();
  return 0;
}
