// KD tree construction: structural invariants of box, point and oriented-box trees on random
// and degenerate scenes, leaf-size rules checked by a reference of the axis rule, the root
// margin, progress, aborts, the parallel-depth rule and clearing.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include "KDTreeScenes.h"
#include "Log.h"
#include "TempDir.h"

using namespace kdtest;

namespace {

// The axis rule over a leaf's boxes, from its definition: true when some axis qualifies.
bool someAxisQualifies(const std::vector<Box>& boxes, const SolKDTree::KDNode* leaf) {
  // The callers pass leaves of 16 or more, so the division by n below never meets zero.
  const int n = leaf->count;
  double sum[3] = {0, 0, 0};
  for (int j = 0; j < n; ++j) {
    const Box& b = boxes[size_t(leaf->list()[j])];
    for (int k = 0; k < 3; ++k) sum[k] += (at(b.pmin, k) + at(b.pmax, k)) * 0.5f;
  }
  for (int k = 0; k < 3; ++k) {
    const double mean = sum[k] / n;
    int l = 0, r = 0;
    for (int j = 0; j < n; ++j) {
      const Box& b = boxes[size_t(leaf->list()[j])];
      // A box that straddles the mean counts on both sides. The left test is strict and the right
      // one is not, so a flat box lying exactly on the mean counts once, on the right.
      l += at(b.pmin, k) < mean;
      r += mean <= at(b.pmax, k);
    }
    // S is the number of straddling boxes and L the larger child. With 16 boxes split cleanly 8
    // and 8, S is 0 and L is 8, and 8 < 16 - 0 - 2 holds, so the axis qualifies. More straddlers
    // lower the limit, because they would be stored twice.
    const int L = std::max(l, r), S = l + r - n;
    if (L < n - S / 8 - 2) return true;
  }
  return false;
}

// The six floats of a are the three minima followed by the three maxima. Boxes that merely touch
// count as meeting, and tol widens a on every side.
bool meets(const float* a, const Box& b, float tol) {
  for (int k = 0; k < 3; ++k)
    if (at(b.pmin, k) > a[3 + k] + tol || at(b.pmax, k) < a[k] - tol) return false;
  return true;
}

// Both ends are inclusive, so a point on a face shared by two leaves is contained in both.
bool contains(const float* box, const Vector& p, float tol) {
  for (int k = 0; k < 3; ++k)
    if (at(p, k) < box[k] - tol || at(p, k) > box[3 + k] + tol) return false;
  return true;
}

// Every object in a leaf; its bounds meet every leaf box that holds it; sample points of its
// bounds (inside the root box) lie in the union of those boxes.
void checkBoxInvariants(const SolKDTree& tree, const std::vector<Box>& bounds, float tol) {
  auto h = holders(tree);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < int(bounds.size()); ++i) {
    // A failed ASSERT leaves only this helper, and the calling test carries on with its next
    // statement.
    ASSERT_TRUE(h.count(i)) << "object " << i << " is in no leaf";
    const Box& b = bounds[size_t(i)];
    for (const auto* leaf : h[i]) EXPECT_TRUE(meets(leaf->box, b, tol)) << "object " << i;
    for (int s = 0; s < 12; ++s) {
      // The first eight samples are the corners, with the bits of s choosing the maximum per axis:
      // s = 5 gives max x, min y, max z. The last four are random points inside.
      Vector p(b.pmin.x + (b.pmax.x - b.pmin.x) * (s < 8 ? float(s & 1) : u(rng)),
               b.pmin.y + (b.pmax.y - b.pmin.y) * (s < 8 ? float(s >> 1 & 1) : u(rng)),
               b.pmin.z + (b.pmax.z - b.pmin.z) * (s < 8 ? float(s >> 2 & 1) : u(rng)));
      if (!contains(tree.root.box, p, 0.0f)) continue;
      bool covered = false;
      // Only leaves that hold this object count. A sample covered by some other leaf means the
      // object is missing from a leaf it reaches into, and a query there would not find it.
      for (const auto* leaf : h[i]) covered = covered || contains(leaf->box, p, tol);
      EXPECT_TRUE(covered) << "object " << i << " sample " << s;
    }
  }
}

