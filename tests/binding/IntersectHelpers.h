// Helpers of the volume primitive's intersection tests: the test shader on VolumeShaderLumo
// counting its marches (new or resumed) and samples, shading a volumetric hit from the ray's
// record; a uniform emissive slab and liquid fields (a plane, a sphere) in a grid; renderer
// rays from stub contexts.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <lumo/LumoContext.h>
#include <lumo/Ray.h>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "lumo/IlluminatorLumo.h"
#include "lumo/RayData.h"

namespace isecttest {

using bindtest::StubContext;
using bindtest::Vector;
using LumoUtils::LumoContext;

constexpr float kLevel = 0.5f;

// Thread contract: intersect and shade from any number of render threads; the counters are
// atomic.
class IntersectShader : public bindtest::TestLumoShader {
 public:
  std::atomic<int> starts{0}, resumes{0}, samples{0};
  std::atomic<float> lastT{0}, lastTEnd{0};
  const VolumeShader* linkedTo = nullptr;

  int marchRay(RayMarchContext& ctx, Illuminator& il, float time, bool start,
               LumoUtils::Color* diffuse) override {
    ++(start ? starts : resumes);
    lastT = ctx.t;
    lastTEnd = ctx.tEnd;
    return bindtest::TestLumoShader::marchRay(ctx, il, time, start, diffuse);
  }
  void sample(const Vector& p, VolumeSample& out, int request, DisplacementSample* d, float time,
              int interpolation) override {
    ++samples;
    bindtest::TestLumoShader::sample(p, out, request, d, time, interpolation);
  }
  bool isLinkedShader(const VolumeShader* other) override { return other && other == linkedTo; }

  // A volumetric hit shows the sample the march stopped at: its colour over 1 - its opacity.
  void shade(LumoContext& c) override {
    const ThreadRayData* slot = rayDataSlot(c);
    const RayData* r = slot ? lookupRayData(*slot, c) : nullptr;
    if (!r || (flags & VolumeFlag::kIsosurface)) return;
    const LumoUtils::AColor& e = r->march.emission;
    const LumoUtils::AColor& o = r->march.opacity;
    c.resultColor = LumoUtils::simd::Color3f(e.r, e.g, e.b, 0);
    c.resultAlpha = LumoUtils::simd::Color3f(o.r, o.g, o.b, o.a);
    c.resultTransparency = c.resultAlphaTransparency = LumoUtils::simd::Color3f(
        std::max(0.0f, 1 - o.r), std::max(0.0f, 1 - o.g), std::max(0.0f, 1 - o.b), 1);
  }

  const RayData* stored(const LumoContext& c) {
    const ThreadRayData* slot = rayDataSlot(c);
    return slot ? lookupRayData(*slot, c) : nullptr;
  }
};

// The slab's settings: density v everywhere, emission E (fire mode 0), step in cells.
struct Slab {
  float density = 0.2f;
  LumoUtils::Color E{0.3f, 0.5f, 0.7f};
  float sigma = -0.6931472f;
  float step = 0.6f;
  int n = 8;

  // The opacity of one sample of a world step w: 1 - q.
  double q(double w) const { return std::exp(double(sigma) * density * w); }
};

// A slab shader of n^3 cells, world to grid scale x + offset; volumetric, no jitter.
inline void makeSlab(IntersectShader& s, const Slab& slab, float scale, const Vector& offset) {
  s.setSize(slab.n, slab.n, slab.n);
  ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotOpacity, [&](int, int, int) { return slab.density; }));
  s.bindChannel(VolumeShader::kSlotRed, [&](int, int, int) { return slab.E.r; });
  s.bindChannel(VolumeShader::kSlotGreen, [&](int, int, int) { return slab.E.g; });
  s.bindChannel(VolumeShader::kSlotBlue, [&](int, int, int) { return slab.E.b; });
  s.flags = VolumeFlag::kGridBound | VolumeFlag::kEmission;
  s.objectFlags = 0;
  s.renderParams.sampler = 1;
  s.renderParams.smoketransp = slab.sigma;
  s.renderParams.rendstep = s.renderParams.rendshadstep = slab.step;
  s.renderParams.shadingRequest = 0x71;
  bindtest::setGrid(s, bindtest::scaling(scale, offset), bindtest::scaling(scale, offset), false);
  s.computeMotionBBox(false);
}

// The liquid's surface channel: level + f(x, y, z) (liquid where f > 0), isosurface mode,
// world to grid w2g.
template <class F>
void makeLiquid(IntersectShader& s, int n, F f,
                const LumoUtils::Transform& w2g = VolumeShader::identityTransform()) {
  s.setSize(n, n, n);
  ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotSurface,
                            [&](int x, int y, int z) { return kLevel + f(float(x), float(y), float(z)); }));
  s.flags = VolumeFlag::kGridBound | VolumeFlag::kIsosurface;
  s.objectFlags = 0;
  s.renderParams.sampler = 1;
  s.renderParams.surflevel = kLevel;
  s.renderParams.rendstep = 0.5f;
  bindtest::setGrid(s, w2g, w2g, false);
  s.computeMotionBBox(false);
}

inline LumoUtils::Ray rayFrom(LumoContext& c, const Vector& o, const Vector& d, float tMin = 0,
                              float tMax = 1e18f) {
  LumoUtils::Ray r;
  r.origin = o;
  r.direction = d;
  r.tMin = tMin;
  r.tMax = r.tHit = tMax;
  r.context = &c;
  c.rayOrigin = c.startPoint = o;
  c.rayDirection = c.unitDirection = d;
  return r;
}

// The ray after a hit: on from the hit, as the renderer continues it.
inline void continueBehind(LumoUtils::Ray& r) {
  r.tMin = r.tHit;
  r.tHit = r.tMax;
  r.hitPrimitive = nullptr;
}

// The parameters where o + t d meets the sphere (c, R); false when it misses.
inline bool sphereHits(const Vector& o, const Vector& d, const Vector& c, float R, double& t1,
                       double& t2) {
  const double ox = o.x - c.x, oy = o.y - c.y, oz = o.z - c.z;
  const double A = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
  const double B = 2 * (ox * d.x + oy * d.y + oz * d.z);
  const double C = ox * ox + oy * oy + oz * oz - double(R) * R;
  const double disc = B * B - 4 * A * C;
  if (disc < 0) return false;
  t1 = (-B - std::sqrt(disc)) / (2 * A);
  t2 = (-B + std::sqrt(disc)) / (2 * A);
  return true;
}

}  // namespace isecttest
