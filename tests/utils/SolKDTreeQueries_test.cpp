// KD tree queries against brute force on random scenes (ray casts with skip and reject, the
// inside test on closed box meshes, k nearest, cones), and the hand-made edge cases.
#include <gtest/gtest.h>
#include <cmath>
#include "KDTreeScenes.h"

using namespace kdtest;

namespace {
struct SkipAndReject : SolKDTree::TraverseControl {
  int leavesEntered = 0;
  void enterLeaf() override { ++leavesEntered; }
  bool skip(int i) override { return i % 5 == 0; }
  bool reject(int, float, float kind) override { return kind == 2.0f; }
};

// Triangles of closed axis-aligned boxes, wound outward; kind 2 when the ray leaves through
// the triangle (it meets the back), 1 when it enters.
struct MeshTree : SolKDTree {
  struct Tri {
    Vector a, b, c;
  };
  std::vector<Tri> tris;
  void addBox(const Vector& lo, const Vector& hi) {
    Vector c[8];
    for (int i = 0; i < 8; ++i) c[i] = vec(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    // faces as corner quads, counter-clockwise seen from outside
    const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : q) {
      tris.push_back({c[f[0]], c[f[1]], c[f[2]]});
      tris.push_back({c[f[0]], c[f[2]], c[f[3]]});
    }
  }
  void getBox(int i, Box& b) const override {
    const Tri& t = tris[size_t(i)];
    b = Box(vec(std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}), std::min({t.a.z, t.b.z, t.c.z})),
            vec(std::max({t.a.x, t.b.x, t.c.x}), std::max({t.a.y, t.b.y, t.c.y}), std::max({t.a.z, t.b.z, t.c.z})));
  }
  int intersect(int i, Ray& ray, float) const override {
    const Tri& t = tris[size_t(i)];
    const double e1[3] = {t.b.x - t.a.x, t.b.y - t.a.y, t.b.z - t.a.z};
    const double e2[3] = {t.c.x - t.a.x, t.c.y - t.a.y, t.c.z - t.a.z};
    const double d[3] = {ray.dir.x, ray.dir.y, ray.dir.z};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-12) return 0;
    const double s[3] = {ray.origin.x - t.a.x, ray.origin.y - t.a.y, ray.origin.z - t.a.z};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    if (u < 0 || u > 1) return 0;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    if (v < 0 || u + v > 1) return 0;
    const double th = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    if (th < ray.tmin || th > ray.tmax) return 0;
    ray.tmax = float(th);
    return det < 0 ? 2 : 1;  // det < 0: the ray meets the back of an outward triangle
  }
};
}  // namespace

TEST(SolKDTreeQueries, RayCastsMatchBruteForceOnBoxAndOrientedTrees) {
  std::mt19937 rng(11);
  BoxTree boxes;
  boxes.boxes = randomBoxes(rng, 4000, 0.8f);
  ASSERT_TRUE(boxes.build(4000, false, false, false));
  OrientedTree oriented;
  oriented.tms = randomOriented(rng, 3000, 0.6f);
  ASSERT_TRUE(oriented.build(3000, true, false, false));
  for (const SolKDTree* tree : {static_cast<const SolKDTree*>(&boxes), static_cast<const SolKDTree*>(&oriented)}) {
    const int n = tree == &boxes ? 4000 : 3000;
    int hits = 0;
    for (int q = 0; q < 3000; ++q) {
      const float tmax = q % 2 ? 1e18f : 4.0f + float(q % 7);  // half the rays end early
      SolKDTree::Ray ray = randomRay(rng, tmax);
      const bool filtered = q % 3 == 0;
      SkipAndReject control;
      SolKDTree::TraverseControl* c = filtered ? &control : nullptr;
      const float expect = bruteRay(*tree, n, ray, c);
      SolKDTree::Ray r = ray;
      int kind = -7;
      const int hit = tree->root.intersectRay(tree, r, c, 0.0f, &kind);
      if (expect < 0) {
        EXPECT_EQ(hit, -1) << q;
        EXPECT_EQ(r.tmax, ray.tmax) << q;
        continue;
      }
      ++hits;
      ASSERT_GE(hit, 0) << q;
      EXPECT_EQ(r.tmax, expect) << q;
      if (filtered) {
        EXPECT_NE(hit % 5, 0);
        EXPECT_EQ(kind, 1);
        EXPECT_GE(control.leavesEntered, 1);
      }
      SolKDTree::Ray check = ray;
      EXPECT_NE(tree->intersect(hit, check, 0.0f), 0);
      EXPECT_EQ(check.tmax, expect) << q;
    }
    EXPECT_GT(hits, 500);
  }
}