// Root box = bounds of the objects grown by 1e-5 of the diagonal.
void checkRootMargin(const SolKDTree& tree, const std::vector<Box>& bounds) {
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (const Box& b : bounds)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], double(at(b.pmin, k)));
      hi[k] = std::max(hi[k], double(at(b.pmax, k)));
    }
  const double diag = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                (hi[2] - lo[2]) * (hi[2] - lo[2]));
  for (int k = 0; k < 3; ++k) {
    // The tolerance is far below the margin itself: for a diagonal of 100 the margin is 0.001 and
    // the tolerance about 0.0001, so a tree that forgot to grow its box fails.
    EXPECT_NEAR(tree.root.box[k], lo[k] - 1e-5 * diag, 1e-6 * diag + 1e-6) << k;
    EXPECT_NEAR(tree.root.box[3 + k], hi[k] + 1e-5 * diag, 1e-6 * diag + 1e-6) << k;
  }
}

// The bounds come from the tree's own getBox, so the checks use the same boxes that the tree
// reports for its objects.
std::vector<Box> orientedBounds(const OrientedTree& t) {
  std::vector<Box> out(t.tms.size());
  for (size_t i = 0; i < out.size(); ++i) t.getBox(int(i), out[i]);
  return out;
}

// The log stays redirected after the return, so this must run before the builds whose messages are
// to be checked. The new directory keeps older text out of the search.
std::string freshLog() {
  std::string path = soltest::makeTempDir("kd") + "/kd.log";
  setLogFilePath(path.c_str(), 1);
  return path;
}
}  // namespace

TEST(SolKDTree, ParallelDepthRule) {
  // From 2 threads up the depth is the whole part of log2(threads), minus 1: 7 threads give 2 - 1
  // = 1 and 16 give 4 - 1 = 3. With 0 or 1 thread it is -1, which means no parallel levels.
  const int table[][2] = {{0, -1}, {1, -1}, {2, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2},
                          {15, 2}, {16, 3}, {31, 3}, {32, 4}};
  for (const auto& row : table) EXPECT_EQ(SolKDTree::parallelDepthFor(row[0]), row[1]) << row[0];
}

TEST(SolKDTree, BoxTreeInvariantsOnRandomScenes) {
  std::mt19937 rng(1);
  for (float maxSize : {0.05f, 1.0f, 6.0f}) {
    BoxTree t;
    t.boxes = randomBoxes(rng, 3000, maxSize);
    ASSERT_TRUE(t.build(int(t.boxes.size()), false, false, false));
    // The comparison is exact, so a stray kind bit or an abort bit fails as well.
    EXPECT_EQ(t.flags.load(), SolKDTree::kBuilt);
    checkBoxInvariants(t, t.boxes, 0.0f);
    checkRootMargin(t, t.boxes);
    int inner = 0;
    const std::vector<Leaf> all = leaves(t);
    for (const Leaf& l : all) {
      // A leaf this large is allowed only when no axis would divide it. Smaller leaves need no
      // such excuse and are skipped.
      if (l.node->count >= 16) {
        EXPECT_FALSE(someAxisQualifies(t.boxes, l.node)) << l.node->count;
      }
      // This counts leaves below the root, so a positive total proves that the root was divided
      // and the checks above saw a real tree.
      inner += l.depth > 0;
    }
    EXPECT_GT(inner, 0);
  }
}

