// Build time of the volume instance tree per method over 1e3 to 1e6 instance boxes, beside a
// plain median-split BVH written here, with the surface-area cost of each tree; then rays per
// second of the list and any-hit queries beside the median split's walk and a loop over every
// box, and the interval query through overlapping instances with its intervals per ray beside
// the single pass. The tables give the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include <VolumeInstanceTree.h>
#include <lumo/QNDTree.h>
#include <lumo/VolumeShaderWrappingBox.h>
#include "volume/GridRay.h"

namespace {

using LumoUtils::Box;
using LumoUtils::Vector;

// The seed is the box count, so each size has its own repeatable set. Low corners lie within 1000
// of the origin on each axis and sides are 0.5 to 20 long, so the boxes are small against the
// space.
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

// The returned reference stays valid while other sizes are added, because a std::map does not move
// its elements. MedianBvh relies on this: it keeps a pointer to the vector.
const std::vector<Box>& cachedBoxes(int n) {
  static std::map<int, std::vector<Box>> all;
  auto it = all.find(n);
  if (it == all.end()) it = all.emplace(n, boxes(n)).first;
  return it->second;
}

float half(const Box& b) { return qndHalfArea(b); }

// Surface-area cost: inner nodes 1 each, leaves their primitive count, weighted by area.
double treeCost(const QNDTree& t) {
  // Areas are taken relative to the root's box, which estimates how often a ray that hits the root
  // also hits the node. A root with two leaves of 3 boxes, each of half its area, costs 1 + 0.5 x
  // 3 + 0.5 x 3 = 4.
  const double rootArea = half(t.totalBox);
  double cost = 0.0;
  std::vector<uint64_t> stack;
  // A tree that is a single leaf has no inner node to visit, so its cost is its primitive count.
  if (qndIsLeaf(t.root)) return double(qndLeafCount(t.root));
  stack.push_back(t.root);
  cost += 1.0;
  while (!stack.empty()) {
    const QNDNode* n = qndNode(stack.back());
    stack.pop_back();
    // The child boxes are stored in the parent, so each child is weighed here before it is
    // visited. A child that is neither a leaf nor nonzero is an empty slot and adds nothing.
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
  // A negative left marks a leaf, and first and count then give its range in the index array.
  // Inner nodes leave that range at zero.
  int left = -1, right = -1, first = 0, count = 0;
};

struct MedianBvh {
  std::vector<MedianNode> nodes;
  std::vector<int> index;
  // Not owned: the input vector must outlive the tree, because the walk reads the boxes through
  // it.
  const std::vector<Box>* b = nullptr;

  // Twice the centroid along axis a. The values are merely compared with one another, so the
  // halving is left out.
  static float c(const Box& x, int a) {
    return a == 0 ? x.pmin.x + x.pmax.x : a == 1 ? x.pmin.y + x.pmax.y : x.pmin.z + x.pmax.z;
  }
  // Builds the subtree over a range of the index array and returns its node number. A node is
  // appended before its children, so the root is node 0, where cost() and the walk start.
  int build(int first, int count) {
    // The node is reached by number throughout, since a reference into the vector would not
    // survive a reallocation in the recursive calls.
    const int id = int(nodes.size());
    nodes.emplace_back();
    // Two bounds are grown together: box around the primitives, which is stored, and cb around
    // their doubled centroids, which chooses the split axis.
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
    // Ties go to the earlier axis: extents 4, 6, 6 choose y, and equal extents choose x.
    const int a = ex >= ey && ex >= ez ? 0 : ey >= ez ? 1 : 2;
    // Splitting by count rather than by position always leaves both halves non-empty, so the
    // recursion ends even when all centroids coincide. Five boxes become 2 and 3.
    const int mid = first + count / 2;
    // A full sort is not needed: nth_element puts the median in place with no larger centroid
    // before it and no smaller one after it, in linear time on average.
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
    // One slot per box is enough. A range is split from 5 boxes up, so the leaves of a split tree
    // hold at least 2, which gives at most n / 2 leaves and fewer than n nodes in all.
    nodes.reserve(in.size());
    index.resize(in.size());
    // The order is reset on each call, so repeated builds start from the same arrangement and not
    // from the last one's partitioning.
    for (size_t i = 0; i < in.size(); ++i) index[i] = int(i);
    build(0, int(in.size()));
  }
  // The same weights as treeCost: 1 for an inner node and the primitive count for a leaf, each
  // times its share of the root's area. The root's share is 1, so the two figures can be compared
  // directly.
  double cost() const {
    const double rootArea = half(nodes[0].box);
    double sum = 0.0;
    for (const MedianNode& n : nodes) sum += half(n.box) / rootArea * (n.left < 0 ? n.count : 1);
    return sum;
  }
};

// Crossings of the median split's tree (listed: more than 1e-6 inside), or whether any box is
// touched, by a stack walk with the queries' slab test.
struct MedianWalk {
  // BM_Query fills these members by position in a braced list, so their order matters.
  const MedianBvh& bvh;
  Vector o, inv;
  int signs;
  // With any set, the first box touched ends the walk with 1. Otherwise the boxes crossed are
  // counted.
  int walk(float tmin, float tmax, bool any) const {
    int found = 0;
    // Each inner node takes one entry off and puts two on, so the stack grows by one a level. A
    // million boxes halved down to 4 take 18 levels, so about 19 entries are used.
    int stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const MedianNode& n = bvh.nodes[size_t(stack[--top])];
      // The clip narrows the interval it is given, so every node and every box starts again from
      // the full range.
      float a = tmin, b = tmax;
      if (!qndClip(o, inv, signs, n.box, a, b)) continue;
      if (n.left < 0) {
        for (int i = n.first; i < n.first + n.count; ++i) {
          float c = tmin, d = tmax;
          if (qndClip(o, inv, signs, (*bvh.b)[size_t(bvh.index[size_t(i)])], c, d) &&
              (any || d - c > 1e-6f)) {
            if (any) return 1;
            ++found;
          }
        }
        continue;
      }
      stack[top++] = n.left;
      stack[top++] = n.right;
    }
    return found;
  }
};

struct QueryRay {
  Vector o, d;
};

// The seed is fixed, so every query kind and size gets the same rays. Origins fill the same region
// as the boxes, and directions are scaled to unit length so that distances along the ray are in
// world units.
std::vector<QueryRay> queryRays(int count) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<QueryRay> out;
  for (int i = 0; i < count; ++i) {
    Vector d(u(rng), u(rng), u(rng));
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    out.push_back({Vector(1000 * u(rng), 1000 * u(rng), 1000 * u(rng)), Vector(d.x / l, d.y / l, d.z / l)});
  }
  return out;
}

