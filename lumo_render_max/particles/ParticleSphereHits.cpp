// The sphere-mode surface search: the next sphere surface along a ray (every sphere surface in
// mode 0, the walls between the spheres' weighted fields in mode 1, the outside of their union
// in mode 2), the dominant sphere at a point, moving centres and the blend weights of a hit.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <lumo/VectorMath.h>

#include "ParticleShaderCommon.h"
#include "volume/Illuminator.h"

using LumoUtils::Vector;
using SOLUtils::SolKDTree;

namespace {

// A hit is described in sphere modes 1 and 2 by where the ray is; others behave as mode 0.
bool searchesCells(int mode) { return mode == 1 || mode == 2; }

// Keeps the nearest hit of a traversal: a leaving hit beyond it (mode 0's tree accepts those
// beyond the ray's end) does not take its place.
class NearestHit : public SolKDTree::TraverseControl {
 public:
  bool reject(int, float t, float) override {
    if (t > nearest) return true;
    nearest = t;
    return false;
  }
  float nearest = FLT_MAX;
};

double dotd(const Vector& a, const Vector& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// One search along the record's ray from its t (t0) to its tEnd (T), inside sphere f with p
// the sphere it was in before.
class SphereHitSearch {
 public:
  SphereHitSearch(const ParticleShaderCommon& shader, RayMarchContext& record, float time,
                  float motion)
      : shader(shader),
        record(record),
        time(time),
        motion(motion),
        o(record.origin.xyz()),
        d(record.direction.xyz()),
        t0(record.t),
        T(record.tEnd) {}

  bool run(int32_t hits[2], Vector& hitPos, Vector& normal) {
    const int f = hits[0], p = hits[1];
    for (;;) {
      SolKDTree::Ray ray;
      ray.set(o, d, record.t, T);
      int kind = SphereTree::kMiss;
      const SphereTree& tree = shader.sphereTree;
      NearestHit nearest;
      const int k = tree.root.intersectRay(&tree, ray, &nearest, time, &kind);
      if (k < 0 || !(ray.tmax <= T)) return false;
      record.t = ray.tmax;
      hitPos = o + d * ray.tmax;
      normal = hitPos - shader.sphereCentreAt(k, motion);

      if (!searchesCells(shader.mode) || f == -1) {
        if (f == -1 && kind == SphereTree::kLeave) {
          hits[0] = k;
          hits[1] = -1;
        } else {
          hits[1] = k;
        }
        break;
      }
      hits[1] = -1;
      if (kind != SphereTree::kLeave) continue;  // a sphere that starts inside f
      const SolKDTree::KDNode* leaf = tree.findLeaf(hitPos);
      if (!leaf) return false;
      if (shader.mode == 2) {
        if (covered(*leaf, k, hitPos)) continue;
        hits[0] = k;
        break;
      }
      const bool wall = nearestWall(*leaf, f, p, hits, hitPos, normal);
      if (wall || k == f) break;
    }
    normal = LumoUtils::normalize(normal);
    return true;
  }

 private:
  // hitPos lies strictly inside a sphere of the leaf other than k.
  bool covered(const SolKDTree::KDNode& leaf, int k, const Vector& hitPos) const {
    const int32_t* list = leaf.list();
    for (int n = 0; n < leaf.count; ++n) {
      const int j = list[n];
      if (j == k) continue;
      const Vector r = hitPos - shader.sphereCentreAt(j, motion);
      if (LumoUtils::dot(r, r) < shader.spheres.items[j].squaredRadius) return true;
    }
    return false;
  }

  // The nearest wall G_f = G_S (S a sphere of the leaf) after t0 and before the record's t,
  // which it then moves to the wall.
  bool nearestWall(const SolKDTree::KDNode& leaf, int f, int p, int32_t hits[2], Vector& hitPos,
                   Vector& normal) const {
    const PRT& F = shader.spheres.items[f];
    const Vector cf = shader.sphereCentreAt(f, motion);
    const double kf = double(F.weight) / F.squaredRadius;
    const double dd = dotd(d, d);
    const Vector of = o - cf;
    const double bf = dotd(of, d), cf2 = dotd(of, of);
    bool found = false;
    const int32_t* list = leaf.list();
    for (int n = 0; n < leaf.count; ++n) {
      const int S = list[n];
      if (S == f) continue;
      const PRT& P = shader.spheres.items[S];
      const Vector cs = shader.sphereCentreAt(S, motion);
      const double ks = double(P.weight) / P.squaredRadius;
      const Vector os = o - cs;
      double A = kf * dd - ks * dd;
      double B = kf * bf - ks * dotd(os, d);
      double C = (kf * cf2 - F.weight) - (ks * dotd(os, os) - P.weight);
      double s;
      if (std::fabs(A) > 1e-6) {
        if (A < 0) {
          A = -A;
          B = -B;
          C = -C;
        }
        const double disc = B * B - A * C;
        if (disc < 0) continue;
        const double root = std::sqrt(disc);
        if (S == p) {
          if (t0 * A + B > 0) continue;
          s = (root - B) / A;
        } else {
          s = (-B - root) / A;
          if (!(s > t0)) s = (root - B) / A;
        }
      } else {
        // A plane has one wall with p: the one the ray crossed at t0.
        if (B == 0 || S == p) continue;
        s = -C / (2 * B);
      }
      if (!(t0 < s && s < record.t)) continue;
      record.t = float(s);
      hitPos = o + d * float(s);
      // The gradient of G_f - G_S: away from f, towards S.
      normal = (hitPos - cf) * float(kf) - (hitPos - cs) * float(ks);
      hits[1] = S;
      found = true;
    }
    return found;
  }

  const ParticleShaderCommon& shader;
  RayMarchContext& record;
  const float time, motion;
  const Vector o, d;
  const float t0, T;
};

}  // namespace

bool ParticleShaderCommon::findNextHit(RayMarchContext& record, VolumeShader::Illuminator& illum,
                                       const VolumeRenderParams& renderParams, float time,
                                       bool first, bool saveRandom, float& weight,
                                       int32_t hits[2], Vector& hitPos, Vector& normal) {
  if (first) {
    weight = 1.0f;
    const Vector start = record.origin.xyz() + record.direction.xyz() * record.t;
    record.insideSphere = searchesCells(mode) ? findDominantSphereAt(start) : -1;
    record.previousSphere = -1;
    if (!(record.flags & RayMarchContext::kReMarch)) {
      const float r = illum.getRandom();
      record.threshold = r;
      const int slot = illum.threadIndex;
      if (saveRandom && slot >= 0 && slot < kThreadSlots)
        std::memcpy(threadShadeRecords[slot].bytes + offsetof(RayMarchContext, threshold), &r,
                    sizeof r);
    }
  }
  if (flags & 0x10) time = record.threshold;
  // A record from another frame may name spheres that are gone: outside them.
  auto sphere = [&](int32_t i) { return i >= 0 && i < spheres.count ? i : -1; };
  hits[0] = sphere(record.insideSphere);
  hits[1] = sphere(record.previousSphere);
  record.previousSphere = hits[0];

  const float motion =
      renderParams.moblur
          ? (time - 0.5f) * renderParams.shutterLength + renderParams.shutterCentre
          : 0.0f;
  SphereHitSearch search(*this, record, time, motion);
  if (search.run(hits, hitPos, normal)) return false;

  record.velocity = Vector(0.0f, 0.0f, 0.0f);
  record.emission = LumoUtils::AColor(0.0f);
  record.opacity = LumoUtils::AColor(0.0f);
  record.flags |= RayMarchContext::kDone;
  record.t = record.tEnd;
  return true;
}

int ParticleShaderCommon::findDominantSphereAt(const Vector& point) const {
  const SolKDTree::KDNode* leaf = sphereTree.findLeaf(point);
  if (!leaf) return -1;
  int best = -1;
  float bestValue = 0.0f;
  const int32_t* list = leaf->list();
  for (int n = 0; n < leaf->count; ++n) {
    const int i = list[n];
    const PRT& s = spheres.items[i];
    const Vector r = point - s.position;
    const float d2 = LumoUtils::dot(r, r);
    if (!(d2 <= s.squaredRadius)) continue;
    const float value = (1.0f - d2 / s.squaredRadius) * s.weight;
    if (best < 0 || value > bestValue) {
      best = i;
      bestValue = value;
    }
  }
  return best;
}

Vector ParticleShaderCommon::sphereCentreAt(int index, float v) const {
  const Vector& c = spheres.items[index].position;
  if (!spheresMove()) return c;
  return c + velocities.items[index] * v;
}

void ParticleShaderCommon::getHitWeights(int32_t hits[2], float weights[2]) const {
  if (hits[0] >= 0 && hits[0] == hits[1]) {
    hits[1] = -1;
    weights[0] = 1.0f;
    weights[1] = 0.0f;
    return;
  }
  auto radius2 = [&](int i) { return spheres.items[i].squaredRadius; };
  const float a = hits[0] == -1 ? 0.0f : (hits[1] == -1 ? 1.0f : radius2(hits[1]));
  const float b = hits[1] == -1 ? 0.0f : (hits[0] == -1 ? 1.0f : radius2(hits[0]));
  const float sum = a + b;
  if (sum > 0.0f) {
    weights[0] = a / sum;
    weights[1] = b / sum;
  } else {
    // No sphere, or two of no size: nothing to divide.
    const float half = hits[0] == -1 ? 0.0f : 0.5f;
    weights[0] = weights[1] = half;
  }
}
