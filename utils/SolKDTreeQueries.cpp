// SolKDTree queries: the leaf of a point, ray casts through TraverseControl filters, the inside
// test, the cone query with its box-against-cone test, and the k nearest objects.
#include <cmath>
#include "SolKDTree.h"

namespace SOLUtils {

namespace {
using LumoUtils::Vector;

// Walks a divided tree to find the leaf of a point, the first object along a ray or inside a cone,
// or the closest objects to a point. Ray and cone searches drop a subtree whose box fails slabHit
// or boxInCone, and an accepted object shortens ray.tmax, so early finds prune later work; the
// nearest search does the same with a squared-distance limit. The tree is only read: progress
// lives in the caller's ray or in a NearestSearch on the stack, so a ray must be set again before
// reuse.
inline float at(const Vector& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
inline float dotv(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector sub(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }

// A finite result keeps slabHit from multiplying 0 by infinity, which is NaN. A component of 0
// gives 1e18; -0.0 gives -infinity, which the second test clamps.
float clampInverse(float d) {
  const float inv = 1.0f / d;
  if (!(inv <= 1e18f)) return inv < 0 ? -1e18f : 1e18f;  // +inf, and NaN never comes from 1/d
  if (inv < -1e18f) return -1e18f;
  return inv;
}

// The slab test of a node box against the ray segment, with widened planes.
bool slabHit(const float* box, const SolKDTree::Ray& ray) {
  double tNear = ray.tmin, tFar = ray.tmax;
  for (int k = 0; k < 3; ++k) {
    const float inv = at(ray.invDir, k);
    float nearPlane, farPlane;
    // The sign of the direction tells which plane is met first, so a proper box needs no swap. On
    // a box still at its initial 1e20/-1e20 the order comes out reversed and the test fails.
    if (inv >= 0) {
      nearPlane = box[k] - 1e-6f;
      farPlane = box[3 + k] + 1e-6f;
    } else {
      nearPlane = box[3 + k] + 1e-6f;
      farPlane = box[k] - 1e-6f;
    }
    const double o = at(ray.origin, k);
    const double t0 = (double(nearPlane) - o) * inv;
    const double t1 = (double(farPlane) - o) * inv;
    if (t0 > tNear) tNear = t0;
    if (t1 < tFar) tFar = t1;
  }
  return tNear <= tFar * 1.00000095367431640625;
}

// Tells the control the leaf is entered, then visits the leaf's objects it does not skip, in
// list order.
template <class Visit>
void visitLeaf(const SolKDTree::KDNode* leaf, SolKDTree::TraverseControl* control, Visit visit) {
  if (control) control->enterLeaf();
  const int32_t* l = leaf->list();
  for (int j = 0; j < leaf->count; ++j) {
    const int i = l[j];
    if (control && control->skip(i)) continue;
    visit(i);
  }
}

// Distance along the ray (in units of dir) of a point, and the point's side of the segment.
inline float coneT(const SolKDTree::Ray& ray, const Vector& p) {
  // With dir (0, 0, 2) tScale is 0.25, so a point 4 above the origin gets t = 4 * 2 * 0.25 = 2. A
  // zero dir puts every point at t = 0.
  return dotv(sub(p, ray.origin), ray.dir) * ray.tScale;
}
inline int coneSide(const SolKDTree::Ray& ray, float t) { return t <= ray.tmin ? 0 : (t <= ray.tmax ? 1 : 2); }

// Tries the axis, then the corners, then the edges, and returns at the first success. Corner i
// takes the maximum of x, y, z where bits 0, 1, 2 of i are set: corner 5 is max x, min y, max z.
bool boxInCone(const float* box, const SolKDTree::Ray& ray) {
  if (slabHit(box, ray)) return true;
  Vector c[8];
  float t[8];
  int side[8];
  for (int i = 0; i < 8; ++i) {
    c[i] = Vector(box[(i & 1) ? 3 : 0], box[(i & 2) ? 4 : 1], box[(i & 4) ? 5 : 2]);
    t[i] = coneT(ray, c[i]);
    side[i] = coneSide(ray, t[i]);
    if (side[i] == 1) {
      const Vector d = sub(sub(c[i], ray.origin), Vector(ray.dir.x * t[i], ray.dir.y * t[i], ray.dir.z * t[i]));
      const float r = t[i] * ray.coneSlope + ray.coneBase;
      if (dotv(d, d) < r * r) return true;
    }
  }
  static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {4, 6},
                                   {1, 3}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : edges) {
    const int a = e[0], b = e[1];
    if (side[a] == side[b] && side[a] != 1) continue;
    // perp(u) = P0 + u Pd, r(u) = r0 + u rd; |perp|^2 = r^2 as A u^2 + 2 B u + C = 0.
    const float dt = t[b] - t[a];
    const Vector dc = sub(c[b], c[a]);
    const Vector P0 = sub(Vector(ray.dir.x * t[a], ray.dir.y * t[a], ray.dir.z * t[a]), sub(c[a], ray.origin));
    const Vector Pd = sub(Vector(ray.dir.x * dt, ray.dir.y * dt, ray.dir.z * dt), dc);
    const float r0 = t[a] * ray.coneSlope + ray.coneBase;
    const float rd = dt * ray.coneSlope;
    const float A = dotv(Pd, Pd) - rd * rd;
    const float B = dotv(P0, Pd) - r0 * rd;
    const float C = dotv(P0, P0) - r0 * r0;
    auto counts = [&](float u) {
      if (!(u > 0.0f && u < 1.0f)) return false;
      const float tu = t[a] + u * dt;
      return ray.tmin <= tu && tu < ray.tmax;
    };
    // An edge that runs through the inside of the cone crosses no surface: test where it
    // crosses the planes at tmin and tmax.
    for (const float cap : {ray.tmin, ray.tmax}) {
      if (!((t[a] - cap) * (t[b] - cap) < 0.0f)) continue;
      const float u = (cap - t[a]) / dt;
      const Vector q(P0.x + u * Pd.x, P0.y + u * Pd.y, P0.z + u * Pd.z);
      const float r = r0 + u * rd;
      if (dotv(q, q) < r * r) return true;
    }
    // Near A = 0 the quadratic formula would divide by almost nothing, so the equation is taken as
    // 2 B u + C = 0: B = -2 and C = 2 give u = 0.5.
    if (std::fabs(A) >= 1e-6f) {
      const float disc = B * B - A * C;
      if (disc >= 0) {
        const float s = std::sqrt(disc);
        if (counts((s - B) / A) || counts((-B - s) / A)) return true;
      }
    } else if (std::fabs(B) >= 1e-8f) {
      if (counts(-0.5f * C / B)) return true;
    }
  }
  return false;
}

// Squared distance from p to a box (0 inside).
// Squared distance from p to a box (0 inside), without branches on the coordinates.
inline float boxDist2(const float* box, const Vector& p) {
  const float v[3] = {p.x, p.y, p.z};
  float d2 = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float below = box[k] - v[k], above = v[k] - box[3 + k];
    float d = below > 0.0f ? below : 0.0f;
    d = above > d ? above : d;
    d2 += d * d;
  }
  return d2;
}

// Stored: the candidates' distances come from the tree's leaf-ordered points; otherwise from
// the tree's dist2.
template <bool Stored>
struct NearestSearch {
  const SolKDTree* tree;
  Vector p;
  SolKDTree::PT* results;
  int k;
  int found;
  // Index of the largest distance in results, -1 while nothing is stored; results itself stays
  // unsorted.
  int worst;
  SolKDTree::TraverseControl* control;

