// Count multiplication's neighbour search: the k = 6 nearest of every one of 10^6 gathered
// points through the particle tree, beside nanoflann over the same points; the ratio of the
// two times is printed as ours_over_nanoflann. One thread each.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <chrono>
#include <random>
#include <vector>

#include "particles/ParticleTree.h"

namespace {
using LumoUtils::Vector;

constexpr int kPoints = 1000000;
constexpr int kNeighbours = 6;

struct Cloud {
  std::vector<Vector> pts;
  size_t kdtree_get_point_count() const { return pts.size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return d == 0 ? pts[i].x : (d == 1 ? pts[i].y : pts[i].z); }
  // Returning false tells nanoflann to compute the bounding box from the points itself.
  template <class B>
  bool kdtree_get_bbox(B&) const {
    return false;
  }
};
using Nanoflann = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3>;

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MultiplyCountNeighbours(benchmark::State& state) {
  Cloud cloud;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 100.0f);
  for (int i = 0; i < kPoints; ++i) cloud.pts.emplace_back(u(rng), u(rng), u(rng));
  // The tree receives a raw pointer into the vector, so all points have to be in place first: a
  // later emplace_back could move the storage.
  ParticleTree tree(cloud.pts.data());
  tree.build(kPoints, false, false, true);
  // Leaves hold at most 10 points. Both structures are built before the timed loop, so the ratio
  // compares queries alone.
  Nanoflann flann(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  flann.buildIndex();
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    // One result buffer serves all queries, each overwriting the last; DoNotOptimize on the return
    // value keeps the calls from being dropped.
    SOLUtils::SolKDTree::PT found[kNeighbours];
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPoints; ++i)
      benchmark::DoNotOptimize(tree.findNearest(cloud.pts[size_t(i)], found, kNeighbours, 1e17f, nullptr));
    ours = seconds(t0);
    uint32_t index[kNeighbours];
    float d2[kNeighbours];
    t0 = std::chrono::steady_clock::now();
    // The address of x is read as an array of three floats, which relies on x, y and z lying next
    // to each other in Vector. Each query point is itself in the index, so it takes one of the six
    // places at distance zero.
    for (int i = 0; i < kPoints; ++i)
      benchmark::DoNotOptimize(flann.knnSearch(&cloud.pts[size_t(i)].x, kNeighbours, index, d2));
    theirs = seconds(t0);
    // Only our loop counts as the iteration's time; nanoflann's appears solely in the counters.
    state.SetIterationTime(ours);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  state.counters["ours_s"] = ours;
  state.counters["nanoflann_s"] = theirs;
  state.counters["ours_over_nanoflann"] = ours / theirs;
}

}  // namespace

BENCHMARK(BM_MultiplyCountNeighbours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
