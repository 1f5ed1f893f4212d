// A sphere-mode particle scene for the hit search tests: spheres with weights (and velocities)
// in a particle shader over a test volume shader, rays as march records, and a walk that
// follows one ray from surface to surface as the sphere shading does (the ray is then inside
// the second sphere of each hit).
#pragma once
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include <lumo/VectorMath.h>

#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "particles/ParticleShaderCommon.h"
#include "volume/Illuminator.h"

namespace ptest {

struct SphereScene {
  vstest::TestVolumeShader volume;
  ParticleShaderCommon common{&volume};

  explicit SphereScene(int mode) { common.mode = mode; }

  int add(const LumoUtils::Vector& c, float r, float w = -1.0f) {
    PRT s;
    s.position = c;
    s.radius = r;
    s.squaredRadius = r * r;
    s.weight = w < 0.0f ? r : w;
    common.spheres.appendItem(s);
    return common.spheres.count - 1;
  }
  // Small spheres far off along -z, so that the tree divides into many leaves.
  void addCrowd(int n = 60) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(-30.0f, 30.0f);
    for (int i = 0; i < n; ++i) add(LumoUtils::Vector(u(rng), u(rng), -100.0f + u(rng)), 0.3f);
  }
  // count random spheres in [-8, 8]^3 with random weights, and rays from far above into them.
  void addRandom(int count, std::vector<std::pair<LumoUtils::Vector, LumoUtils::Vector>>& rays,
                 int rayCount) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(-8.0f, 8.0f), rr(0.3f, 0.9f), ww(0.5f, 1.5f);
    for (int i = 0; i < count; ++i) {
      const float r = rr(rng);
      const float x = u(rng), y = u(rng), z = u(rng);
      add(LumoUtils::Vector(x, y, z), r, r * ww(rng));
    }
    for (int i = 0; i < rayCount; ++i) {
      const float ox = u(rng) * 3.0f, oy = u(rng) * 3.0f;
      const float tx = u(rng), ty = u(rng), tz = u(rng);
      const LumoUtils::Vector o(ox, oy, 40.0f);
      rays.emplace_back(o, LumoUtils::normalize(LumoUtils::Vector(tx, ty, tz) - o) *
                               (0.5f + 0.01f * float(i % 100)));
    }
  }
  void build() {
    common.sphereTree.acceptFarExit = common.mode == 0 ? 1 : 0;
    common.buildParticleTree(&volume);
  }

  RayMarchContext ray(const LumoUtils::Vector& o, const LumoUtils::Vector& d, float t = 0.0f,
                      float tEnd = 1e6f, bool shading = true) {
    GridRay g;
    g.setRay(o, d);
    g.t = t;
    g.tEnd = tEnd;
    g.step = 0.0f;
    RayMarchContext r;
    r.init(g, &volume, true);
    r.flags = shading ? uint32_t(RayMarchContext::kShading) : 0u;
    r.rayWeight = 0.0f;
    r.insideSphere = r.previousSphere = 7777;
    r.velocity = LumoUtils::Vector(1, 2, 3);
    r.emission = LumoUtils::AColor(0.5f);
    r.opacity = LumoUtils::AColor(0.5f);
    return r;
  }

  struct Hit {
    int32_t hits[2];
    float t;
    LumoUtils::Vector pos, normal;
  };
  // Every surface along the ray, at most limit of them, the ray in the second sphere of each.
  // save: the first step also saves the ray's random value in the thread's slot.
  std::vector<Hit> walk(RayMarchContext& r, vstest::TestIlluminator& illum, float time = 0.0f,
                        int limit = 64, bool save = false) {
    std::vector<Hit> out;
    bool first = true;
    while (int(out.size()) < limit) {
      Hit h;
      if (common.findNextHit(r, illum, volume.renderParams, time, first, save && first,
                             r.rayWeight, h.hits, h.pos, h.normal))
        break;
      first = false;
      h.t = r.t;
      r.insideSphere = h.hits[1];
      out.push_back(h);
    }
    return out;
  }
};

inline double dotd(const LumoUtils::Vector& a, const LumoUtils::Vector& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// The nearest parameter above tmin where o + s d meets a sphere surface (double precision
// quadratic per sphere), -1 for none; index gets the sphere.
inline double nearestSurface(const std::vector<PRT>& spheres, const LumoUtils::Vector& o,
                             const LumoUtils::Vector& d, double tmin, int* index) {
  double best = -1.0;
  for (size_t i = 0; i < spheres.size(); ++i) {
    const LumoUtils::Vector oc = o - spheres[i].position;
    const double a = dotd(d, d), b = dotd(oc, d),
                 c = dotd(oc, oc) - double(spheres[i].radius) * spheres[i].radius;
    const double disc = b * b - a * c;
    if (disc < 0) continue;
    for (double s : {(-b - std::sqrt(disc)) / a, (-b + std::sqrt(disc)) / a})
      if (s > tmin && (best < 0 || s < best)) {
        best = s;
        if (index) *index = int(i);
      }
  }
  return best;
}

}  // namespace ptest