TEST(SolKDTreeQueries, RayInAFaceAndZeroDirectionComponents) {
  BoxTree t;
  for (int i = 0; i < 40; ++i) t.boxes.push_back(Box(vec(float(i), 0, 0), vec(float(i) + 1, 1, 1)));
  ASSERT_TRUE(t.build(40, false, false, false));
  ASSERT_FALSE(t.root.isLeaf());
  // Along the top face plane z = 1, and along the front face y = 0, over every box.
  for (const Vector& o : {vec(-3, 0.5f, 1), vec(-3, 0, 0.5f), vec(-3, 1, 1)}) {
    SolKDTree::Ray ray;
    ray.set(o, vec(1, 0, 0), 0.0f, 1e18f);
    int kind = 0;
    EXPECT_EQ(t.root.intersectRay(&t, ray, nullptr, 0.0f, &kind), 0);
    EXPECT_EQ(ray.tmax, 3.0f);
    SolKDTree::Skip skipFirst(0);
    ray.set(o, vec(1, 0, 0), 0.0f, 1e18f);
    EXPECT_EQ(t.root.intersectRay(&t, ray, &skipFirst, 0.0f, &kind), 1);
  }
  // Straight down onto box 20 and from the far side back along -x.
  SolKDTree::Ray down;
  down.set(vec(20.5f, 0.5f, 9), vec(0, 0, -1), 0.0f, 1e18f);
  EXPECT_EQ(down.invDir.x, 1e18f);
  EXPECT_EQ(t.root.intersectRay(&t, down, nullptr, 0.0f, nullptr), 20);
  EXPECT_EQ(down.tmax, 8.0f);
  SolKDTree::Ray back;
  back.set(vec(50, 0.5f, 0.5f), vec(-2, 0, 0), 0.0f, 1e18f);
  EXPECT_EQ(t.root.intersectRay(&t, back, nullptr, 0.0f, nullptr), 39);
  EXPECT_EQ(back.tmax, 5.0f);
}

TEST(SolKDTreeQueries, HitsAtFiveThenThreeAndRejectRestoresTmax) {
  struct TwoHits : SolKDTree {
    Vector getPoint(int) const override { return vec(0, 0, 0); }
    int intersect(int i, Ray& ray, float) const override {
      const float t = i == 0 ? 5.0f : 3.0f;
      if (t < ray.tmin || t > ray.tmax) return 0;
      ray.tmax = t;
      return 1;
    }
  } t;
  ASSERT_TRUE(t.build(2, false, false, false));
  SolKDTree::Ray ray;
  ray.set(vec(0, 0, -1), vec(0, 0, 1), 0.0f, 100.0f);
  int kind = 0;
  EXPECT_EQ(t.root.intersectRay(&t, ray, nullptr, 0.0f, &kind), 1);
  EXPECT_EQ(ray.tmax, 3.0f);
  EXPECT_EQ(kind, 1);
  struct RejectOne : SolKDTree::TraverseControl {
    bool reject(int i, float, float) override { return i == 1; }
  } rejectOne;
  ray.set(vec(0, 0, -1), vec(0, 0, 1), 0.0f, 100.0f);
  EXPECT_EQ(t.root.intersectRay(&t, ray, &rejectOne, 0.0f, &kind), 0);
  EXPECT_EQ(ray.tmax, 5.0f);
}

TEST(SolKDTreeQueries, IsInsideClosedBoxMeshes) {
  MeshTree mesh;
  std::vector<Box> solids;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const Vector lo(float(i) * 3, float(j) * 3, float(i + j) * 0.5f);
      const Vector hi(lo.x + 2, lo.y + 1.5f + float(i) * 0.3f, lo.z + 1 + float(j) * 0.4f);
      mesh.addBox(lo, hi);
      solids.push_back(Box(lo, hi));
    }
  ASSERT_TRUE(mesh.build(int(mesh.tris.size()), false, false, false));
  ASSERT_FALSE(mesh.root.isLeaf());
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-1.0f, 13.0f);
  int inside = 0;
  for (int q = 0; q < 20000; ++q) {
    const Vector p(u(rng), u(rng), u(rng) * 0.6f - 1);
    bool expect = false;
    for (const Box& b : solids)
      expect = expect || (p.x > b.pmin.x && p.x < b.pmax.x && p.y > b.pmin.y && p.y < b.pmax.y && p.z > b.pmin.z && p.z < b.pmax.z);
    inside += expect;
    EXPECT_EQ(mesh.isInside(p, 0.0f), expect) << p.x << " " << p.y << " " << p.z;
  }
  EXPECT_GT(inside, 100);
}

