// The mesh tree: nanoseconds per triangle of a full update (mesh copy, tree, render normals)
// for 10^4 and 10^6 triangles; nearest-hit ray casts with incoherent rays and closest-face
// queries on a 10^5-triangle sphere, each beside a brute-force loop over all faces in the same
// run, with the speed-ups printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../tests/meshtree/MeshFixtures.h"

using LumoUtils::Vector;
using namespace meshtest;

namespace {

// Rings and segments of a UV sphere with about n triangles.
void sphereFor(Mesh& m, int n) {
  // With two triangles per ring-segment cell and twice as many segments as rings, the face count
  // is near 4 * rings^2. For n = 10000, sqrt(2500) + 1 gives 51 rings and 102 segments, about
  // 10400 faces.
  const int rings = int(std::sqrt(n / 4.0)) + 1;
  makeSphere(m, 1.0f, rings, 2 * rings);
}

struct Scene {
  // The mesh has to be filled before the tree is made on the node, and Update(0) has to run before
  // a query touches the tree.
  explicit Scene(int triangles, ULONG handle) : node(handle) {
    sphereFor(node.tri.mesh, triangles);
    tree = createMeshTreeMax(&node.node, true, 0);
    tree->Update(0);
  }
  MeshNode node;
  MeshTreeMax* tree;
};

// Built on the first call and shared by the four query benchmarks, so tree and brute force work on
// the same mesh. Each of them calls this before its timed loop, which keeps the build out of the
// measurement.
Scene& querySphere() {
  static Scene* s = new Scene(100000, 9001);
  return *s;
}

// The fixed seed gives tree and brute force the same 4096 rays. Origins and directions are drawn
// independently, so successive rays have nothing in common that a warm cache could profit from.
const std::vector<SOLUtils::SolKDTree::Ray>& rays() {
  static const std::vector<SOLUtils::SolKDTree::Ray> r = [] {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::vector<SOLUtils::SolKDTree::Ray> v(4096);
    for (auto& ray : v) ray.set(Vector(u(rng), u(rng), u(rng)), Vector(u(rng), u(rng), u(rng)), 0.0f, 1e30f);
    return v;
  }();
  return r;
}

const std::vector<Vector>& points() {
  static const std::vector<Vector> p = [] {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    std::vector<Vector> v(4096);
    for (auto& q : v) q = Vector(u(rng), u(rng), u(rng));
    return v;
  }();
  return p;
}

void BM_Update(benchmark::State& state) {
  Scene s(int(state.range(0)), 9002 + ULONG(state.range(0)));
  const int faces = s.tree->mesh.getNumFaces();
  for (auto _ : state) {
    // The change message precedes each update because the time stays at 0; without it an iteration
    // would repeat the update on an unchanged node. Its cost is part of the measured time.
    s.node.node.NotifyDependents(FOREVER, 0, REFMSG_CHANGE);
    benchmark::DoNotOptimize(s.tree->Update(0));
  }
  state.counters["triangles"] = faces;
  // The rate flag multiplies the faces by the iterations and divides by the time, and kInvert
  // takes the reciprocal. 10000 faces in 1 ms give 10^7 per second, shown as 1e-7 s per triangle.
  state.counters["s_per_triangle"] =
      benchmark::Counter(double(faces), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RayTree(benchmark::State& state) {
  const MeshTreeMax& t = *querySphere().tree;
  size_t i = 0;
  for (auto _ : state) {
    SOLUtils::SolKDTree::Ray r = rays()[i++ % rays().size()];
    benchmark::DoNotOptimize(t.root.intersectRay(&t, r, nullptr, 0.0f, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RayBrute(benchmark::State& state) {
  const MeshTreeMax& t = *querySphere().tree;
  const int n = t.mesh.getNumFaces();
  size_t i = 0;
  for (auto _ : state) {
    SOLUtils::SolKDTree::Ray r = rays()[i++ % rays().size()];
    int hit = -1;
    // The last face that reports a hit is kept, which is the nearest one provided intersect
    // shortens r at each hit. That is why r is a fresh copy per iteration.
    for (int f = 0; f < n; ++f)
      if (t.intersect(f, r, 0.0f)) hit = f;
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ClosestTree(benchmark::State& state) {
  const MeshTreeMax& t = *querySphere().tree;
  SOLUtils::SolKDTree::PT best[1];
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(t.findNearest(points()[i++ % points().size()], best, 1, 1e18f, nullptr));
  state.SetItemsProcessed(state.iterations());
}

void BM_ClosestBrute(benchmark::State& state) {
  const MeshTreeMax& t = *querySphere().tree;
  const int n = t.mesh.getNumFaces();
  size_t i = 0;
  for (auto _ : state) {
    const Vector& p = points()[i++ % points().size()];
    float best = 1e30f;
    for (int f = 0; f < n; ++f) best = std::min(best, t.dist2(f, p));
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Update)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RayTree);
BENCHMARK(BM_RayBrute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClosestTree);
BENCHMARK(BM_ClosestBrute)->Unit(benchmark::kMicrosecond);

// Keeps the query rates so that the speed-ups can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // SetItemsProcessed produces this counter, so BM_Update, which does not call it, is left out
      // of the map.
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* pairs[2][3] = {{"nearest hit", "BM_RayTree", "BM_RayBrute"},
                             {"closest face", "BM_ClosestTree", "BM_ClosestBrute"}};
  for (const auto& p : pairs) {
    auto ours = reporter.rates.find(p[1]), peer = reporter.rates.find(p[2]);
    // A name filter on the command line can leave out one side of a pair, which then prints
    // nothing. The display units of the benchmarks do not matter here, since rates are compared.
    if (ours == reporter.rates.end() || peer == reporter.rates.end() || peer->second <= 0) continue;
    std::printf("%-13s tree %.3g/s  brute force %.3g/s  speed-up %.0fx\n", p[0], ours->second, peer->second,
                ours->second / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}
