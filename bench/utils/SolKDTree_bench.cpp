// KD tree: build time of point and box trees over 10^6 objects on the registered thread
// manager (the thread count comes from LUMO_NUM_THREADS, so run one process per count),
// k-nearest queries beside nanoflann over the same points, and ray casts per second, on one
// thread and on all hardware threads. The last lines print our k-NN rate over nanoflann's.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "DefaultThreadCount.h"
#include "GlobalThreadManager.h"
#include "SolKDTree.h"
#include "WinThreadManager.h"

namespace {
using LumoUtils::Box;
using LumoUtils::Vector;
using SOLUtils::SolKDTree;

constexpr int kObjects = 1000000;
constexpr int kQueries = 1 << 14;

// One object is both our tree and nanoflann's dataset, so the two libraries index the same pts and
// neither gets a copy with another layout.
struct Points : SolKDTree {
  std::vector<Vector> pts;
  Vector getPoint(int i) const override { return pts[size_t(i)]; }
  // nanoflann's dataset interface over the same points
  size_t kdtree_get_point_count() const { return pts.size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return d == 0 ? pts[i].x : (d == 1 ? pts[i].y : pts[i].z); }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    // False tells nanoflann to work out the bounding box itself from the points.
    return false;
  }
};

struct Boxes : SolKDTree {
  std::vector<Box> boxes;
  void getBox(int i, Box& b) const override { b = boxes[size_t(i)]; }
  // Slab test: narrows [tmin, tmax] by the entry and exit of each axis and hits if something is
  // left. A hit cuts ray.tmax to the entry distance, so that boxes tested later count only if they
  // begin no farther away.
  int intersect(int i, Ray& ray, float) const override {
    const Box& b = boxes[size_t(i)];
    const float lo[3] = {b.pmin.x, b.pmin.y, b.pmin.z}, hi[3] = {b.pmax.x, b.pmax.y, b.pmax.z};
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float inv[3] = {ray.invDir.x, ray.invDir.y, ray.invDir.z};
    float t0 = ray.tmin, t1 = ray.tmax;
    for (int k = 0; k < 3; ++k) {
      float a = (lo[k] - o[k]) * inv[k], c = (hi[k] - o[k]) * inv[k];
      // With a negative direction the ray meets the hi plane first, so entry and exit change
      // places.
      if (a > c) std::swap(a, c);
      // Written so that a NaN in a or c fails the comparison and leaves the bound as it was.
      t0 = a > t0 ? a : t0;
      t1 = c < t1 ? c : t1;
    }
    if (t0 > t1) return 0;
    // With the origin inside the box t0 may still be ray.tmin, and then the ray shrinks to its
    // start.
    ray.tmax = t0;
    return 1;
  }
};

using Nanoflann = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Points>, Points, 3>;

// Creates and registers the manager once, however many benchmarks call it. The timed builds of our
// tree call it before their first build.
LumoUtils::ThreadManager* registerManager() {
  static LumoUtils::ThreadManager* m = [] {
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    SOLUtils::setGlobalThreadManager(tm);
    return tm;
  }();
  return m;
}

// The seed fixes the sequence, so BM_BuildPoints with seed 1 builds over the same points as
// pointTree().
std::vector<Vector> randomPoints(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  std::vector<Vector> out(static_cast<size_t>(n));
  for (Vector& p : out) p = Vector(u(rng), u(rng), u(rng));
  return out;
}

std::vector<Box> randomBoxes(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> size(0.0f, 0.4f);
  std::vector<Box> out;
  // Each box has its low corner at a random point and extents from 0 to 0.4, small beside the 200
  // units of the scene, so the boxes are thinly spread.
  for (const Vector& p : randomPoints(n, seed)) out.push_back(Box(p, Vector(p.x + size(rng), p.y + size(rng), p.z + size(rng))));
  return out;
}

Points& pointTree() {
  static Points* t = [] {
    auto* p = new Points;
    p->pts = randomPoints(kObjects, 1);
    // The last argument is true for point trees and false for box trees; the third is true only in
    // the timed builds.
    p->build(kObjects, false, false, true);
    return p;
  }();
  return *t;
}

Nanoflann& nanoflannTree() {
  static Nanoflann* t = [] {
    // nanoflann keeps a reference to the dataset, so the point tree has to outlive this index;
    // both are allocated once and never freed.
    auto* n = new Nanoflann(3, pointTree(), nanoflann::KDTreeSingleIndexAdaptorParams(10));
    n->buildIndex();
    return n;
  }();
  return *t;
}

Boxes& boxTree() {
  static Boxes* t = [] {
    auto* b = new Boxes;
    b->boxes = randomBoxes(kObjects, 2);
    b->build(kObjects, false, false, false);
    return b;
  }();
  return *t;
}

const std::vector<Vector>& queries() {
  static std::vector<Vector> q = randomPoints(kQueries, 3);
  return q;
}

