// Build time of the volume instance tree per method over 1e3 to 1e6 instance boxes, beside a
// plain median-split BVH written here, with the surface-area cost of each tree; the last lines
// give our time and cost over the median split's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include <VolumeInstanceTree.h>
#include <lumo/QNDTree.h>

namespace {

using LumoUtils::Box;
using LumoUtils::Vector;

std::vector<Box> boxes(int n) {
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::uniform_real_distribution<float> pos(-1000.0f, 1000.0f), size(0.5f, 20.0f);
  std::vector<Box> out;
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    const Vector lo(pos(rng), pos(rng), pos(rng));
    out.emplace_back(lo, Vector(lo.x + size(rng), lo.y + size(rng), lo.z + size(rng)));
  }
  return out;
}

const std::vector<Box>& cachedBoxes(int n) {
  static std::map<int, std::vector<Box>> all;
  auto it = all.find(n);
  if (it == all.end()) it = all.emplace(n, boxes(n)).first;
  return it->second;
}

float half(const Box& b) { return qndHalfArea(b); }

// Surface-area cost: inner nodes 1 each, leaves their primitive count, weighted by area.
double treeCost(const QNDTree& t) {
  const double rootArea = half(t.totalBox);
  double cost = 0.0;
  std::vector<uint64_t> stack;
  if (qndIsLeaf(t.root)) return double(qndLeafCount(t.root));
  stack.push_back(t.root);
  cost += 1.0;
  while (!stack.empty()) {
    const QNDNode* n = qndNode(stack.back());
    stack.pop_back();
    for (int c = 0; c < 2; ++c) {
      const double w = half(n->box[c]) / rootArea;
      if (qndIsLeaf(n->child[c])) {
        cost += w * qndLeafCount(n->child[c]);
      } else if (n->child[c]) {
        cost += w;
        stack.push_back(n->child[c]);
      }
    }
  }
  return cost;
}

// The peer: split at the median centroid on the widest centroid axis, leaves of up to 4.
struct MedianNode {
  Box box;
  int left = -1, right = -1, first = 0, count = 0;
};

struct MedianBvh {
  std::vector<MedianNode> nodes;
  std::vector<int> index;
  const std::vector<Box>* b = nullptr;

  static float c(const Box& x, int a) {
    return a == 0 ? x.pmin.x + x.pmax.x : a == 1 ? x.pmin.y + x.pmax.y : x.pmin.z + x.pmax.z;
  }
  int build(int first, int count) {
    const int id = int(nodes.size());
    nodes.emplace_back();
    Box box = qndEmptyBox(), cb = qndEmptyBox();
    for (int i = first; i < first + count; ++i) {
      const Box& x = (*b)[size_t(index[size_t(i)])];
      qndGrow(box, x);
      const Vector m(c(x, 0), c(x, 1), c(x, 2));
      qndGrow(cb, Box(m, m));
    }
    nodes[size_t(id)].box = box;
    if (count <= 4) {
      nodes[size_t(id)].first = first;
      nodes[size_t(id)].count = count;
      return id;
    }
    const float ex = cb.pmax.x - cb.pmin.x, ey = cb.pmax.y - cb.pmin.y, ez = cb.pmax.z - cb.pmin.z;
    const int a = ex >= ey && ex >= ez ? 0 : ey >= ez ? 1 : 2;
    const int mid = first + count / 2;
    std::nth_element(index.begin() + first, index.begin() + mid, index.begin() + first + count,
                     [&](int p, int q) { return c((*b)[size_t(p)], a) < c((*b)[size_t(q)], a); });
    const int l = build(first, mid - first);
    const int r = build(mid, first + count - mid);
    nodes[size_t(id)].left = l;
    nodes[size_t(id)].right = r;
    return id;
  }
  void make(const std::vector<Box>& in) {
    b = &in;
    nodes.clear();
    nodes.reserve(in.size());
    index.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) index[i] = int(i);
    build(0, int(in.size()));
  }
  double cost() const {
    const double rootArea = half(nodes[0].box);
    double sum = 0.0;
    for (const MedianNode& n : nodes) sum += half(n.box) / rootArea * (n.left < 0 ? n.count : 1);
    return sum;
  }
};

struct Result {
  double seconds = 0.0;
  double cost = 0.0;
};
std::map<std::pair<int, int>, Result> results;  // {method (-1 median), n}

void BM_QNDTreeBuild(benchmark::State& state) {
  const int method = int(state.range(0)), n = int(state.range(1));
  const std::vector<Box>& in = cachedBoxes(n);
  host::VolumeInstanceTreeSettings s;
  s.buildMethod = method;
  s.maxDepth = 64;
  s.threadCount = 1;
  host::VolumeInstanceTree tree(s);
  double total = 0.0, cost = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    tree.reset();
    for (const Box& b : in) QNDTree::addVolumeInstance(&tree, nullptr, b);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (!tree.ensureBuilt()) state.SkipWithError("build failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  cost = treeCost(tree);
  state.counters["sah"] = cost;
  results[{method, n}] = Result{total / double(state.iterations()), cost};
}

void BM_MedianSplitBuild(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<Box>& in = cachedBoxes(n);
  MedianBvh bvh;
  double total = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bvh.make(in);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(bvh.nodes.data());
  }
  state.counters["sah"] = bvh.cost();
  results[{-1, n}] = Result{total / double(state.iterations()), bvh.cost()};
}

void sizes(benchmark::internal::Benchmark* b, bool withMethod) {
  for (int n : {1000, 10000, 100000, 1000000}) {
    if (!withMethod) {
      b->Args({n});
      continue;
    }
    for (int m : {0, 2, 3}) b->Args({m, n});
  }
}

BENCHMARK(BM_MedianSplitBuild)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QNDTreeBuild)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); })
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nmethod  boxes     build ms  median ms  time ratio  cost      median    cost ratio\n");
  for (const auto& [key, r] : results) {
    if (key.first < 0) continue;
    auto peer = results.find({-1, key.second});
    if (peer == results.end()) continue;
    const Result& p = peer->second;
    std::printf("%-7d %-9d %-9.3f %-10.3f %-11.2f %-9.2f %-9.2f %.3f\n", key.first, key.second,
                r.seconds * 1e3, p.seconds * 1e3, r.seconds / p.seconds, r.cost, p.cost,
                r.cost / p.cost);
  }
  benchmark::Shutdown();
  return 0;
}