constexpr float kRayLength = 1500.0f;
// {kind, n} -> rays per second; kinds: 0 list, 1 any hit, 2 median list, 3 median any, 4 loop.
std::map<std::pair<int, int>, double> raysPerSecond;

// The first argument picks the query and the second the number of boxes. All kinds share the rays,
// the ray length and the timing loop, and the work before the clock builds just what the kind
// needs.
void BM_Query(benchmark::State& state) {
  const int kind = int(state.range(0)), n = int(state.range(1));
  const std::vector<Box>& in = cachedBoxes(n);
  const std::vector<QueryRay> rays = queryRays(1024);
  host::VolumeInstanceTreeSettings s;
  s.threadCount = 1;
  host::VolumeInstanceTree tree(s);
  tree.maxTranspLevels = 1 << 30;
  MedianBvh bvh;
  // Kinds 0 and 1 need the instance tree, and 2 and 3 the median split. Kind 4 loops over the
  // boxes directly and builds nothing.
  if (kind <= 1) {
    for (const Box& b : in) QNDTree::addVolumeInstance(&tree, nullptr, b);
    if (!tree.ensureBuilt()) state.SkipWithError("build failed");
  } else if (kind <= 3) {
    bvh.make(in);
  }
  int64_t done = 0, found = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const QueryRay& r : rays) {
      int c = 0;
      if (kind == 0) {
        tree.collectRayPrimitives(&c, &r.o, &r.d, 0, kRayLength, 0);
      } else if (kind == 1) {
        c = tree.anyRayHit(&r.o, &r.d, 0, kRayLength, 0);
      } else {
        // The inverse direction is worked out inside the timed loop, since the tree's queries are
        // also handed just an origin and a direction.
        const Vector inv(clampedInverse(r.d.x), clampedInverse(r.d.y), clampedInverse(r.d.z));
        if (kind <= 3) {
          c = MedianWalk{bvh, r.o, inv, qndSigns(inv)}.walk(0, kRayLength, kind == 3);
        } else {
          for (const Box& b : in) {
            float a = 0, e = kRayLength;
            // The same minimum length as the list in MedianWalk, so kinds 2 and 4 count by one
            // rule.
            if (qndClip(r.o, inv, qndSigns(inv), b, a, e) && e - a > 1e-6f) ++c;
          }
        }
      }
      // The counts are summed and handed to DoNotOptimize after the loop, which keeps the compiler
      // from dropping the queries.
      found += c;
    }
    done += int64_t(rays.size());
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(found);
  // The library may call this function more than once with growing iteration counts, and the table
  // then shows the last call.
  raysPerSecond[{kind, n}] = double(done) / secs;
  state.counters["rays/s"] = double(done) / secs;
}

