// Atmospheric test scenes: shaders that record every march call (delegating to the real march
// or playing a script of steps), a fake atmospheric context whose instance tree clips a list of
// shaders directly, and an illuminator with a ray depth.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

#include <lumo/Transform.h>

#include "MarchScene.h"
#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "volume/IAtmosphericContext.h"
#include "volume/VolumeShaderBBoxIntersectEntry.h"

namespace vstest {

struct MarchCall {
  const VolumeShader* shader;
  bool start;
  uint32_t flagsBefore;
  float tBefore, tEnd;  // the segment as the call found it
  int returned;
  float t;              // after the call
  LumoUtils::AColor opacity, emission;
  LumoUtils::AColor transmittance;  // the illuminator's, at the call
  const VolumeShader* illumShader;  // the illuminator's shader at the call
};

// A step of a scripted march: at ray parameter t, this opacity and emission; a diffuse colour
// for the alpha walk.
struct ScriptStep {
  float t;
  LumoUtils::AColor opacity;
  LumoUtils::AColor emission;
  LumoUtils::Color diffuse;
};

// Records every marchRay call into a shared log. Without a script the real march runs; with
// one, each call returns the next scripted step after t inside the segment (flag 1 and 0 when
// there is none), and shadePoint sets emission to shadeEmission x (1 + t).
class AtmosShader : public MarchShader {
 public:
  std::vector<MarchCall>* calls = nullptr;
  std::vector<ScriptStep> script;
  bool scripted = false;
  LumoUtils::AColor shadeEmission{0.0f, 0.0f, 0.0f, 0.0f};
  int shadePointCalls = 0;
  bool stuck = false;  // returns 1 forever without moving

  int marchRay(RayMarchContext& ctx, Illuminator& illum, float time, bool start,
               LumoUtils::Color* diffuseOut) override {
    MarchCall c;
    c.shader = this;
    c.start = start;
    c.flagsBefore = ctx.flags;
    c.tBefore = ctx.t;
    c.tEnd = ctx.tEnd;
    c.transmittance = illum.transmittance;
    c.illumShader = illum.shader;
    if (stuck) {
      c.returned = 1;
      ctx.opacity = LumoUtils::AColor(0.0f);
      ctx.emission = LumoUtils::AColor(0.0f);
    } else if (scripted) {
      c.returned = 0;
      for (const ScriptStep& s : script) {
        if (s.t > ctx.t && s.t <= ctx.tEnd) {
          ctx.t = s.t;
          ctx.samplePos = LumoUtils::Vector(0, 0, s.t);
          ctx.opacity = s.opacity;
          ctx.emission = s.emission;
          if (diffuseOut) *diffuseOut = s.diffuse;
          c.returned = 1;
          break;
        }
      }
      if (!c.returned) {
        ctx.flags |= RayMarchContext::kDone;
        ctx.t = ctx.tEnd;
        ctx.opacity = LumoUtils::AColor(0.0f);
        ctx.emission = LumoUtils::AColor(0.0f);
      }
    } else {
      c.returned = MarchShader::marchRay(ctx, illum, time, start, diffuseOut);
    }
    c.t = ctx.t;
    c.opacity = ctx.opacity;
    c.emission = ctx.emission;
    if (calls) calls->push_back(c);
    return c.returned;
  }

  void shadePoint(RayMarchContext& ctx, Illuminator& illum, float time, bool stochastic) override {
    if (!scripted) return MarchShader::shadePoint(ctx, illum, time, stochastic);
    ++shadePointCalls;
    const float k = 1.0f + ctx.t;
    ctx.emission = LumoUtils::AColor(shadeEmission.r * k, shadeEmission.g * k,
                                     shadeEmission.b * k, 1.0f);
  }
};

inline LumoUtils::Transform translation(float x, float y, float z) {
  LumoUtils::Transform t = VolumeShader::identityTransform();
  t.offs = LumoUtils::Vector(x, y, z);
  return t;
}

// A shader over an nx x ny x nz grid whose world-to-grid map is a translation by -at.
inline void placeShader(AtmosShader& s, int nx, int ny, int nz, const LumoUtils::Vector& at) {
  s.setSize(nx, ny, nz);
  const LumoUtils::Transform m = translation(-at.x, -at.y, -at.z);
  s.setTransforms(m, m, VolumeShader::identityTransform());
}

// The renderer's instance tree, faked: every listed shader clipped to its grid box directly.
class FakeAtmosphericContext : public IAtmosphericContext {
 public:
  bool treeEnabled = true, treeReady = true, failAfterQuery = false;
  bool answerNull = false;
  int smallQueries = 0, largeQueries = 0, lastThreadIndex = -1;
  std::vector<VolumeShader*> shaders;
  std::vector<VolumeShaderBBoxIntersectEntry> entries;