TEST(SolKDTree, PointTreeInvariantsOnRandomAndDegenerateScenes) {
  std::mt19937 rng(2);
  std::vector<std::vector<Vector>> scenes;
  scenes.push_back(randomPoints(rng, 5000));
  std::vector<Vector> line, plane, clusters;
  // Only 97 distinct positions exist for 2000 points, so each repeats 20 or 21 times, and two axes
  // have no extent at all.
  for (int i = 0; i < 2000; ++i) line.push_back(vec(float(i % 97) * 0.5f, 1.0f, 2.0f));
  // A 50 by 40 grid: the points are distinct, but 40 of them share each x and 50 share each y,
  // which puts many ties on the dividing planes.
  for (int i = 0; i < 2000; ++i) plane.push_back(vec(float(i % 50), float(i / 50), 3.0f));
  for (int i = 0; i < 3000; ++i) clusters.push_back(vec(float(i % 3) * 100.0f, 0.0f, 7.0f));  // 3 x 1000 coincident
  scenes.push_back(line);
  scenes.push_back(plane);
  scenes.push_back(clusters);
  for (const auto& pts : scenes) {
    PointTree t;
    t.pts = pts;
    ASSERT_TRUE(t.build(int(pts.size()), false, false, true));
    EXPECT_EQ(t.flags.load(), SolKDTree::kPoints | SolKDTree::kBuilt);
    auto h = holders(t);
    for (int i = 0; i < int(pts.size()); ++i) {
      ASSERT_EQ(h[i].size(), 1u) << "point " << i << " must be in exactly one leaf";
      EXPECT_TRUE(contains(h[i][0]->box, pts[size_t(i)], 0.0f)) << i;
      // The lookup must treat a point lying on a dividing plane the way the build did. If the two
      // broke ties differently, findLeaf would land in the neighbouring leaf.
      EXPECT_EQ(t.findLeaf(pts[size_t(i)]), h[i][0]) << i;
    }
    for (const Leaf& l : leaves(t)) {
      if (l.node->count < 32) continue;
      const float* b = l.node->box;  // only coincident points may exceed 31
      const double d2 = double(b[3] - b[0]) * (b[3] - b[0]) + double(b[4] - b[1]) * (b[4] - b[1]) +
                        double(b[5] - b[2]) * (b[5] - b[2]);
      // The limit grows with distance from the origin, as float spacing does. For the cluster at
      // (100, 0, 7) it is about 10050 * 1e-10, so the leaf's diagonal must stay below roughly
      // 0.001.
      EXPECT_LT(d2, (double(b[0]) * b[0] + double(b[1]) * b[1] + double(b[2]) * b[2] + 1) * 1e-10);
    }
    std::vector<Box> bounds;
    // A point becomes a box with equal corners, so the root margin check serves point trees too.
    for (const Vector& p : pts) bounds.push_back(Box(p, p));
    checkRootMargin(t, bounds);
  }
}

TEST(SolKDTree, OrientedTreeInvariantsOnRandomScenes) {
  std::mt19937 rng(3);
  for (float maxHalf : {0.1f, 1.0f, 4.0f}) {
    OrientedTree t;
    t.tms = randomOriented(rng, 2000, maxHalf);
    ASSERT_TRUE(t.build(int(t.tms.size()), true, false, false));
    EXPECT_EQ(t.flags.load(), SolKDTree::kOrientedBoxes | SolKDTree::kBuilt);
    const auto bounds = orientedBounds(t);
    checkBoxInvariants(t, bounds, 1e-4f);
    checkRootMargin(t, bounds);
    int planes = 0;
    // An explicit stack visits every inner node, because the leaf list can't show the flags that
    // parents and children must agree on.
    std::vector<const SolKDTree::KDNode*> stack{&t.root};
    while (!stack.empty()) {
      const auto* n = stack.back();
      stack.pop_back();
      if (n->isLeaf()) continue;
      EXPECT_EQ(n->childrenMB, 1);
      EXPECT_EQ(n->child(0)->isMB, 1);
      planes += n->axis == SolKDTree::KDNode::kPlane;
      stack.push_back(n->child(0));
      stack.push_back(n->child(1));
    }
    // Guards against an undivided tree, on which the walk above would check nothing.
    EXPECT_GT(leaves(t).size(), 10u);
    (void)planes;
  }
}

