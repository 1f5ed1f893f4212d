// A march test scene: a shader over dense channels that records every sample it is asked
// for, rays along grid lines, and compositing of the returned steps.
#pragma once
#include <cmath>
#include <functional>
#include <vector>

#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "volume/RayMarchContext.h"
#include "volume/VolumeSample.h"

namespace vstest {

struct SampleRecord {
  LumoUtils::Vector p;
  int request;
  int interpolation;
};

class MarchShader : public TestVolumeShader {
 public:
  bool record = true;
  std::vector<SampleRecord> samples;

  void sample(const LumoUtils::Vector& p, VolumeSample& out, int request,
              DisplacementSample* displacement, float time, int interpolation) override {
    if (record) samples.push_back({p, request, interpolation});
    TestVolumeShader::sample(p, out, request, displacement, time, interpolation);
  }
};

// A shader of the given size whose opacity channel (slot 2) is density(x, y, z); flags and
// parameters left to the test.
inline void makeScene(MarchShader& s, int nx, int ny, int nz,
                      const std::function<float(int, int, int)>& density) {
  s.setSize(nx, ny, nz);
  s.bindChannel(VolumeShader::kSlotOpacity, density);
  s.flags = VolumeFlag::kGridBound;
  s.renderParams.sampler = 1;
}

inline RayMarchContext makeRay(VolumeShader& s, const LumoUtils::Vector& origin,
                               const LumoUtils::Vector& direction, float t, float tEnd,
                               uint32_t flags) {
  GridRay r;
  r.setRay(origin, direction);
  r.t = t;
  r.tEnd = tEnd;
  r.step = 0.0f;
  RayMarchContext ctx;
  ctx.init(r, &s, true);
  ctx.flags = flags;
  return ctx;
}

struct Composite {
  LumoUtils::Color C{0.0f};
  LumoUtils::Color T{1.0f};
  int steps = 0;
  int calls = 0;
};

// Marches the segment to its end (at most maxCalls calls): C += T x emission (shading rays),
// T *= 1 - opacity.
inline Composite composite(VolumeShader& s, RayMarchContext& ctx,
                           VolumeShader::Illuminator& illum, int maxCalls = 100000) {
  Composite c;
  bool start = true;
  while (c.calls < maxCalls) {
    ++c.calls;
    if (!s.marchRay(ctx, illum, 0.0f, start, nullptr)) break;
    start = false;
    ++c.steps;
    const LumoUtils::AColor& o = ctx.opacity;
    if (ctx.flags & RayMarchContext::kShading) {  // transmittance rays leave emission unset
      const LumoUtils::AColor& e = ctx.emission;
      c.C = LumoUtils::Color(c.C.r + c.T.r * e.r, c.C.g + c.T.g * e.g, c.C.b + c.T.b * e.b);
    }
    c.T = LumoUtils::Color(c.T.r * (1.0f - o.r), c.T.g * (1.0f - o.g), c.T.b * (1.0f - o.b));
  }
  return c;
}

}  // namespace vstest
