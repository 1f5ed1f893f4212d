// Closed-form scenes for the host camera: a shader over dense render channels with a scaled,
// shifted world-to-grid map, and the grid-space ray of a camera pixel.
#pragma once
#include <cmath>
#include <vector>

#include "TestVolumeShader.h"
#include "VolumeCamera.h"
#include "volume/RampIndex.h"

namespace hosttest {

// World units to cells: kCellsPerUnit per unit along every axis, the grid's origin at kShift.
constexpr float kCellsPerUnit = 4.0f;
const LumoUtils::Vector kShift(-3.0f, 1.0f, 2.0f);

struct ImageScene {
  vstest::TestVolumeShader shader;
  std::vector<LumoUtils::Color> ramp;

  // A grid of n cells with the world map above; render parameters for a plain march (no
  // jitter, no light cache, no diffuse) and stoptransp low enough never to stop a ray.
  ImageScene(int nx, int ny, int nz) : ramp(kRampEntries, LumoUtils::Color(0.0f)) {
    const int size[3] = {nx, ny, nz};
    shader.setGridSize(size);
    LumoUtils::Transform w2g;
    w2g.m.f[0] = LumoUtils::Vector(kCellsPerUnit, 0, 0);
    w2g.m.f[1] = LumoUtils::Vector(0, kCellsPerUnit, 0);
    w2g.m.f[2] = LumoUtils::Vector(0, 0, kCellsPerUnit);
    w2g.offs = LumoUtils::Vector(kShift.x * kCellsPerUnit, kShift.y * kCellsPerUnit, kShift.z * kCellsPerUnit);
    shader.setTransforms(w2g, w2g, w2g);
    for (float& g : shader.renderParams.gridUnitWorldSize) g = 1.0f / kCellsPerUnit;
    shader.flags = VolumeFlag::kGridBound;
    VolumeRenderParams& p = shader.renderParams;
    p.sampler = 1;
    p.rendstep = 0.25f;
    p.rendshadstep = 0.5f;
    p.stoptransp = 1e-6f;
    p.fire_opacity_mode = 0;
    p.noscatter = 0;
    shader.emissionRamp = ramp.data();
  }

  // World position of grid point g.
  static LumoUtils::Vector toWorld(const LumoUtils::Vector& g) {
    return LumoUtils::Vector(g.x / kCellsPerUnit - kShift.x, g.y / kCellsPerUnit - kShift.y,
                             g.z / kCellsPerUnit - kShift.z);
  }
  static LumoUtils::Vector toGridPoint(const LumoUtils::Vector& w) {
    return LumoUtils::Vector((w.x + kShift.x) * kCellsPerUnit, (w.y + kShift.y) * kCellsPerUnit,
                             (w.z + kShift.z) * kCellsPerUnit);
  }
  static LumoUtils::Vector toGridVector(const LumoUtils::Vector& d) {
    return LumoUtils::Vector(d.x * kCellsPerUnit, d.y * kCellsPerUnit, d.z * kCellsPerUnit);
  }
};

// The entry and exit parameters of o + t d in the box [lo, hi], in double; false on a miss.
inline bool clipBox(const LumoUtils::Vector& o, const LumoUtils::Vector& d, const double lo[3], const double hi[3],
                    double& t0, double& t1) {
  const double O[3] = {o.x, o.y, o.z}, D[3] = {d.x, d.y, d.z};
  t0 = 0.0;
  t1 = 1e300;
  for (int a = 0; a < 3; ++a) {
    if (D[a] == 0.0) {
      if (O[a] < lo[a] || O[a] > hi[a]) return false;
      continue;
    }
    double n = (lo[a] - O[a]) / D[a], f = (hi[a] - O[a]) / D[a];
    if (n > f) std::swap(n, f);
    t0 = std::max(t0, n);
    t1 = std::min(t1, f);
  }
  return t0 < t1;
}

}  // namespace hosttest