void BM_BuildPoints(benchmark::State& state) {
  registerManager();
  Points t;
  // The objects are made before the loop, so that only build() is timed. The same tree object is
  // rebuilt in each iteration.
  t.pts = randomPoints(kObjects, 1);
  for (auto _ : state) benchmark::DoNotOptimize(t.build(kObjects, false, true, true));
  state.counters["threads"] = getDefaultThreadCount();
  state.counters["parallelDepth"] = t.parallelDepth;
}

void BM_BuildBoxes(benchmark::State& state) {
  registerManager();
  Boxes t;
  t.boxes = randomBoxes(kObjects, 2);
  for (auto _ : state) benchmark::DoNotOptimize(t.build(kObjects, false, true, false));
  state.counters["threads"] = getDefaultThreadCount();
}

void BM_BuildNanoflann(benchmark::State& state) {
  // Fetched outside the loop, because the first call makes the points and builds our own tree.
  Points& p = pointTree();
  for (auto _ : state) {
    // Constructed anew in each iteration, so the time also holds the index's allocation and
    // destruction.
    Nanoflann n(3, p, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    n.buildIndex();
    benchmark::ClobberMemory();
  }
}

void BM_NearestOurs(benchmark::State& state) {
  const Points& t = pointTree();
  const int k = int(state.range(0));
  std::vector<SolKDTree::PT> res(static_cast<size_t>(k));
  // Thread t starts 977 t queries into the list, thread 3 at 2931 for example, so that the threads
  // don't ask for the same point at the same moment.
  size_t i = size_t(state.thread_index()) * 977;
  for (auto _ : state) {
    const Vector& q = queries()[i++ % kQueries];
    benchmark::DoNotOptimize(t.findNearest(q, res.data(), k, 1e18f, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NearestNanoflann(benchmark::State& state) {
  // If the index does not exist yet, this call builds it, ahead of the timed loop.
  const Nanoflann& t = nanoflannTree();
  const size_t k = size_t(state.range(0));
  std::vector<uint32_t> ids(k);
  std::vector<float> d2(k);
  // The same starting offset and step as in BM_NearestOurs, so both trees answer the same sequence
  // of queries.
  size_t i = size_t(state.thread_index()) * 977;
  for (auto _ : state) {
    const Vector& q = queries()[i++ % kQueries];
    const float p[3] = {q.x, q.y, q.z};
    benchmark::DoNotOptimize(t.knnSearch(p, k, ids.data(), d2.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RayCast(benchmark::State& state) {
  const Boxes& t = boxTree();
  // A seed of its own for each thread gives each one different rays. Their origins are query
  // points, inside the volume that holds the boxes.
  std::mt19937 rng(unsigned(4 + state.thread_index()));
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<SolKDTree::Ray> rays(4096);
  for (auto& r : rays) r.set(queries()[size_t(rng() % kQueries)], Vector(d(rng), d(rng), d(rng)), 0.0f, 1e18f);
  size_t i = 0;
  for (auto _ : state) {
    // Cast on a copy: Boxes::intersect shortens tmax, and each ray is used again after 4096 casts
    // and must then have its full range.
    SolKDTree::Ray r = rays[i++ % rays.size()];
    benchmark::DoNotOptimize(t.root.intersectRay(&t, r, nullptr, 0.0f, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}

// Must stay above the registrations below, which read it during static initialisation; that runs
// in order of definition within one file.
const int kAll = int(std::thread::hardware_concurrency());

BENCHMARK(BM_BuildPoints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildBoxes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildNanoflann)->Unit(benchmark::kMillisecond)->UseRealTime();
// Both k-NN benchmarks need the same arguments, thread counts and time mode, since main() pairs
// them by the part of the name that follows the function.
BENCHMARK(BM_NearestOurs)->Arg(1)->Arg(8)->Arg(32)->Threads(1)->Threads(kAll)->UseRealTime();
BENCHMARK(BM_NearestNanoflann)->Arg(1)->Arg(8)->Arg(32)->Threads(1)->Threads(kAll)->UseRealTime();
BENCHMARK(BM_RayCast)->Threads(1)->Threads(kAll)->UseRealTime();

// Keeps the query rates so that the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by the full run name, such as BM_NearestOurs/8/real_time/threads:1. Runs that share a
  // name overwrite each other, and the last one stays.
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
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
  for (const auto& [name, rate] : reporter.rates) {
    const std::string prefix = "BM_NearestOurs";
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // Swaps the function name and keeps the suffix, so BM_NearestOurs/8/... looks up
    // BM_NearestNanoflann/8/...
    const std::string peer = "BM_NearestNanoflann" + name.substr(prefix.size());
    auto it = reporter.rates.find(peer);
    // The peer is missing when a command-line filter left it out; such a line is skipped, as is a
    // rate that can't be divided by.
    if (it == reporter.rates.end() || it->second <= 0) continue;
    // A ratio above 1 means that our tree answers more queries per second.
    std::printf("k-NN %-28s ours %.3g/s  nanoflann %.3g/s  ours/nanoflann %.2f\n", name.substr(prefix.size()).c_str(),
                rate, it->second, rate / it->second);
  }
  benchmark::Shutdown();
  return 0;
}