// Points whose distance is their own: squared distance plus a per-point weight, so that the
// nearest by dist2 is not the nearest point.
struct WeightedPointTree : PointTree {
  float dist2(int i, const Vector& p) const override {
    return SolKDTree::dist2(i, p) + float(i % 7) * 0.25f;
  }
};

void expectNearestMatchesBruteForce(PointTree& t) {
  std::mt19937 rng(13);
  t.pts = randomPoints(rng, 6000);
  t.pts.resize(6500, vec(1, 1, 1));  // a pile of coincident points
  ASSERT_TRUE(t.build(6500, false, false, true));
  std::uniform_real_distribution<float> pos(-12.0f, 12.0f);
  SolKDTree::Skip skip(-1);
  for (int q = 0; q < 600; ++q) {
    static const int ks[] = {1, 3, 8, 32, 100};
    static const float dists[] = {1e10f, 1.0f, 2.5f};
    const int k = ks[q % 5];
    const float maxDist = dists[q % 3];
    const Vector p = q % 17 == 0 ? vec(1, 1, 1) : vec(pos(rng), pos(rng), pos(rng));
    skip.index = q % 4 == 0 ? int(rng() % 6500) : -1;
    std::vector<SolKDTree::PT> res(static_cast<size_t>(k));
    const int found = t.findNearest(p, res.data(), k, maxDist, &skip);
    const auto expect = bruteNearest(t, 6500, p, k, maxDist, &skip);
    ASSERT_EQ(found, int(expect.size())) << q;
    std::vector<float> got;
    std::set<int> ids;
    for (int i = 0; i < found; ++i) {
      got.push_back(res[size_t(i)].d2);
      ids.insert(res[size_t(i)].index);
      EXPECT_EQ(res[size_t(i)].d2, t.dist2(res[size_t(i)].index, p));
      EXPECT_NE(res[size_t(i)].index, skip.index);
    }
    EXPECT_EQ(ids.size(), size_t(found)) << "an object twice";
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expect) << q;
  }
}

// The tree's own copy of the points answers for the base distance; a subclass's dist2 is still
// asked for every candidate.
TEST(SolKDTreeQueries, FindNearestMatchesBruteForce) {
  PointTree plain;
  expectNearestMatchesBruteForce(plain);
  EXPECT_NE(plain.leafPoints, nullptr);
  WeightedPointTree weighted;
  expectNearestMatchesBruteForce(weighted);
  EXPECT_EQ(weighted.leafPoints, nullptr);
  weighted.clear();
  plain.clear();
  EXPECT_EQ(plain.leafPoints, nullptr);
}

TEST(SolKDTreeQueries, FindNearestSmallCases) {
  PointTree t;
  for (int i = 0; i < 10; ++i) t.pts.push_back(vec(float(i), 0, 0));
  ASSERT_TRUE(t.build(10, false, false, true));
  SolKDTree::PT res[3];
  ASSERT_EQ(t.findNearest(vec(4.2f, 0, 0), res, 3, 100.0f, nullptr), 3);
  std::set<int> ids{res[0].index, res[1].index, res[2].index};
  EXPECT_EQ(ids, (std::set<int>{3, 4, 5}));
  EXPECT_EQ(t.findNearest(vec(4.5f, 3, 0), res, 3, 2.9f, nullptr), 0);
  struct Counting : SolKDTree::TraverseControl {
    int calls = 0;
    bool skip(int) override { return ++calls, false; }
  } counting;
  EXPECT_EQ(t.findNearest(vec(0, 0, 0), res, 0, 100.0f, &counting), 0);
  EXPECT_EQ(counting.calls, 0);
  BoxTree empty;
  ASSERT_TRUE(empty.build(0, false, false, false));
  EXPECT_EQ(empty.findNearest(vec(0, 0, 0), res, 3, 1e10f, nullptr), 0);
  SolKDTree::Ray ray;
  ray.set(vec(0, 0, 0), vec(1, 1, 1), -1e18f, 1e18f);
  EXPECT_EQ(empty.root.intersectRay(&empty, ray, nullptr, 0.0f, nullptr), -1);
  EXPECT_FALSE(empty.isInside(vec(0, 0, 0), 0.0f));
}

