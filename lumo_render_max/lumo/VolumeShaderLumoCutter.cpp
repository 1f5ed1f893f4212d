// The cutter of an isosurface hit: the liquid is seen only inside the cutter mesh (outside it
// when inverted), so a surface hit outside gives way to the cutter face where the ray crosses
// it inside the liquid, or to the next surface hit behind that face.
#include <algorithm>
#include <cmath>

#include <lumo/VectorMath.h>

#include "Log.h"
#include "RayData.h"
#include "SolKDTree.h"
#include "VolumeShaderLumo.h"
#include "volume/VolumeSample.h"

namespace {

using LumoUtils::Transform;
using LumoUtils::Vector;

constexpr int kMaxRestarts = 100;
enum : int { kSurfaceRequest = 1 << VolumeShader::kSlotSurface };

// Accepts only cutter hits of one kind (1 entering, 2 leaving), leaving one face out.
class SideSel : public SOLUtils::SolKDTree::TraverseControl {
 public:
  void enterLeaf() override {}
  bool skip(int) override { return false; }
  bool reject(int object, float, float kind) override {
    return int(kind) != side || object == index;
  }

  int32_t index = -1;
  int32_t side = 0;
};

Vector mix(const Vector& a, const Vector& b, float s) { return a * (1.0f - s) + b * s; }

Vector applyLinear(const Transform& t, const Vector& d) {
  return t.m.f[0] * d.x + t.m.f[1] * d.y + t.m.f[2] * d.z;
}

}  // namespace

Transform VolumeShaderLumo::worldToCutterAt(float t) const {
  if (!(t > 0.0f)) return cutterInverse[0];
  Transform out;
  for (int i = 0; i < 3; ++i) out.m.f[i] = mix(cutterInverse[0].m.f[i], cutterInverse[1].m.f[i], t);
  out.offs = mix(cutterInverse[0].offs, cutterInverse[1].offs, t);
  return out;
}

bool VolumeShaderLumo::processIsosurfaceCutter(RayData& rayData, const LumoUtils::Ray& ray,
                                               bool surfaceFound, int insideState) {
  if (!cutter) return surfaceFound;
  RayMarchContext& m = rayData.march;
  const bool inverted = (flags & VolumeFlag::kInvertCutter) != 0;
  SideSel sel;
  sel.side = inverted ? m.sideFlags : m.sideFlags ^ 3;
  sel.index = -1;

  const float time = m.time;
  const Transform toCutter = worldToCutterAt(time);
  const Vector origin = LumoUtils::transformPoint(toCutter, ray.origin);
  const Vector dir = applyLinear(toCutter, ray.direction);
  const float tMax = std::min(ray.tMax, ray.tHit);
  const float tMin = ray.tMin;
  // A hundredth of a grid cell along the ray.
  const float J = 0.01f / m.dirLength;
  const bool startedInside = (m.sideFlags & RayMarchContext::kSideOutside) == 0;

  int face = -1;
  float d = 0.0f;
  SOLUtils::SolKDTree::Ray cr;
  for (int restarts = 0;;) {
    if (surfaceFound &&
        cutter->isInside(origin + dir * m.tEnd, time) != inverted)
      return true;
    if (!surfaceFound && insideState == 0) return false;
    if (startedInside)
      cr.set(origin, dir, tMin - J, tMax - J);
    else
      cr.set(origin, dir, tMin, tMax + J);
    int kind = 0;
    face = cutter->root.intersectRay(cutter, cr, &sel, time, &kind);
    if (face < 0) return false;
    d = std::min(cr.tmax, tMax);
    if (startedInside) break;
    // Entering the cutter inside the liquid shows the cut face.
    VolumeSample s;
    sample(m.origin.xyz() + m.direction.xyz() * d, s, kSurfaceRequest, nullptr, time, -1);
    if (s.values[kSlotSurface] > renderParams.surflevel) break;
    // Outside the liquid there: look for the surface behind the face.
    sel.index = face;
    if (!(std::fabs(d - tMax) >= J * 0.5f)) return false;
    m.t = d;
    m.tEnd = tMax;
    surfaceFound = findIsosurfaceHit(m, &m.normal, unsigned(m.sideFlags), m.step, -1, false,
                                     time, nullptr);
    if (++restarts > kMaxRestarts) {
      logMessage("[ERROR] Isosurface Cutter infinite loop!!!\n");
      return false;
    }
  }

  // The cut face: its normal on the side the ray crosses it, made to cross the ray when not.
  cr.tmax = d;
  Vector n = cutter->getNormal(face, cr);
  if ((LumoUtils::dot(n, dir) > 0.0f) != (sel.side == RayMarchContext::kSideOutside)) {
    n = LumoUtils::normalize(LumoUtils::cross(dir, LumoUtils::cross(n, dir)));
    n = LumoUtils::normalize(n + LumoUtils::normalize(dir) * 1e-5f);
  }
  m.cutterNormal = 1;
  m.normal = n;

  // The hit two J off the face: behind it when the ray started in the liquid, in front of it
  // otherwise, kept within the ray's range.
  float t;
  if (startedInside) {
    t = d + 2.0f * J;
    if (t >= tMax) {
      t = tMax - J;
      if (t < tMin) t = (tMax + tMin) * 0.5f;
    }
  } else {
    t = d - 2.0f * J;
    if (t <= tMin) {
      t = tMin + J;
      if (t > ray.tMax) t = (tMax + tMin) * 0.5f;
    }
  }
  m.tEnd = t;
  if (inverted) m.normal = -m.normal;
  return true;
}