// The interval query through 1e4 instances piled into one region: rays per second, intervals
// and entries per ray, beside the single pass over the same tree.
struct LargeFigures {
  // A zero raysPerSecond tells main() that the benchmark did not run, and the table is left out.
  double raysPerSecond = 0.0, singleRaysPerSecond = 0.0;
  double intervals = 0.0, retried = 0.0, entries = 0.0, singleEntries = 0.0;
};
LargeFigures large;

// Times the interval query first, then the single pass over the same tree and rays with a clock of
// its own. The library's own time therefore covers the interval query alone.
void BM_LargeQuery(benchmark::State& state) {
  std::mt19937 rng(5);
  // Low corners lie within 20 of the origin while sides run from 5 to 30, so the 10000 boxes
  // overlap heavily and a ray through the middle crosses many.
  std::uniform_real_distribution<float> pos(-20.0f, 20.0f), size(5.0f, 30.0f);
  host::VolumeInstanceTreeSettings s;
  s.threadCount = 1;
  host::VolumeInstanceTree tree(s);
  tree.maxTranspLevels = -1;
  for (int i = 0; i < 10000; ++i) {
    const Vector lo(pos(rng), pos(rng), pos(rng));
    QNDTree::addVolumeInstance(&tree, nullptr, Box(lo, Vector(lo.x + size(rng), lo.y + size(rng), lo.z + size(rng))));
  }
  if (!tree.ensureBuilt()) state.SkipWithError("build failed");
  std::vector<QueryRay> rays = queryRays(256);
  // Each origin is shrunk to within 10 of the centre on every axis and then moved 100 back along
  // the ray, so the ray reaches the middle of the pile at distance 100, well inside the query
  // range of 300.
  for (QueryRay& r : rays) r.o = Vector(r.o.x * 0.01f - 100 * r.d.x, r.o.y * 0.01f - 100 * r.d.y, r.o.z * 0.01f - 100 * r.d.z);
  int64_t done = 0, entries = 0, intervals = 0, retried = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const QueryRay& r : rays) {
      int c = 0;
      tree.collectRayPrimitivesLarge(&c, &r.o, &r.d, 0, 300, 0);
      // The counts belong to the last query, so they are read before the next one.
      const QNDIntervalCounts walked = QNDTree::lastIntervalCounts();
      intervals += walked.intervals;
      retried += walked.retried;
      entries += c;
    }
    done += int64_t(rays.size());
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The single pass over the same rays, timed over as many rays.
  int64_t single = 0, singleDone = 0;
  const auto t1 = std::chrono::steady_clock::now();
  // Both loops advance by whole batches of 256 rays, so this one ends at exactly the same number
  // of rays.
  while (singleDone < done) {
    for (const QueryRay& r : rays) {
      int c = 0;
      tree.collectRayPrimitives(&c, &r.o, &r.d, 0, 300, 0);
      single += c;
    }
    singleDone += int64_t(rays.size());
  }
  const double singleSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  large.raysPerSecond = double(done) / secs;
  large.singleRaysPerSecond = double(singleDone) / singleSecs;
  // The totals become averages per ray. The single pass has its own entry count, so a difference
  // between the two queries shows in the table.
  large.intervals = double(intervals) / double(done);
  large.retried = double(retried) / double(done);
  large.entries = double(entries) / double(done);
  large.singleEntries = double(single) / double(singleDone);
  state.counters["intervals/ray"] = large.intervals;
  state.counters["retried/ray"] = large.retried;
  state.counters["entries/ray"] = large.entries;
  state.counters["single-pass entries/ray"] = large.singleEntries;
  state.SetItemsProcessed(done);
}