TEST(SolKDTreeQueries, FindFirstInConeAgainstBruteForce) {
  std::mt19937 rng(15);
  PointTree t;
  t.pts = randomPoints(rng, 20000);
  ASSERT_TRUE(t.build(20000, false, false, true));
  // Narrow and wide cones. The box test misses cones that enter a box through the inside of
  // a face only, so a query may skip a point; it never answers a point outside the cone or
  // one behind the nearest.
  for (const float base : {0.05f, 1.0f, 4.0f}) {
    int same = 0, answered = 0, expected = 0;
    for (int q = 0; q < 1500; ++q) {
      SolKDTree::Ray ray = randomRay(rng, q % 2 ? 30.0f : 6.0f);
      const float len = std::sqrt(ray.dir.x * ray.dir.x + ray.dir.y * ray.dir.y + ray.dir.z * ray.dir.z);
      ray.coneBase = base;
      ray.coneSlope = 0.05f * len;
      const float expect = bruteCone(t, 20000, ray);
      expected += expect > -1e29f;
      SolKDTree::Ray r = ray;
      const int hit = t.root.findFirstInCone(&t, r, nullptr);
      if (hit < 0) continue;
      ++answered;
      ASSERT_GT(expect, -1e29f);
      EXPECT_GE(r.tmax, expect);
      // The answer itself lies in the cone at the narrowed distance.
      const Vector p = t.pts[size_t(hit)];
      const Vector rel(p.x - ray.origin.x, p.y - ray.origin.y, p.z - ray.origin.z);
      const float th = (rel.x * ray.dir.x + rel.y * ray.dir.y + rel.z * ray.dir.z) * ray.tScale;
      const Vector qv(rel.x - ray.dir.x * th, rel.y - ray.dir.y * th, rel.z - ray.dir.z * th);
      const float rad = th * ray.coneSlope + ray.coneBase;
      EXPECT_EQ(th, r.tmax);
      EXPECT_LE(qv.x * qv.x + qv.y * qv.y + qv.z * qv.z, rad * rad);
      same += r.tmax == expect;
    }
    EXPECT_GT(answered, expected * 3 / 4) << base;
    EXPECT_GT(same, answered * 3 / 4) << base;
  }
}

TEST(SolKDTreeQueries, FindFirstInConeFindsABoxThatAnEdgeCrossesInsideTheCone) {
  // A rod-shaped leaf beside the axis: its long edges run through the inside of the cone,
  // from before tmin to after tmax, crossing neither the cone's surface nor the axis.
  PointTree t;
  for (int i = 0; i < 8; ++i) t.pts.push_back(vec(i & 1 ? 2.0f : -1.0f, i & 2 ? 0.3f : 0.2f, i & 4 ? 0.3f : 0.2f));
  t.pts.push_back(vec(0.5f, 0.25f, 0.25f));
  ASSERT_TRUE(t.build(9, false, false, true));
  SolKDTree::Ray ray;
  ray.set(vec(0, 0, 0), vec(1, 0, 0), 0.0f, 1.0f, 0.5f, 0.0f);
  EXPECT_EQ(t.root.findFirstInCone(&t, ray, nullptr), 8);
  EXPECT_EQ(ray.tmax, 0.5f);
}

TEST(SolKDTreeQueries, ConeOfZeroWidthAcceptsOnlyPointsOnTheRay) {
  PointTree t;
  std::mt19937 rng(16);
  t.pts = randomPoints(rng, 500);
  t.pts.push_back(vec(2, 2, 2));  // on the ray from the origin along (1, 1, 1)
  t.pts.push_back(vec(3, 3, 3.001f));
  ASSERT_TRUE(t.build(502, false, false, true));
  SolKDTree::Ray ray;
  ray.set(vec(0, 0, 0), vec(1, 1, 1), 0.0f, 1e6f, 0.0f, 0.0f);
  EXPECT_EQ(t.root.findFirstInCone(&t, ray, nullptr), 500);
  EXPECT_EQ(ray.tmax, 2.0f);
  SolKDTree::Skip skip(500);
  ray.set(vec(0, 0, 0), vec(1, 1, 1), 0.0f, 1e6f, 0.0f, 0.0f);
  EXPECT_EQ(t.root.findFirstInCone(&t, ray, &skip), -1);
}

TEST(SolKDTreeQueries, ConeThatCrossesOnlyTheInsideOfAFaceIsMissed) {
  // The box test knows the ray, corners and edges only: a cone that dips into the top face
  // of a leaf box between its edges, with its axis above the box, does not enter the leaf.
  PointTree t;
  for (int i = 0; i < 8; ++i) t.pts.push_back(vec(float(i & 1), float(i >> 1 & 1), float(i >> 2 & 1)));
  t.pts.push_back(vec(0.5f, 0.5f, 0.95f));
  ASSERT_TRUE(t.build(9, false, false, true));
  SolKDTree::Ray ray;
  ray.set(vec(0.3f, 0.5f, 1.1f), vec(1, 0, 0), 0.0f, 0.4f, 0.2f, 0.0f);
  EXPECT_GT(bruteCone(t, 9, ray), 0.0f);  // the point lies in the cone
  EXPECT_EQ(t.root.findFirstInCone(&t, ray, nullptr), -1);
}