  void leaf(const SolKDTree::KDNode* node, float limit) {
    const int32_t* list = node->list();
    // The leaf's list must point into ownedList, because its offset there is also the offset of
    // its points in leafPoints.
    const Vector* pts = Stored ? tree->leafPoints + (list - tree->ownedList) : nullptr;
    for (int j = 0; j < node->count; ++j) {
      const int i = list[j];
      if (control && control->skip(i)) continue;
      const float d = Stored ? SolKDTree::pointDistance2(pts[j], p) : tree->dist2(i, p);
      if (!(d <= limit)) continue;
      if (found < k) {
        results[found] = {i, d};
        if (worst < 0 || d > results[worst].d2) worst = found;
        // limit stays at the search radius until k results are held; only then can the worst of
        // them bound the search. With k = 2 and squared distances 9, 4, 1, the limit is 9 after
        // the second, then 1 replaces 9 and it falls to 4.
        if (++found == k) limit = results[worst].d2;
      } else {
        results[worst] = {i, d};
        worst = 0;
        for (int w = 1; w < k; ++w)
          if (results[w].d2 > results[worst].d2) worst = w;
        limit = results[worst].d2;
      }
    }
  }

  // limit is this call's own: narrowing it reaches only this subtree.
  void search(const SolKDTree::KDNode* node, float limit) {
    if (node->isLeaf()) {
      leaf(node, limit);
      return;
    }
    const SolKDTree::KDNode* c0 = node->child(0);
    const SolKDTree::KDNode* c1 = node->child(1);
    const float d0 = boxDist2(c0->box, p);
    const float d1 = boxDist2(c1->box, p);
    if (d0 > limit && d1 > limit) return;
    const bool firstIs0 = d0 <= d1;
    search(firstIs0 ? c0 : c1, limit);
    // The call above narrowed only its own copy of limit, so the value is fetched again before the
    // second child is judged.
    if (found == k) limit = results[worst].d2;
    if ((firstIs0 ? d1 : d0) <= limit) search(firstIs0 ? c1 : c0, limit);
  }
};
}  // namespace

void SolKDTree::Ray::set(const Vector& o, const Vector& d, float t0, float t1, float base, float slope) {
  tmin = t0;
  tmax = t1;
  origin = o;
  dir = d;
  invDir = Vector(clampInverse(d.x), clampInverse(d.y), clampInverse(d.z));
  coneBase = base;
  coneSlope = slope;
  const float len2 = dotv(d, d);
  tScale = len2 > 0 ? 1.0f / len2 : 0.0f;
}

// No box is tested, so a point outside the tree's bounds also ends in a leaf. A point exactly on a
// split goes to child 0.
const SolKDTree::KDNode* SolKDTree::findLeaf(const Vector& p) const {
  const KDNode* node = &root;
  while (!node->isLeaf()) {
    int side;
    if (node->axis == KDNode::kPlane) {
      const MBNode* mb = static_cast<const MBNode*>(node);
      side = dotv(sub(p, mb->planePoint), mb->planeNormal) > 0 ? 1 : 0;
    } else {
      side = node->split >= at(p, node->axis) ? 0 : 1;
    }
    node = node->child(side);
  }
  return node;
}

int SolKDTree::KDNode::intersectRay(const SolKDTree* tree, Ray& ray, TraverseControl* control, float time,
                                    int* kind) const {
  if (!slabHit(box, ray)) return -1;
  if (isLeaf()) {
    int result = -1;
    visitLeaf(this, control, [&](int i) {
      // intersect shortens ray.tmax before the control has judged the hit; a rejected hit must
      // give the old range back, or it would hide the objects behind it.
      const float saved = ray.tmax;
      const int h = tree->intersect(i, ray, time);
      if (h == 0) return;
      if (control && control->reject(i, ray.tmax, float(h))) {
        ray.tmax = saved;
        return;
      }
      if (kind) *kind = h;
      result = i;
    });
    return result;
  }
  int s, exitSide;
  float tc;
  if (axis == kPlane) {
    const MBNode* mb = static_cast<const MBNode*>(this);
    const Vector& n = mb->planeNormal;
    const Vector d0 = sub(ray.origin, mb->planePoint);
    const float dn = dotv(ray.dir, n);
    const float base = dotv(d0, n);
    s = base + dn * ray.tmin > 0 ? 1 : 0;
    exitSide = base + dn * ray.tmax > 0 ? 1 : 0;
    tc = -base / dn;
  } else {
    const float o = at(ray.origin, axis), d = at(ray.dir, axis);
    s = split < o + d * ray.tmin ? 1 : 0;
    exitSide = o + d * ray.tmax > split ? 1 : 0;
    tc = at(ray.invDir, axis) * (split - o);
  }
  const KDNode* nearChild = child(s);
  int result = nearChild->intersectRay(tree, ray, control, time, kind);
  // With both ends on one side the other child is not reached. This also covers a ray parallel to
  // the plane, where dn is 0 and tc is unusable.
  if (exitSide == s) return result;
  // The near child may have shortened tmax. For a unit direction along x from 0, tmax 10 and a
  // split at 4, a near hit at t = 3 leaves tc = 4 beyond tmax, and the far child is skipped.
  if (tc < ray.tmax) {
    const int far = child(1 - s)->intersectRay(tree, ray, control, time, kind);
    if (far != -1) result = far;
  }
  return result;
}

// Casts one ray along +z without a control; the point counts as inside when the nearest hit has
// kind 2, and no hit gives false.
bool SolKDTree::isInside(const Vector& p, float time) const {
  Ray ray;
  ray.tmin = 0.0f;
  ray.tmax = 1e18f;
  ray.origin = p;
  ray.dir = Vector(0.0f, 0.0f, 1.0f);
  ray.invDir = Vector(1e18f, 1e18f, 1.0f);
  ray.coneBase = ray.coneSlope = 0.0f;
  ray.tScale = 1.0f;
  int kind = 0;
  return root.intersectRay(this, ray, nullptr, time, &kind) >= 0 && kind == 2;
}

int SolKDTree::KDNode::findFirstInCone(const SolKDTree* tree, Ray& ray, TraverseControl* control) const {
  if (!boxInCone(box, ray)) return -1;
  if (isLeaf()) {
    int result = -1;
    visitLeaf(this, control, [&](int i) {
      const Vector rel = sub(tree->getPoint(i), ray.origin);
      const float t = dotv(rel, ray.dir) * ray.tScale;
      const Vector perp = sub(rel, Vector(ray.dir.x * t, ray.dir.y * t, ray.dir.z * t));
      const float d2 = dotv(perp, perp);
      const float r = t * ray.coneSlope + ray.coneBase;
      // reject runs before the range test, so a control also hears of points outside (tmin, tmax].
      // With base 1 and slope 0.5, a point at t = 4 passes up to d2 = 9.
      if (d2 <= r * r && !(control && control->reject(i, t, d2)) && ray.tmin < t && t <= ray.tmax) {
        ray.tmax = t;
        result = i;
      }
    });
    return result;
  }
  int first;
  if (axis == kPlane) {
    const MBNode* mb = static_cast<const MBNode*>(this);
    first = dotv(sub(ray.origin, mb->planePoint), mb->planeNormal) > 0 ? 1 : 0;
  } else {
    first = split < at(ray.origin, axis) ? 1 : 0;
  }
  int result = child(first)->findFirstInCone(tree, ray, control);
  // Both children are tried; the tmax narrowed by the first lets boxInCone prune the second. A
  // result from the second is never farther, so it wins.
  const int second = child(1 - first)->findFirstInCone(tree, ray, control);
  if (second != -1) result = second;
  return result;
}

// Returns how many results were stored, at most k, in no order of distance. Of the control only
// skip is asked; enterLeaf and reject are not called.
int SolKDTree::findNearest(const Vector& p, PT* results, int k, float maxDist, TraverseControl* control) const {
  if (k <= 0 || !results) return 0;
  if (leafPoints) {
    NearestSearch<true> s{this, p, results, k, 0, -1, control};
    s.search(&root, maxDist * maxDist);
    return s.found;
  }
  NearestSearch<false> s{this, p, results, k, 0, -1, control};
  s.search(&root, maxDist * maxDist);
  return s.found;
}

}  // namespace SOLUtils