struct Result {
  double seconds = 0.0;
  double cost = 0.0;
};
// The builds of both kinds meet here under the same n, and the key -1 keeps the median split apart
// from the tree's method numbers.
std::map<std::pair<int, int>, Result> results;  // {method (-1 median), n}

// Times ensureBuilt() alone. The boxes are handed over again in each iteration, outside the clock.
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
    // Without the reset the boxes would pile up from one iteration to the next, and the tree would
    // not hold the n boxes the result is filed under.
    tree.reset();
    for (const Box& b : in) QNDTree::addVolumeInstance(&tree, nullptr, b);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (!tree.ensureBuilt()) state.SkipWithError("build failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // The cost is taken once, after the loop, from the tree of the last iteration, so walking the
  // tree does not enter the build time.
  cost = treeCost(tree);
  state.counters["sah"] = cost;
  results[{method, n}] = Result{total / double(state.iterations()), cost};
}

void BM_MedianSplitBuild(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<Box>& in = cachedBoxes(n);
  // The tree object is kept across iterations. Clearing a vector keeps its capacity, so builds
  // after the first one reuse the node and index storage.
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

// The argument order must agree with the state.range() calls: the size alone for the median split,
// and the method followed by the size for the instance tree.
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
BENCHMARK(BM_Query)->Apply([](benchmark::internal::Benchmark* b) {
  // The loop over every box stops at 100000. At a million, one iteration of 1024 rays would take
  // about a billion box tests.
  for (int n : {1000, 10000, 100000, 1000000})
    for (int kind = 0; kind <= 4; ++kind)
      if (kind < 4 || n <= 100000) b->Args({kind, n});
})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeQuery)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nmethod  boxes     build ms  median ms  time ratio  cost      median    cost ratio\n");
  // The map is ordered by method and then by size, which gives the table its order. The median
  // entries are skipped as rows and looked up as the peer of each size.
  for (const auto& [key, r] : results) {
    if (key.first < 0) continue;
    auto peer = results.find({-1, key.second});
    // Without a median run of the same size there is nothing to divide by, so the row is dropped.
    if (peer == results.end()) continue;
    const Result& p = peer->second;
    std::printf("%-7d %-9d %-9.3f %-10.3f %-11.2f %-9.2f %-9.2f %.3f\n", key.first, key.second,
                r.seconds * 1e3, p.seconds * 1e3, r.seconds / p.seconds, r.cost, p.cost,
                r.cost / p.cost);
  }
  std::printf("\nboxes     list rays/s  median  loop      ratio m  ratio l  any rays/s  median  ratio\n");
  for (int n : {1000, 10000, 100000, 1000000}) {
    // A missing run reads as 0, and the ratios below test for that before dividing. The loop
    // column shows 0 at a million boxes, where kind 4 is not registered.
    auto get = [&](int k) {
      auto it = raysPerSecond.find({k, n});
      return it == raysPerSecond.end() ? 0.0 : it->second;
    };
    // The list query decides whether a size gets a row, even if other kinds have run for it.
    if (get(0) == 0.0) continue;
    std::printf("%-9d %-12.0f %-7.0f %-9.0f %-8.2f %-8.2f %-11.0f %-7.0f %.2f\n", n, get(0), get(2), get(4),
                get(2) > 0 ? get(0) / get(2) : 0.0, get(4) > 0 ? get(0) / get(4) : 0.0, get(1), get(3),
                get(3) > 0 ? get(1) / get(3) : 0.0);
  }
  if (large.raysPerSecond > 0) {
    std::printf("\n1e4 piled  interval rays/s  intervals/ray  retried/ray  entries/ray  single rays/s  "
                "entries/ray  ratio\n");
    // The last column is the interval query's rate over the single pass's rate, so a value below 1
    // means the interval query is slower.
    std::printf("           %-15.0f %-14.2f %-12.2f %-12.1f %-14.0f %-12.1f %.2f\n", large.raysPerSecond,
                large.intervals, large.retried, large.entries, large.singleRaysPerSecond, large.singleEntries,
                large.raysPerSecond / large.singleRaysPerSecond);
  }
  benchmark::Shutdown();
  return 0;
}