  bool enabled() const override { return treeEnabled; }
  bool preallocate() const override { return treeReady; }
  bool failed() const override { return failedFlag; }

  VolumeShaderBBoxIntersectEntry* collectRayPrimitives(int* count, const LumoUtils::Vector* o,
                                                       const LumoUtils::Vector* d, float tmin,
                                                       float tmax, int thread) override {
    ++smallQueries;
    return collect(count, *o, *d, tmin, tmax, thread);
  }
  VolumeShaderBBoxIntersectEntry* collectRayPrimitivesLarge(int* count, const LumoUtils::Vector* o,
                                                            const LumoUtils::Vector* d, float tmin,
                                                            float tmax, int thread) override {
    ++largeQueries;
    return collect(count, *o, *d, tmin, tmax, thread);
  }

 private:
  bool failedFlag = false;

  VolumeShaderBBoxIntersectEntry* collect(int* count, const LumoUtils::Vector& o,
                                          const LumoUtils::Vector& d, float tmin, float tmax,
                                          int thread) {
    lastThreadIndex = thread;
    entries.clear();
    if (failAfterQuery) failedFlag = true;
    if (answerNull) return nullptr;
    for (VolumeShader* s : shaders) {
      LumoUtils::Transform m;
      s->getWorldToGrid(0.0f, m);
      GridRay r;
      r.setRay(apply(m, o), linear(m, d));
      r.t = tmin;
      r.tEnd = tmax;
      r.step = 0.0f;
      const float lo[3] = {s->gridBox.pmin.x, s->gridBox.pmin.y, s->gridBox.pmin.z};
      const float hi[3] = {s->gridBox.pmax.x, s->gridBox.pmax.y, s->gridBox.pmax.z};
      const float oo[3] = {r.origin.x, r.origin.y, r.origin.z};
      const float iv[3] = {r.invDirection.x, r.invDirection.y, r.invDirection.z};
      for (int a = 0; a < 3; ++a) {
        const float t0 = (lo[a] - oo[a]) * iv[a], t1 = (hi[a] - oo[a]) * iv[a];
        r.t = std::max(r.t, std::min(t0, t1));
        r.tEnd = std::min(r.tEnd, std::max(t0, t1));
      }
      if (r.tEnd - r.t >= 1e-6f) entries.push_back({s, nullptr, r});
    }
    *count = int(entries.size());
    return entries.data();
  }

  static LumoUtils::Vector linear(const LumoUtils::Transform& t, const LumoUtils::Vector& v) {
    const LumoUtils::Vector* c = t.m.f;
    return LumoUtils::Vector(c[0].x * v.x + c[1].x * v.y + c[2].x * v.z,
                             c[0].y * v.x + c[1].y * v.y + c[2].y * v.z,
                             c[0].z * v.x + c[1].z * v.y + c[2].z * v.z);
  }
  static LumoUtils::Vector apply(const LumoUtils::Transform& t, const LumoUtils::Vector& p) {
    const LumoUtils::Vector l = linear(t, p);
    return LumoUtils::Vector(l.x + t.offs.x, l.y + t.offs.y, l.z + t.offs.z);
  }
};

class DepthIlluminator : public TestIlluminator {
 public:
  int depth = 0;
  int getRayDepth() override { return depth; }
};

}  // namespace vstest
