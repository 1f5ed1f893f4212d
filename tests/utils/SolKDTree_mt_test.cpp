// KD trees on real pool threads: parallel builds hold the same leaves as serial ones for the
// process's thread count (CTest also runs these with LUMO_NUM_THREADS 1 to 16), an abort from
// the root's waiting loop leaves a valid tree, and many threads query one tree at once.
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>
#include <thread>
#include "DefaultThreadCount.h"
#include "KDTreeScenes.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"

using namespace kdtest;

namespace {
// Every progress call answers true, so the first one asks the build to stop. The counter is what
// lets the test prove that the build doesn't ask again after that answer.
struct SlowAbortingPoints : PointTree {
  bool progress(int units) override {
    lastUnits = units;
    ++progressCalls;
    return true;
  }
};
}  // namespace

TEST(SolKDTreeThreads, ParallelBuildsHoldTheSameLeavesAsSerialOnes) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager reg;
    const int threads = getDefaultThreadCount();
    if (const char* env = std::getenv("LUMO_NUM_THREADS")) {
      EXPECT_EQ(threads, std::atoi(env));
    }
    std::mt19937 rng(21);
    BoxTree b1, b2;
    // Each serial tree and its parallel twin get the same objects, so a difference in leaf
    // signatures can only come from the third build argument, which turns on the parallel build.
    b1.boxes = b2.boxes = randomBoxes(rng, 40000, 0.5f);
    PointTree p1, p2;
    p1.pts = p2.pts = randomPoints(rng, 60000);
    OrientedTree o1, o2;
    o1.tms = o2.tms = randomOriented(rng, 30000, 0.4f);
    ASSERT_TRUE(b1.build(40000, false, false, false));
    ASSERT_TRUE(p1.build(60000, false, false, true));
    ASSERT_TRUE(o1.build(30000, true, false, false));
    // The second round rebuilds the same three trees without a clear, so leftovers from the first
    // build must not change the leaves.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(b2.build(40000, false, true, false));
      EXPECT_EQ(b2.parallelDepth, SOLUtils::SolKDTree::parallelDepthFor(threads));
      ASSERT_TRUE(p2.build(60000, false, true, true));
      ASSERT_TRUE(o2.build(30000, true, true, false));
      EXPECT_EQ(leafSignature(b1), leafSignature(b2));
      EXPECT_EQ(leafSignature(p1), leafSignature(p2));
      EXPECT_EQ(leafSignature(o1), leafSignature(o2));
      EXPECT_EQ(p2.flags.load(), SolKDTree::kPoints | SolKDTree::kBuilt);
    }
    // Jobs ran on pool threads exactly when the count asks for parallel levels.
    if (threads > 1) EXPECT_GT(reg.poolThreads(), 0);
    else EXPECT_EQ(reg.poolThreads(), 0);
  });
}

TEST(SolKDTreeThreads, AbortFromTheWaitingRootLeavesAValidTree) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager reg;
    std::mt19937 rng(22);
    SlowAbortingPoints t;
    const int n = 2000000;  // long enough for the root to wait at least one slice
    t.pts = randomPoints(rng, n);
    // An aborted build still returns true. The abort shows only in the kAborted flag checked
    // below.
    ASSERT_TRUE(t.build(n, false, true, true));
    // Serial: the first leaf asks; parallel: the root after its first 50 ms slice. Never again.
    EXPECT_EQ(t.progressCalls.load(), 1);
    EXPECT_NE(t.flags.load() & SolKDTree::kAborted, 0);
    // A point belongs to exactly one leaf, so each count must end at 1: 0 means the abort dropped
    // a point, 2 that a range was handed out twice.
    std::vector<int> seen(size_t(n), 0);
    for (const Leaf& l : leaves(t))
      for (int j = 0; j < l.node->count; ++j) ++seen[size_t(l.node->list()[j])];
    for (int i = 0; i < n; ++i) ASSERT_EQ(seen[size_t(i)], 1) << i;

    struct AbortingBoxes : BoxTree {
      bool progress(int) override { return true; }
    } b;
    b.boxes = randomBoxes(rng, 1500000, 0.05f);
    ASSERT_TRUE(b.build(1500000, false, true, false));
    // A box that crosses a dividing plane may sit in several leaves, so this only marks presence
    // instead of counting.
    std::vector<char> held(1500000, 0);
    for (const Leaf& l : leaves(b))
      for (int j = 0; j < l.node->count; ++j) held[size_t(l.node->list()[j])] = 1;
    for (int i = 0; i < 1500000; ++i) ASSERT_TRUE(held[size_t(i)]) << i;
  });
}

