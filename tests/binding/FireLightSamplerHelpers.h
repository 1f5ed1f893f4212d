// Helpers of the fire-light sampler tests: the light with its owner object, a context that
// spawns recorded children and traces them against occluding spheres, a BRDF with a diffuse and
// a specular part, scripted light-sampler values, and shadow-sampler arrays in the light's
// layout (element count in front).
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include <lumo/AdaptiveLightSampler.h>
#include <lumo/BRDFSampler.h>
#include <lumo/LumoContext.h>
#include <lumo/SequenceData.h>
#include <lumo/VectorMath.h>
#include <lumo/lumalloc.h>

#include "lumo/FireLightsLumo.h"
#include "lumo/FireLightsSamplerPool.h"
#include "lumo/FireLightsShadowSampler.h"

namespace fltest {

using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

class TestFireLights : public FireLightsLumo {
 public:
  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return &ownerObject; }
  bool isActive(const LumoUtils::LumoContext&) override { return active; }
  void* selfIdentity() override { return self; }
  int ownerObject = 0;
  bool active = true;
  void* self = nullptr;
};

// Spheres that block a ray passing through them by their opacity.
struct Occluders : LumoUtils::RayServer {
  struct Sphere {
    Vector centre;
    float radius;
    float opacity;
  };
  bool findNextHit(LumoUtils::LumoContext&) override { return false; }
  void traceContext(LumoUtils::LumoContext& c) override {
    ++traces;
    float pass = 1.0f;
    for (const Sphere& s : spheres) {
      // Closest approach of the ray segment [tMin, tMax] to the centre.
      const Vector oc = s.centre - c.rayOrigin;
      const float t = std::fmin(std::fmax(LumoUtils::dot(oc, c.unitDirection), c.tMin), c.tMax);
      const Vector p = c.rayOrigin + c.unitDirection * t - s.centre;
      if (LumoUtils::dot(p, p) < s.radius * s.radius) pass *= 1.0f - s.opacity;
    }
    c.resultTransparency = Color3f(pass, pass, pass, pass);
  }
  std::vector<Sphere> spheres;
  int traces = 0;
};

// A context whose spawned children are recorded and traced against its ray server.
struct LightContext : LumoUtils::LumoContext {
  struct Spawn {
    int kind;
    Color3f weight;
    uint64_t flags;
    Vector direction;
    int sample;
  };
  LumoUtils::ThreadRenderData thread;
  std::vector<std::unique_ptr<LightContext>> children;
  std::vector<Spawn> spawns;
  int released = 0;
  LightContext* parentContext = nullptr;

  explicit LightContext(int threadIndex = 0) {
    thread.index = threadIndex;
    threadData = &thread;
  }
  LumoContext* spawn(int kind, const Color3f& w, uint64_t flags, const Vector& d, int sample) override {
    spawns.push_back(Spawn{kind, w, flags, d, sample});
    children.emplace_back(new LightContext(thread.index));
    LightContext* c = children.back().get();
    c->parentContext = this;
    c->rayFlags = flags;
    c->rayDirection = c->unitDirection = d;
    c->rayOrigin = c->startPoint = hitPoint;
    c->core = core;
    c->rayServer = rayServer;
    c->sequence = sequence;
    return c;
  }
  LumoContext* spawnAt(int, const Vector&, const Color3f&) override { return nullptr; }
  void release() override {
    if (parentContext) ++parentContext->released;
  }
  void setSurface(const LumoUtils::SurfaceRecord&, int) override {}
  void computeLighting(LumoUtils::BRDFSampler&, int) override {}
  float getSample(int) const override { return 0.5f; }
};

// Diffuse: shadowed x kd x max(0, n . L); specular: shadowed x ks x max(0, n . L)^2. Records
// every call.
struct TwoPartBRDF : LumoUtils::BRDFSampler {
  struct Call {
    Vector direction;
    Color3f shadowed, unshadowed;
    float distance;
    int flags;
  };
  Color3f getDiffuseColor(Color3f&) override { return Color3f(0.0f); }
  Color3f getLightMult(Color3f&) override { return Color3f(0.0f); }
  Color3f eval(const LumoUtils::LumoContext& c, const Vector& d, Color3f& shadowed, Color3f& unshadowed,
               float distance, int flags) override {
    calls.push_back(Call{d, shadowed, unshadowed, distance, flags});
    const float nl = std::fmax(0.0f, LumoUtils::dot(c.normal, d));
    Color3f out(0.0f);
    if (flags & LumoUtils::kLightDiffuse) out += shadowed * (kd * nl);
    if (flags & LumoUtils::kLightSpecular) out += shadowed * (ks * nl * nl);
    shadowed = unshadowed = Color3f(0.0f);
    return out;
  }
  void scaleLightResults(float m) override { scales.push_back(m); }
  void lightDone(int flag) override { done.push_back(flag); }
  float kd = 0.5f;
  float ks = 0.25f;
  std::vector<Call> calls;
  std::vector<float> scales;
  std::vector<int> done;
};

// Light-sampler values fixed per dimension; the adaptive loop is the renderer's.
struct FixedValues : LumoUtils::AdaptiveLightSampler {
  float getValue(int dimension) override { return dimension == 1 ? dim1 : dimension == 2 ? dim2 : 0.5f; }
  float dim1 = 0.5f;
  float dim2 = 0.0f;
};

// A shadow-sampler array of n constructed samplers with the count in front, as the light keeps
// it; freeShadowSamplers destroys and frees it.
inline FireLightsLumo::PointShadowSampler* makeShadowSamplers(int n) {
  using S = FireLightsLumo::PointShadowSampler;
  void* mem = lumalloc(sizeof(ShadowSamplerArray) + size_t(n) * sizeof(S));
  if (!mem) return nullptr;
  auto* head = static_cast<ShadowSamplerArray*>(mem);
  head->count = n;
  head->reserved = 0;
  S* first = reinterpret_cast<S*>(head + 1);
  for (int i = 0; i < n; ++i) ::new (static_cast<void*>(first + i)) S();
  return first;
}

inline void freeShadowSamplers(FireLightsLumo::PointShadowSampler* first) {
  if (!first) return;
  const int64_t n = ShadowSamplerArray::countOf(first);
  for (int64_t i = n - 1; i >= 0; --i) first[i].~PointShadowSampler();
  lufree(reinterpret_cast<ShadowSamplerArray*>(first) - 1);
}

// Owns a light's shadow samplers for a test.
struct SamplersFor {
  SamplersFor(FireLightsLumo& l, int n) : light(l) { light.shadowSamplers = makeShadowSamplers(n); }
  ~SamplersFor() {
    freeShadowSamplers(light.shadowSamplers);
    light.shadowSamplers = nullptr;
  }
  FireLightsLumo& light;
};

inline void addLight(FireLightsLumo& fl, LumoUtils::Color c, Vector p, float radius) {
  ASSERT_TRUE(fl.lights.appendItem(FireLightProps{c, p, radius}));
}

inline void build(FireLightsLumo& fl) {
  fl.buildLightPacks();
  fl.buildLightProbabilities();
}

}  // namespace fltest