TEST(SolKDTree, SizeEdgeCases) {
  const std::string log = freshLog();
  {  // 0 objects: an empty leaf with an empty box
    BoxTree t;
    // Building from nothing succeeds. The root box is left inverted, with minima of 1e20 and
    // maxima of -1e20, so no point can lie inside it.
    ASSERT_TRUE(t.build(0, false, false, false));
    EXPECT_TRUE(t.root.isLeaf());
    EXPECT_EQ(t.root.count, 0);
    EXPECT_EQ(t.root.box[0], 1e20f);
    EXPECT_EQ(t.root.box[3], -1e20f);
    PointTree p;
    ASSERT_TRUE(p.build(0, false, false, true));
    EXPECT_EQ(p.root.box[1], 1e20f);
    EXPECT_EQ(p.root.box[4], -1e20f);
  }
  std::mt19937 rng(4);
  {  // 15 boxes: one leaf; 16 identical boxes: one leaf (no axis qualifies)
    BoxTree t;
    t.boxes = randomBoxes(rng, 15, 1.0f);
    ASSERT_TRUE(t.build(15, false, false, false));
    EXPECT_TRUE(t.root.isLeaf());
    // Along x the mean is 1.5 and every box straddles it: l = r = 16, so S = 16 and L = 16. The
    // limit is 16 - 2 - 2 = 12, the test fails, and the other axes go the same way.
    t.boxes.assign(16, Box(vec(1, 2, 3), vec(2, 3, 4)));
    ASSERT_TRUE(t.build(16, false, false, false));
    EXPECT_TRUE(t.root.isLeaf());
    EXPECT_EQ(t.root.count, 16);
    t.boxes = randomBoxes(rng, 16, 0.01f);
    ASSERT_TRUE(t.build(16, false, false, false));
    EXPECT_FALSE(t.root.isLeaf());  // 16 small scattered boxes do divide
  }
  {  // 31 points: one leaf; 40 coincident points: one leaf of 40, no error line
    PointTree t;
    t.pts = randomPoints(rng, 31);
    ASSERT_TRUE(t.build(31, false, false, true));
    EXPECT_TRUE(t.root.isLeaf());
    t.pts.assign(40, vec(5, 5, 5));
    ASSERT_TRUE(t.build(40, false, false, true));
    EXPECT_TRUE(t.root.isLeaf());
    EXPECT_EQ(t.root.count, 40);
  }
  EXPECT_EQ(soltest::readFile(log).find("error in tree division"), std::string::npos);
}

TEST(SolKDTree, NonFiniteAndHugeCoordinatesKeepEveryObject) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  std::mt19937 rng(5);
  BoxTree b;
  b.boxes = randomBoxes(rng, 500, 1.0f);
  b.boxes[3] = Box(vec(nan, 0, 0), vec(nan, 1, 1));
  // The centre of this box is -inf + inf, which is NaN, and a plain sum of centres would turn the
  // mean into NaN for all 500 boxes.
  b.boxes[7] = Box(vec(-inf, -inf, -inf), vec(inf, inf, inf));
  b.boxes[11] = Box(vec(1e30f, 1e30f, 1e30f), vec(3e38f, 3e38f, 3e38f));
  b.boxes[13] = Box(vec(5, 5, 5), vec(4, 4, 4));  // inverted
  ASSERT_TRUE(b.build(500, false, false, false));
  auto hb = holders(b);
  for (int i = 0; i < 500; ++i) EXPECT_TRUE(hb.count(i)) << i;
  std::vector<Box> finite;
  // The four odd boxes owe only their presence in some leaf. The ordinary ones must still meet the
  // leaves that hold them.
  for (int i = 0; i < 500; ++i)
    if (i != 3 && i != 7 && i != 11 && i != 13)
      for (const auto* leaf : hb[i]) {
        EXPECT_TRUE(meets(leaf->box, b.boxes[size_t(i)], 0.0f)) << i;
      }
  // NaN, infinite and inverted boxes alone do not stop the division.
  BoxTree odd;
  odd.boxes = randomBoxes(rng, 500, 1.0f);
  // Box 11 is left out here. Its centre near 1.5e38 would pull the mean of 500 centres to about
  // 3e35, beyond every ordinary box, and the axis rule would then find nothing to divide.
  odd.boxes[3] = b.boxes[3];
  odd.boxes[7] = b.boxes[7];
  odd.boxes[13] = b.boxes[13];
  ASSERT_TRUE(odd.build(500, false, false, false));
  EXPECT_GT(leaves(odd).size(), 4u);
  auto ho2 = holders(odd);
  for (int i = 0; i < 500; ++i) EXPECT_TRUE(ho2.count(i)) << i;

  PointTree p;
  p.pts = randomPoints(rng, 500);
  p.pts[1] = vec(nan, nan, nan);
  p.pts[2] = vec(inf, 0, 0);
  p.pts[3] = vec(-3e38f, 3e38f, 0);
  ASSERT_TRUE(p.build(500, false, false, true));
  auto hp = holders(p);
  // Every comparison with NaN is false, yet the point must go to exactly one side of each plane,
  // neither lost nor stored twice.
  for (int i = 0; i < 500; ++i) EXPECT_EQ(hp[i].size(), 1u) << i;

  OrientedTree o;
  o.tms = randomOriented(rng, 300, 1.0f);
  o.tms[5].offs = vec(nan, 0, 0);
  o.tms[6].m.f[0] = vec(inf, 0, 0);
  o.tms[7].offs = vec(1e38f, -1e38f, 1e38f);
  ASSERT_TRUE(o.build(300, true, false, false));
  auto ho = holders(o);
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(ho.count(i)) << i;
}