TEST(SolKDTreeThreads, ManyThreadsQueryOneTree) {
  soltest::withWatchdog([] {
    std::mt19937 rng(23);
    BoxTree boxes;
    boxes.boxes = randomBoxes(rng, 20000, 0.5f);
    ASSERT_TRUE(boxes.build(20000, false, false, false));
    PointTree points;
    points.pts = randomPoints(rng, 30000);
    ASSERT_TRUE(points.build(30000, false, false, true));
    // Inputs together with their expected answers, all worked out on this thread before the pool
    // starts. The workers only read them.
    struct Query {
      SolKDTree::Ray ray;
      float rayT;
      Vector p;
      std::vector<float> nearest;
      SolKDTree::Ray cone;
      int coneHit;
      float coneT;
      bool inside;
    };
    std::vector<Query> qs(400);
    for (Query& q : qs) {
      q.ray = randomRay(rng, 1e18f);
      q.rayT = bruteRay(boxes, 20000, q.ray, nullptr);
      q.p = randomPoints(rng, 1)[0];
      q.nearest = bruteNearest(points, 30000, q.p, 8, 3.0f, nullptr);
      q.cone = randomRay(rng, 20.0f);
      q.cone.coneBase = 0.1f;
      q.cone.coneSlope = 0.02f;
      // The cone query writes its result distance into tmax, so it runs on a copy and q.cone keeps
      // the starting value that the workers need.
      SolKDTree::Ray r = q.cone;
      q.coneHit = points.root.findFirstInCone(&points, r, nullptr);
      q.coneT = r.tmax;
      q.inside = boxes.isInside(q.p, 0.0f);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> pool;
    for (int th = 0; th < 8; ++th) {
      pool.emplace_back([&, th] {
        // Eight starts with a stride of 3 overlap on purpose: threads 0, 3 and 6 all walk indices
        // 6, 9, 12 and so on, so the same query runs on several threads at once.
        for (int rep = 0; rep < 3; ++rep)
          for (size_t i = size_t(th); i < qs.size(); i += 3) {
            const Query& q = qs[i];
            SolKDTree::Ray r = q.ray;
            const int hit = boxes.root.intersectRay(&boxes, r, nullptr, 0.0f, nullptr);
            // Hit or miss must agree, and on a hit the distance must match brute force exactly.
            // The object index isn't compared.
            if ((hit < 0) != (q.rayT < 0) || (hit >= 0 && r.tmax != q.rayT)) ++mismatches;
            SolKDTree::PT res[8];
            const int n = points.findNearest(q.p, res, 8, 3.0f, nullptr);
            std::vector<float> d;
            for (int k = 0; k < n; ++k) d.push_back(res[k].d2);
            // Sorting makes the comparison independent of the order in which findNearest fills its
            // results.
            std::sort(d.begin(), d.end());
            if (d != q.nearest) ++mismatches;
            SolKDTree::Ray c = q.cone;
            if (points.root.findFirstInCone(&points, c, nullptr) != q.coneHit || c.tmax != q.coneT) ++mismatches;
            if (boxes.isInside(q.p, 0.0f) != q.inside) ++mismatches;
            (void)boxes.findLeaf(q.p);
          }
      });
    }
    for (auto& t : pool) t.join();
    // The workers only count mismatches, and the single expectation runs after every join.
    EXPECT_EQ(mismatches.load(), 0);
  });
}
