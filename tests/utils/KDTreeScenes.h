// Test trees over boxes, points and oriented boxes with exact primitive tests, random scenes,
// the walk over a built tree, and brute-force references for every query.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>
#include "SolKDTree.h"

namespace kdtest {
using LumoUtils::Box;
using LumoUtils::Transform;
using LumoUtils::Vector;
using SOLUtils::SolKDTree;

inline float at(const Vector& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
inline Vector vec(float x, float y, float z) { return Vector(x, y, z); }

// Exact slab intersection of a ray with [lo, hi] (closed); entry distance when it starts
// outside, exit distance when inside. Narrows tmax on a hit.
inline bool rayBox(const float lo[3], const float hi[3], SolKDTree::Ray& ray, float* tHit) {
  double t0 = -1e30, t1 = 1e30;
  for (int k = 0; k < 3; ++k) {
    const double o = at(ray.origin, k), d = at(ray.dir, k);
    if (d == 0) {
      if (o < lo[k] || o > hi[k]) return false;
      continue;
    }
    double a = (lo[k] - o) / d, b = (hi[k] - o) / d;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  if (t0 > t1) return false;
  const double t = t0 >= ray.tmin ? t0 : t1;
  if (t < ray.tmin || t > ray.tmax) return false;
  *tHit = float(t);
  return true;
}

// Axis-aligned boxes; hit kind 1 + (index % 2).
struct BoxTree : SolKDTree {
  std::vector<Box> boxes;
  void getBox(int i, Box& b) const override { b = boxes[size_t(i)]; }
  int intersect(int i, Ray& ray, float) const override {
    const Box& b = boxes[size_t(i)];
    const float lo[3] = {b.pmin.x, b.pmin.y, b.pmin.z}, hi[3] = {b.pmax.x, b.pmax.y, b.pmax.z};
    float t;
    if (!rayBox(lo, hi, ray, &t)) return 0;
    ray.tmax = t;
    return 1 + i % 2;
  }
};

// Points, with a progress callback that can abort.
struct PointTree : SolKDTree {
  std::vector<Vector> pts;
  std::atomic<int> progressCalls{0};
  std::atomic<int> lastUnits{0};
  int abortAtCall = -1;  // 1: the first call answers an abort
  Vector getPoint(int i) const override { return pts[size_t(i)]; }
  bool progress(int units) override {
    lastUnits = units;
    return ++progressCalls == abortAtCall;
  }
};

// Oriented boxes c + u0 a0 + u1 a1 + u2 a2, |u| <= 1; hit kind 1.
struct OrientedTree : SolKDTree {
  std::vector<Transform> tms;
  void getTransform(int i, Transform& t) const override { t = tms[size_t(i)]; }
  void getBox(int i, Box& b) const override {
    const Transform& t = tms[size_t(i)];
    float e[3];
    for (int k = 0; k < 3; ++k)
      e[k] = std::fabs(at(t.m.f[0], k)) + std::fabs(at(t.m.f[1], k)) + std::fabs(at(t.m.f[2], k));
    b = Box(vec(t.offs.x - e[0], t.offs.y - e[1], t.offs.z - e[2]), vec(t.offs.x + e[0], t.offs.y + e[1], t.offs.z + e[2]));
  }
  int intersect(int i, Ray& ray, float) const override {
    const Transform& t = tms[size_t(i)];
    // Local frame through the inverse of the axis matrix (columns a0, a1, a2).
    const double m[3][3] = {{t.m.f[0].x, t.m.f[1].x, t.m.f[2].x},
                            {t.m.f[0].y, t.m.f[1].y, t.m.f[2].y},
                            {t.m.f[0].z, t.m.f[1].z, t.m.f[2].z}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-12) return 0;
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
        inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
      }
    const double o[3] = {ray.origin.x - t.offs.x, ray.origin.y - t.offs.y, ray.origin.z - t.offs.z};
    const double d[3] = {ray.dir.x, ray.dir.y, ray.dir.z};
    double lo_ = -1e30, hi_ = 1e30;
    for (int k = 0; k < 3; ++k) {
      const double ol = inv[k][0] * o[0] + inv[k][1] * o[1] + inv[k][2] * o[2];
      const double dl = inv[k][0] * d[0] + inv[k][1] * d[1] + inv[k][2] * d[2];
      if (std::fabs(dl) < 1e-300) {
        if (ol < -1 || ol > 1) return 0;
        continue;
      }
      double a = (-1 - ol) / dl, b = (1 - ol) / dl;
      if (a > b) std::swap(a, b);
      lo_ = std::max(lo_, a);
      hi_ = std::min(hi_, b);
    }
    if (lo_ > hi_) return 0;
    const double th = lo_ >= ray.tmin ? lo_ : hi_;
    if (th < ray.tmin || th > ray.tmax) return 0;
    ray.tmax = float(th);
    return 1;
  }
};

inline std::vector<Box> randomBoxes(std::mt19937& rng, int n, float maxSize) {
  std::uniform_real_distribution<float> pos(-10.0f, 10.0f), size(0.0f, maxSize);
  std::vector<Box> out;
  for (int i = 0; i < n; ++i) {
    const Vector lo(pos(rng), pos(rng), pos(rng));
    out.push_back(Box(lo, vec(lo.x + size(rng), lo.y + size(rng), lo.z + size(rng))));
  }
  return out;
}

inline std::vector<Vector> randomPoints(std::mt19937& rng, int n) {
  std::uniform_real_distribution<float> pos(-10.0f, 10.0f);
  std::vector<Vector> out;
  for (int i = 0; i < n; ++i) out.push_back(vec(pos(rng), pos(rng), pos(rng)));
  return out;
}

// Random rotations and stretches: half-axes of lengths up to maxHalf.
inline std::vector<Transform> randomOriented(std::mt19937& rng, int n, float maxHalf) {
  std::uniform_real_distribution<float> pos(-10.0f, 10.0f), len(0.05f, maxHalf), ang(0.0f, 6.2831853f);
  std::vector<Transform> out;
  for (int i = 0; i < n; ++i) {
    const float a = ang(rng), b = ang(rng);
    const Vector u(std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b));
    Vector v(-std::sin(a), std::cos(a), 0.0f);
    const Vector w(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    const float l0 = len(rng), l1 = len(rng), l2 = len(rng);
    Transform t;
    t.m.f[0] = vec(u.x * l0, u.y * l0, u.z * l0);
    t.m.f[1] = vec(v.x * l1, v.y * l1, v.z * l1);
    t.m.f[2] = vec(w.x * l2, w.y * l2, w.z * l2);
    t.offs = vec(pos(rng), pos(rng), pos(rng));
    out.push_back(t);
  }
  return out;
}

struct Leaf {
  const SolKDTree::KDNode* node;
  int depth;
};

inline void collectLeaves(const SolKDTree::KDNode* n, int depth, std::vector<Leaf>& out) {
  if (n->isLeaf()) {
    out.push_back({n, depth});
    return;
  }
  collectLeaves(n->child(0), depth + 1, out);
  collectLeaves(n->child(1), depth + 1, out);
}

inline std::vector<Leaf> leaves(const SolKDTree& t) {
  std::vector<Leaf> out;
  collectLeaves(&t.root, 0, out);
  return out;
}

// object -> the leaves that hold it
inline std::map<int, std::vector<const SolKDTree::KDNode*>> holders(const SolKDTree& t) {
  std::map<int, std::vector<const SolKDTree::KDNode*>> m;
  for (const Leaf& l : leaves(t))
    for (int j = 0; j < l.node->count; ++j) m[l.node->list()[j]].push_back(l.node);
  return m;
}

// A canonical form of a tree's leaves: each leaf's sorted list with its box.
inline std::multiset<std::vector<float>> leafSignature(const SolKDTree& t) {
  std::multiset<std::vector<float>> s;
  for (const Leaf& l : leaves(t)) {
    std::vector<float> v(l.node->box, l.node->box + 6);
    std::vector<int> ids(l.node->list(), l.node->list() + l.node->count);
    std::sort(ids.begin(), ids.end());
    for (int i : ids) v.push_back(float(i));
    s.insert(v);
  }
  return s;
}

// Brute-force nearest hit: t of the nearest accepted hit, or -1 (tree.intersect on every object).
inline float bruteRay(const SolKDTree& tree, int n, const SolKDTree::Ray& ray, SolKDTree::TraverseControl* c) {
  float best = -1.0f;
  float tmax = ray.tmax;
  for (int i = 0; i < n; ++i) {
    if (c && c->skip(i)) continue;
    SolKDTree::Ray r = ray;
    r.tmax = tmax;
    const int h = tree.intersect(i, r, 0.0f);
    if (!h || (c && c->reject(i, r.tmax, float(h)))) continue;
    tmax = best = r.tmax;
  }
  return best;
}

// Brute-force k nearest: the sorted squared distances.
inline std::vector<float> bruteNearest(const SolKDTree& tree, int n, const Vector& p, int k, float maxDist,
                                       SolKDTree::TraverseControl* c) {
  std::vector<float> d;
  const float limit = maxDist * maxDist;
  for (int i = 0; i < n; ++i) {
    if (c && c->skip(i)) continue;
    const float v = tree.dist2(i, p);
    if (v <= limit) d.push_back(v);
  }
  std::sort(d.begin(), d.end());
  if (int(d.size()) > k) d.resize(size_t(std::max(k, 0)));
  return d;
}

// Brute-force cone query: t of the nearest accepted point, or a negative value.
inline float bruteCone(const SolKDTree& tree, int n, const SolKDTree::Ray& ray) {
  float best = -1e30f;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    const Vector p = tree.getPoint(i);
    const Vector rel(p.x - ray.origin.x, p.y - ray.origin.y, p.z - ray.origin.z);
    const float t = (rel.x * ray.dir.x + rel.y * ray.dir.y + rel.z * ray.dir.z) * ray.tScale;
    const Vector q(rel.x - ray.dir.x * t, rel.y - ray.dir.y * t, rel.z - ray.dir.z * t);
    const float d2 = q.x * q.x + q.y * q.y + q.z * q.z;
    const float r = t * ray.coneSlope + ray.coneBase;
    if (d2 <= r * r && ray.tmin < t && t <= ray.tmax && (!any || t < best)) {
      best = t;
      any = true;
    }
  }
  return any ? best : -1e30f;
}

// A random ray from inside the scene; one in four has an axis-aligned direction.
inline SolKDTree::Ray randomRay(std::mt19937& rng, float tmax) {
  std::uniform_real_distribution<float> pos(-12.0f, 12.0f), dir(-1.0f, 1.0f);
  Vector d(dir(rng), dir(rng), dir(rng));
  switch (rng() % 8) {
    case 0: d = vec(0.0f, d.y, d.z); break;
    case 1: d = vec(d.x, 0.0f, 0.0f); break;
    default: break;
  }
  if (d.x == 0 && d.y == 0 && d.z == 0) d = vec(0.0f, 0.0f, 1.0f);
  SolKDTree::Ray r;
  r.set(vec(pos(rng), pos(rng), pos(rng)), d, 0.0f, tmax);
  return r;
}

}  // namespace kdtest
