// Helpers of the renderer binding tests: a shading context that traces nothing, the test
// shader on VolumeShaderLumo, transforms and their comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include <lumo/Box.h>
#include <lumo/LumoContext.h>
#include <lumo/Ray.h>
#include <lumo/Transform.h>

#include "TestVolumeShader.h"
#include "lumo/VolumeShaderLumo.h"

namespace bindtest {

using LumoUtils::Transform;
using LumoUtils::Vector;

using TestLumoShader = vstest::TestVolumeShaderT<VolumeShaderLumo>;

// A context with the fields a test sets; it spawns, traces and lights nothing.
struct StubContext : LumoUtils::LumoContext {
  LumoUtils::ThreadRenderData thread;

  StubContext(int threadIndex = 0, int depth = 0, uint32_t key = 0, int index = 0) {
    thread.index = threadIndex;
    threadData = &thread;
    traceDepth = depth;
    rayKey = key;
    index64 = index;
  }
  LumoContext* spawn(int, const LumoUtils::simd::Color3f&, uint64_t, const Vector&, int) override {
    return nullptr;
  }
  LumoContext* spawnAt(int, const Vector&, const LumoUtils::simd::Color3f&) override {
    return nullptr;
  }
  void release() override {}
  void setSurface(const LumoUtils::SurfaceRecord&, int) override {}
  void computeLighting(LumoUtils::BRDFSampler&, int) override {}
  float getSample(int) const override { return 0.5f; }
};

// Where the ray enters box, between its tMin and the nearer of tMax and tHit; false when it
// misses or starts inside.
inline bool enterBox(const LumoUtils::Box& box, const LumoUtils::Ray& ray, float& entry) {
  float t0 = ray.tMin, t1 = std::fmin(ray.tMax, ray.tHit);
  const float* lo = &box.pmin.x;
  const float* hi = &box.pmax.x;
  const float* o = &ray.origin.x;
  const float* d = &ray.direction.x;
  for (int i = 0; i < 3; ++i) {
    float n = (lo[i] - o[i]) / d[i], f = (hi[i] - o[i]) / d[i];
    if (n > f) std::swap(n, f);
    t0 = std::fmax(t0, n);
    t1 = std::fmin(t1, f);
  }
  entry = t0;
  return t0 <= t1 && t0 > ray.tMin;
}

// Columns c0, c1, c2 and offset o.
inline Transform makeTransform(const Vector& c0, const Vector& c1, const Vector& c2,
                               const Vector& o) {
  Transform t;
  t.m.f[0] = c0;
  t.m.f[1] = c1;
  t.m.f[2] = c2;
  t.offs = o;
  return t;
}

inline Transform scaling(float s, const Vector& o = Vector(0, 0, 0)) {
  return makeTransform(Vector(s, 0, 0), Vector(0, s, 0), Vector(0, 0, s), o);
}

inline Vector apply(const Transform& t, const Vector& p) {
  const Vector* c = t.m.f;
  return Vector(c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + t.offs.x,
                c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + t.offs.y,
                c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + t.offs.z);
}

inline void expectNear(const Vector& a, const Vector& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

inline void expectTransformNear(const Transform& a, const Transform& b, float tol) {
  for (int i = 0; i < 3; ++i) expectNear(a.m.f[i], b.m.f[i], tol);
  expectNear(a.offs, b.offs, tol);
}

inline void expectTransformEq(const Transform& a, const Transform& b) {
  expectTransformNear(a, b, 0.0f);
}

// worldToGrid open and close of a shader, with motion blur on when they differ.
inline void setGrid(VolumeShader& sh, const Transform& open, const Transform& close,
                    bool motionBlur) {
  sh.renderParams.moblur = motionBlur ? 1 : 0;
  sh.setTransforms(open, close, VolumeShader::identityTransform());
}

}  // namespace bindtest