TEST(SolKDTree, CompleteSerialBuildCountsAllProgressUnits) {
  std::mt19937 rng(6);
  // Ten points fit in a single leaf, while 200000 need many. Either way the units handed out must
  // add up to the exact total, with none lost to rounding as they are shared among subtrees.
  for (int n : {10, 5000, 200000}) {
    PointTree t;
    t.pts = randomPoints(rng, n);
    ASSERT_TRUE(t.build(n, false, false, true));
    EXPECT_EQ(t.lastUnits.load(), SolKDTree::kProgressTotal) << n;
  }
}

TEST(SolKDTree, AbortAtFirstProgressCallLeavesAPartialValidTree) {
  std::mt19937 rng(8);
  for (int abortAt : {1, 3, 40}) {
    PointTree t;
    t.pts = randomPoints(rng, 20000);
    // The call with this number answers true, so 3 and 40 stop the build after some leaves are
    // already finished.
    t.abortAtCall = abortAt;
    ASSERT_TRUE(t.build(20000, false, false, true));
    EXPECT_EQ(t.flags.load(), SolKDTree::kPoints | SolKDTree::kBuilt | SolKDTree::kAborted);
    EXPECT_EQ(t.progressCalls.load(), abortAt);  // no call once aborted
    auto h = holders(t);
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(h[i].size(), 1u) << i;
    const auto ls = leaves(t);
    // Scattered points normally divide until leaves hold at most 31, so a leaf of 32 or more shows
    // that the abort really cut the division short.
    EXPECT_GT(std::count_if(ls.begin(), ls.end(), [](const Leaf& l) { return l.node->count >= 32; }), 0);
  }
  // A box tree aborted the same way still holds every object.
  struct AbortingBoxes : BoxTree {
    bool progress(int) override { return true; }
  } b;
  b.boxes = randomBoxes(rng, 5000, 0.5f);
  ASSERT_TRUE(b.build(5000, false, false, false));
  EXPECT_NE(b.flags.load() & SolKDTree::kAborted, 0);
  // Stopping early makes leaves larger but must not loosen them, hence the same zero tolerance as
  // for a full build.
  checkBoxInvariants(b, b.boxes, 0.0f);
}

TEST(SolKDTree, ClearAndRebuild) {
  BoxTree t;
  // Clearing a tree that was never built must be harmless.
  t.clear();
  EXPECT_EQ(t.flags.load(), 0);
  std::mt19937 rng(9);
  t.boxes = randomBoxes(rng, 1000, 1.0f);
  // No clear between rounds: build itself has to discard the previous tree.
  for (int r = 0; r < 3; ++r) {
    ASSERT_TRUE(t.build(1000, false, false, false));
    checkBoxInvariants(t, t.boxes, 0.0f);
  }
  t.clear();
  EXPECT_EQ(t.flags.load(), 0);
  EXPECT_TRUE(t.root.isLeaf());
  EXPECT_EQ(t.root.count, 0);
  // Clearing gives the node pool's blocks back instead of keeping them for the next build.
  EXPECT_EQ(t.kdPool.blockCount(), 0);
  // A negative count is refused with false, unlike a count of 0, and leaves the flags unset.
  EXPECT_FALSE(t.build(-1, false, false, false));
  EXPECT_EQ(t.flags.load(), 0);
}
