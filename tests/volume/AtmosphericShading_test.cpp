// Atmospheric shading over ray segments: which instances give segments (tree or direct
// clipping, grazing boxes, object flags, ray kinds, the render cutter), the colour walk
// against compositing the direct marches and against a uniform slab's closed form, the
// stochastic walk, the alpha walk with its scattering finish, the colour power, the pools and
// the loop guards.
#include <gtest/gtest.h>

#include <lumo/lumalloc.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "AtmosphereScene.h"
#include "BoxFaceTree.h"
#include "VolumeShaderFixtures.h"
#include "Watchdog.h"
#include "volume/AtmosphericShading.h"
#include "volume/BlockPool.h"
#include "volume/VolumeFlags.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;
using Illum = VolumeShader::Illuminator;
using vstest::AtmosShader;
using vstest::MarchCall;
using vstest::ScriptStep;

namespace {

const float kSigma = -0.6931472f;
const Vector kStart(2, 2, -1), kEnd(2, 2, 20);  // along z; a grid at z = 0 spans t in [1, 9]

// A uniform smoke slab over a 4 x 4 x nz grid at z = at, emitting E in fire mode 0, steps of
// 0.3 cells for both ray kinds; it never stops early.
void makeSlab(AtmosShader& s, int nz, float at, float density, const Color& E) {
  vstest::placeShader(s, 4, 4, nz, Vector(0, 0, at));
  s.record = false;
  s.bindChannel(VolumeShader::kSlotOpacity, [&](int, int, int) { return density; });
  s.bindChannel(VolumeShader::kSlotRed, [&](int, int, int) { return E.r; });
  s.bindChannel(VolumeShader::kSlotGreen, [&](int, int, int) { return E.g; });
  s.bindChannel(VolumeShader::kSlotBlue, [&](int, int, int) { return E.b; });
  s.flags = VolumeFlag::kGridBound | VolumeFlag::kEmission;
  s.renderParams.sampler = 1;
  s.renderParams.smoketransp = kSigma;
  s.renderParams.rendstep = s.renderParams.rendshadstep = 0.3f;
  s.renderParams.shadingRequest = 0x71;
  s.renderParams.stoptransp = 0.0f;
}

// A scripted instance over a 4 x 4 x nz grid at z = at.
void makeScripted(AtmosShader& s, int nz, float at, std::vector<ScriptStep> steps) {
  vstest::placeShader(s, 4, 4, nz, Vector(0, 0, at));
  s.flags = VolumeFlag::kGridBound;
  s.scripted = true;
  s.script = std::move(steps);
  s.renderParams.stoptransp = 0.0f;
}

ScriptStep step(float t, float o, float e = 0.0f) {
  return {t, AColor(o, o, o, 1.0f), AColor(e, e, e, 1.0f), Color(0.0f)};
}

void expectColor(const Color& c, const Color& e, float tol, const char* what) {
  EXPECT_NEAR(c.r, e.r, tol) << what;
  EXPECT_NEAR(c.g, e.g, tol) << what;
  EXPECT_NEAR(c.b, e.b, tol) << what;
}

struct Shaded {
  int result;
  Color colour;
  Color alpha;
};

// One atmospheric ray from kStart to kEnd; colour starts at bg unless it is a shadow ray.
Shaded shade(std::vector<VolumeShader*> shaders, Illum& illum, bool colour = true,
             IAtmosphericContext* context = nullptr, float power = 1.0f, int samples = 0,
             const Color& bg = Color(0.0f), float time = 0.0f, bool own = false,
             const Vector& start = kStart, const Vector& end = kEnd) {
  Shaded r;
  r.colour = bg;
  r.alpha = Color(-1.0f);
  r.result = shadeAtmosphericSegments(context, start, end, colour ? &r.colour : nullptr,
                                      r.alpha, illum, time, shaders.data(), int(shaders.size()),
                                      own, power, samples);
  return r;
}

// The segments the walks were given: [t, tEnd] of each starting call, in call order.
std::vector<std::pair<float, float>> startedSegments(const std::vector<MarchCall>& calls) {
  std::vector<std::pair<float, float>> out;
  for (const MarchCall& c : calls)
    if (c.start) out.push_back({c.tBefore, c.tEnd});
  return out;
}

}  // namespace

TEST(AtmosphericShading, ShortRaysAndGrazedBoxesShadeNothing) {
  std::vector<MarchCall> calls;
  AtmosShader s;
  makeScripted(s, 8, 0.0f, {step(3, 0.5f, 0.5f)});
  s.calls = &calls;
  vstest::TestIlluminator illum;
  // |D|^2 below 1e-12.
  Shaded r = shade({&s}, illum, true, nullptr, 1, 0, Color(0.5f), 0, false, Vector(2, 2, 1),
                   Vector(2, 2, 1.0000005f));
  EXPECT_EQ(r.result, 0);
  expectColor(r.alpha, Color(0.0f), 0, "alpha");
  expectColor(r.colour, Color(0.5f), 0, "colour untouched");
  r = shade({&s}, illum, false, nullptr, 1, 0, Color(0), 0, false, Vector(2, 2, 1),
            Vector(2, 2, 1));
  EXPECT_EQ(r.result, 0);
  // Through the box's edge at x = 0, y = 0 only: an interval of length 0.
  r = shade({&s}, illum, true, nullptr, 1, 0, Color(0.5f), 0, false, Vector(-1, 1, 3),
            Vector(3, -3, 3));
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(calls.empty());
  // The same box met properly gives its segment.
  r = shade({&s}, illum, true);
  EXPECT_EQ(r.result, 1);
  EXPECT_FALSE(calls.empty());
}

// One slab: the walk's colour and alpha are the direct march composited, and both match the
// closed forms T = q^n and C = E (1 - T).
TEST(AtmosphericShading, OneInstanceEqualsTheDirectMarchComposited) {
  const Color E(0.3f, 0.5f, 0.7f), bg(0.2f, 0.4f, 0.6f);
  const float v = 0.4f;
  AtmosShader s;
  makeSlab(s, 8, 0.0f, v, E);
  for (bool colour : {true, false}) {
    vstest::TestIlluminator direct;
    RayMarchContext ctx = vstest::makeRay(s, Vector(2, 2, -1), Vector(0, 0, 1), 1.0f, 9.0f,
                                          colour ? RayMarchContext::kShading : 0u);
    const vstest::Composite want = vstest::composite(s, ctx, direct);

    vstest::TestIlluminator illum;
    const Shaded got = shade({&s}, illum, colour, nullptr, 1.0f, 0, bg);
    EXPECT_EQ(got.result, 1);
    expectColor(got.alpha, Color(1 - want.T.r, 1 - want.T.g, 1 - want.T.b), 1e-6f, "alpha");
    const int n = int(std::floor(8.0f / 0.3f));
    const double q = std::exp(double(kSigma) * v * 0.3);
    const float T = float(std::pow(q, n));
    ASSERT_EQ(want.steps, n);
    expectColor(got.alpha, Color(1 - T), 1e-4f, "alpha closed form");
    if (colour) {
      expectColor(got.colour,
                  Color(want.T.r * bg.r + want.C.r, want.T.g * bg.g + want.C.g,
                        want.T.b * bg.b + want.C.b),
                  1e-5f, "colour");
      expectColor(got.colour,
                  Color(T * bg.r + E.r * (1 - T), T * bg.g + E.g * (1 - T), T * bg.b + E.b * (1 - T)),
                  1e-3f, "colour closed form");
      ASSERT_EQ(int(illum.addedLightResults.size()), n);
    }
  }
}

// Two slabs overlapping along the ray: the steps are used in position order, each weighted by
// the transmittance of every step of both in front of it.
TEST(AtmosphericShading, OverlappingInstancesInterleaveTheirSteps) {
  std::vector<MarchCall> calls;
  AtmosShader a, b;
  makeSlab(a, 8, 0.0f, 0.3f, Color(0.3f, 0.2f, 0.1f));
  makeSlab(b, 8, 4.15f, 0.6f, Color(0.1f, 0.6f, 0.2f));
  b.renderParams.rendstep = 0.25f;

  struct Step {
    float t;
    AColor o, e;
  };
  std::vector<Step> steps;
  for (AtmosShader* s : {&a, &b}) {
    s->calls = &calls;
    const float at = s == &a ? 0.0f : 4.15f;
    RayMarchContext ctx = vstest::makeRay(*s, Vector(2, 2, -1 - at), Vector(0, 0, 1), 1 + at,
                                          9 + at, RayMarchContext::kShading);
    vstest::TestIlluminator direct;
    for (bool start = true; s->marchRay(ctx, direct, 0, start, nullptr); start = false)
      steps.push_back({ctx.t, ctx.opacity, ctx.emission});
  }
  std::stable_sort(steps.begin(), steps.end(),
                   [](const Step& x, const Step& y) { return x.t < y.t; });
  calls.clear();

  vstest::TestIlluminator illum;
  const Shaded got = shade({&a, &b}, illum);
  EXPECT_EQ(got.result, 2);
  ASSERT_EQ(illum.addedLightResults.size(), steps.size());
  Color T(1.0f), C(0.0f);
  for (size_t k = 0; k < steps.size(); ++k) {
    const AColor& w = illum.addedLightResults[k];
    EXPECT_NEAR(w.r, T.r, 1e-5f) << k;
    EXPECT_NEAR(w.g, T.g, 1e-5f) << k;
    C = Color(C.r + T.r * steps[k].e.r, C.g + T.g * steps[k].e.g, C.b + T.b * steps[k].e.b);
    T = Color(T.r * (1 - steps[k].o.r), T.g * (1 - steps[k].o.g), T.b * (1 - steps[k].o.b));
  }
  expectColor(got.colour, C, 1e-5f, "colour");
  expectColor(got.alpha, Color(1 - T.r, 1 - T.g, 1 - T.b), 1e-5f, "alpha");
  // The steps of the walk came in ascending positions, each march with its own shader set.
  float last = -1.0f;
  for (const MarchCall& c : calls) {
    EXPECT_EQ(c.illumShader, c.shader);
    if (c.returned) {
      EXPECT_GE(c.t, last - 0.3f);
      last = std::max(last, c.t);
    }
  }
}

// Two instances starting together: the one pushed first goes first, at its start and at
// steps in the same place.
TEST(AtmosphericShading, TiesGoInPushOrder) {
  for (bool aFirst : {true, false}) {
    AtmosShader a, b;
    makeScripted(a, 8, 0.0f, {step(3, 0.5f, 0.4f)});
    makeScripted(b, 8, 0.0f, {step(3, 0.2f, 0.1f)});
    vstest::TestIlluminator illum;
    const Shaded r = shade(aFirst ? std::vector<VolumeShader*>{&a, &b}
                                  : std::vector<VolumeShader*>{&b, &a},
                           illum);
    ASSERT_EQ(illum.addedLightResults.size(), 2u);
    EXPECT_FLOAT_EQ(illum.addedLightResults[1].r, aFirst ? 0.5f : 0.8f);
    EXPECT_NEAR(r.colour.r, aFirst ? 0.4f + 0.5f * 0.1f : 0.1f + 0.8f * 0.4f, 1e-6f);
  }
}

TEST(AtmosphericShading, InstanceSelectionAndShadingFlag) {
  struct Case {
    bool colour;
    int objectFlags, mask, rayKind, depth, bounces;
    bool pushed, shading;
  } cases[] = {
      {false, ObjectFlag::kNoShadows, 0, 0, 0, 0, false, false},
      {false, 0, 0, 0, 0, 0, true, false},
      {true, ObjectFlag::kNoShadows, 0, 0, 0, 0, true, true},
      {true, 0x20, 0x20, 0, 0, 0, false, false},  // the object mask shares a bit
      {true, 0x40, 0x20, 0, 0, 0, true, true},
      {true, 0, 0, Illum::kRaySecondary, 0, 0, false, false},
      {true, ObjectFlag::kGIGenerate, 0, Illum::kRaySecondary, 0, 0, true, true},
      {true, 0, 0, Illum::kRaySecondary | Illum::kRaySeesVolumesNoGI, 0, 0, true, true},
      {true, ObjectFlag::kGIGenerate, 0, Illum::kRayIndirect, 1, 1, true, true},
      {true, ObjectFlag::kGIGenerate, 0, Illum::kRayIndirect, 2, 1, true, false},
      {true, 0, 0, Illum::kRayIndirect, 0, 0, true, false},
      {true, 0, 0, Illum::kRayIndirect | Illum::kRaySeesVolumesNoGI, 5, 0, true, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::vector<MarchCall> calls;
    AtmosShader s;
    makeScripted(s, 8, 0.0f, {step(3, 0.5f, 0.5f)});
    s.calls = &calls;
    s.objectFlags = c.objectFlags;
    s.renderParams.bounces = c.bounces;
    vstest::DepthIlluminator illum;
    illum.rayTypeFlags = c.mask;
    illum.rayKindFlags = c.rayKind;
    illum.depth = c.depth;
    const Shaded r = shade({&s}, illum, c.colour);
    EXPECT_EQ(r.result != 0, c.pushed) << i;
    ASSERT_EQ(!calls.empty(), c.pushed) << i;
    if (c.pushed) {
      EXPECT_EQ((calls[0].flagsBefore & RayMarchContext::kShading) != 0, c.shading) << i;
      EXPECT_EQ(calls[0].flagsBefore & RayMarchContext::kNoLighting, 0u) << i;
    }
    ++i;
  }
}

// A box cutter keeps its inside (with kInvertCutter its outside); the segment never starts
// before the instance's box.
TEST(AtmosphericShading, BoxCutterKeepsItsInsideOrOutside) {
  typedef std::vector<std::pair<float, float>> Intervals;
  struct Case {
    std::vector<std::pair<float, float>> boxesZ;  // world z ranges of cutter boxes at x, y 0..4
    bool invert;
    bool moblur;
    Intervals want;
  } cases[] = {
      {{{3, 5}}, false, false, {{4, 6}}},
      {{{3, 5}}, true, false, {{1, 4}, {6, 9}}},
      {{{2, 3}, {5, 7}}, false, false, {{3, 4}, {6, 8}}},
      {{{2, 3}, {5, 7}}, true, false, {{1, 3}, {4, 6}, {8, 9}}},
      {{{-0.5f, 2}}, false, false, {{1, 3}}},
      {{{-3, 20}}, false, false, {{1, 9}}},  // the whole segment inside
      {{{3, 5}}, false, true, {{5, 7}}},     // the cutter moved by 1 at time 0.5
  };
  for (const Case& c : cases) {
    std::vector<LumoUtils::Box> boxes;
    for (auto& z : c.boxesZ) boxes.push_back(LumoUtils::Box(Vector(0, 0, z.first), Vector(4, 4, z.second)));
    vstest::BoxFaceTree tree(boxes);
    std::vector<MarchCall> calls;
    AtmosShader s;
    makeScripted(s, 8, 0.0f, {});
    s.calls = &calls;
    s.cutter = &tree;
    if (c.invert) s.flags |= VolumeFlag::kInvertCutter;
    if (c.moblur) {
      s.renderParams.moblur = 1;
      s.cutterInverse[1] = vstest::translation(0, 0, -2);
    }
    vstest::TestIlluminator illum;
    const Shaded r = shade({&s}, illum, true, nullptr, 1, 0, Color(0), c.moblur ? 0.5f : 0.0f);
    const Intervals got = startedSegments(calls);
    EXPECT_EQ(r.result, int(c.want.size()));
    ASSERT_EQ(got.size(), c.want.size()) << c.boxesZ[0].first << " " << c.invert;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k].first, c.want[k].first, 1e-4f) << k;
      EXPECT_NEAR(got[k].second, c.want[k].second, 1e-4f) << k;
    }
  }
}

TEST(AtmosphericShading, RayMissingTheCutterKeepsAllWithTheFlagAndNothingWithout) {
  vstest::BoxFaceTree tree(Vector(10, 10, 0), Vector(12, 12, 8));
  for (bool invert : {false, true}) {
    std::vector<MarchCall> calls;
    AtmosShader s;
    makeScripted(s, 8, 0.0f, {step(3, 0.5f)});
    s.calls = &calls;
    s.cutter = &tree;
    if (invert) s.flags |= VolumeFlag::kInvertCutter;
    vstest::TestIlluminator illum;
    const Shaded r = shade({&s}, illum, false);
    const auto got = startedSegments(calls);
    if (invert) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_FLOAT_EQ(got[0].first, 1.0f);
      EXPECT_FLOAT_EQ(got[0].second, 9.0f);
      EXPECT_NEAR(r.alpha.r, 0.5f, 1e-6f);
    } else {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(r.result, 0);
    }
  }
}

namespace {
// A faulty cutter: two faces that report a hit at cutter parameter 3 whatever the ray's tmin.
class StuckCutter : public SOLUtils::SolKDTree {
 public:
  StuckCutter() { build(2, false, false, false); }
  void getBox(int, LumoUtils::Box& box) const override {
    box = LumoUtils::Box(Vector(-100, -100, -100), Vector(100, 100, 100));
  }
  int intersect(int, Ray& ray, float) const override {
    if (3.0f > ray.tmax) return 0;
    ray.tmax = 3.0f;
    return 1;
  }
};
}  // namespace

TEST(AtmosphericShading, CutterRepeatingItsHitStopsAtHit10000) {
  soltest::withWatchdog([] {
    vstest::LogCapture log;
    StuckCutter tree;
    std::vector<MarchCall> calls;
    AtmosShader s;
    makeScripted(s, 8, 0.0f, {});
    s.calls = &calls;
    s.cutter = &tree;
    vstest::TestIlluminator illum;
    shade({&s}, illum, true);
    EXPECT_EQ(log.count("#BuildSegments: potential infinite loop gmaxt:3 trg:"), 10);
    EXPECT_GT(log.count("#BuildSegments: potential infinite loop mint>=maxt: "), 9000);
    // Entered at cutter parameter 3 (ray parameter 2) and never left.
    const auto got = startedSegments(calls);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FLOAT_EQ(got[0].first, 2.0f);
    EXPECT_FLOAT_EQ(got[0].second, 9.0f);
  });
}

// n = 4 stratified thresholds (h - k) / 4 with h = 0.5 + 3: 0.875, 0.625, 0.375, 0.125.
TEST(AtmosphericShading, StochasticWalkWithFourSamples) {
  const AColor E(0.1f, 0.2f, 0.3f, 1.0f);
  const float o2 = 1.0f - 0.5f / 0.7f;  // T: 0.7 after the first step, 0.5 after the second
  struct Case {
    std::vector<ScriptStep> steps;
    float stoptransp;
    float alpha;
    float colourFactor;  // of E: sum over samples of (1 + t), / 4
    int shaded;
    float lastM;
  } cases[] = {
      {{step(2, 1.0f)}, 0.01f, 1.0f, 3.0f * 4 / 4, 1, 0.0f},
      {{step(2, 0.3f), step(3, o2), step(4, 0.5f)}, 0.6f, 1.0f, (3.0f + 4.0f) / 4, 2, 0.5f},
      {{step(2, 0.3f), step(3, o2)}, 0.01f, 0.5f, (3.0f + 4.0f) / 4, 2, 0.5f},
  };
  for (const Case& c : cases) {
    AtmosShader s;
    makeScripted(s, 8, 0.0f, c.steps);
    s.shadeEmission = E;
    s.renderParams.stoptransp = c.stoptransp;
    vstest::TestIlluminator illum;
    illum.randomScript = {0.5f};
    const Shaded r = shade({&s}, illum, true, nullptr, 1.0f, 4);
    EXPECT_EQ(r.result, 1);
    expectColor(r.alpha, Color(c.alpha), 1e-6f, "alpha");
    expectColor(r.colour, Color(E.r * c.colourFactor, E.g * c.colourFactor, E.b * c.colourFactor),
                1e-5f, "colour");
    EXPECT_EQ(s.shadePointCalls, c.shaded);
    ASSERT_EQ(illum.scaledLightResults.size(), 1u);
    EXPECT_FLOAT_EQ(illum.scaledLightResults[0][0], 0.25f);
    EXPECT_FLOAT_EQ(illum.scaledLightResults[0][1], 0.25f);
    EXPECT_NEAR(illum.scaledLightResults[0][2], c.lastM, 1e-6f);
    const size_t samples = c.steps.size() == 1 ? 4 : 2;
    EXPECT_EQ(illum.addedLightResults.size(), samples);
  }
}

namespace {
class HalvingIlluminator : public vstest::DepthIlluminator {
 public:
  std::vector<float> distances;
  void attenuateByMedia(AColor& c, float distance) override {
    distances.push_back(distance);
    c = AColor(c.r * 0.5f, c.g * 0.5f, c.b * 0.5f, c.a);
  }
};
}  // namespace

// The global-illumination multiplier weights the steps of indirect rays; shaders with
// kAtmosphere have their emission attenuated by the renderer at the step.
TEST(AtmosphericShading, EmissionAttenuationAndGIMultiplier) {
  struct Case {
    bool atmosphere;
    int rayKind;
    float want;  // of 0.2 x the first step's weight
  } cases[] = {{false, 0, 1.0f},
               {true, 0, 0.5f},
               {false, Illum::kRayIndirect, 0.25f},
               {true, Illum::kRayIndirect, 0.125f}};
  for (const Case& c : cases) {
    AtmosShader s;
    makeScripted(s, 8, 0.0f, {step(3, 0.5f, 0.2f)});
    s.objectFlags = ObjectFlag::kGIGenerate;
    s.renderParams.giGenerateMultiplier = 0.25f;
    if (c.atmosphere) s.flags |= VolumeFlag::kAtmosphere;
    HalvingIlluminator illum;
    illum.rayKindFlags = c.rayKind;
    const Shaded r = shade({&s}, illum, true);
    expectColor(r.colour, Color(0.2f * c.want), 1e-7f, "colour");
    EXPECT_EQ(illum.distances.size(), c.atmosphere ? 1u : 0u);
    if (c.atmosphere) {
      EXPECT_FLOAT_EQ(illum.distances[0], 3.0f);
    }
    ASSERT_EQ(illum.addedLightResults.size(), 1u);
    EXPECT_FLOAT_EQ(illum.addedLightResults[0].g, c.rayKind ? 0.25f : 1.0f);
  }
}

// In the stochastic walk a segment that shades nothing for this ray (an indirect ray past the
// shader's bounces) is never shaded and stays dark, though it still covers.
TEST(AtmosphericShading, StochasticWalkLeavesNonShadingSegmentsDark) {
  AtmosShader s;
  makeScripted(s, 8, 0.0f, {step(2, 1.0f)});
  s.shadeEmission = AColor(1.0f);
  s.objectFlags = 0;  // generates no global illumination
  vstest::DepthIlluminator illum;
  illum.rayKindFlags = Illum::kRayIndirect;
  illum.randomScript = {0.5f};
  const Shaded r = shade({&s}, illum, true, nullptr, 1.0f, 4);
  EXPECT_EQ(s.shadePointCalls, 0);
  expectColor(r.colour, Color(0.0f), 0, "colour");
  expectColor(r.alpha, Color(1.0f), 0, "alpha");
}

TEST(AtmosphericShading, AlphaWalkStopsOnceOneSegmentIsOpaque) {
  std::vector<MarchCall> calls;
  AtmosShader a, b;
  makeScripted(a, 8, 0.0f, {step(2, 0.5f), step(3, 0.5f), step(4, 0.5f), step(5, 0.5f)});
  makeScripted(b, 4, 10.0f, {step(12, 0.5f)});
  a.renderParams.stoptransp = 0.2f;
  a.calls = b.calls = &calls;
  vstest::TestIlluminator illum;
  // b is pushed last, so it heads the shadow ray's list.
  const Shaded r = shade({&a, &b}, illum, false);
  EXPECT_EQ(r.result, 1);
  expectColor(r.alpha, Color(1.0f), 0, "alpha");
  EXPECT_EQ(calls.size(), 2u + 3u);  // b to its end, a until H = 0.125
  EXPECT_TRUE(illum.rayKindFlags & Illum::kRayShadow);

  // Below the limit: alpha = 1 - prod (1 - e o) with e = shad_strength.
  calls.clear();
  a.renderParams.stoptransp = 0.01f;
  a.renderParams.shad_strength = b.renderParams.shad_strength = 0.5f;
  vstest::TestIlluminator plain;
  const Shaded p = shade({&a, &b}, plain, false);
  expectColor(p.alpha, Color(1.0f - std::pow(0.75f, 5.0f)), 1e-6f, "plain alpha");
}

// The scattering mode's finish, against the formula written out here in double precision.
TEST(AtmosphericShading, AlphaWalkScatteringFinish) {
  struct Case {
    float opacity;  // per step, 4 steps
    bool rayFlag10;
    bool own;
  } cases[] = {{0.05f, false, false}, {0.9f, false, false}, {0.05f, true, false},
               {0.9f, true, true}};
  const Color dif(0.5f, 0.995f, 0.0f);  // the diffuse colour the march hands out
  for (const Case& c : cases) {
    AtmosShader s;
    std::vector<ScriptStep> steps;
    for (int k = 0; k < 4; ++k) {
      ScriptStep st = step(2.0f + k, c.opacity);
      st.diffuse = dif;
      steps.push_back(st);
    }
    makeScripted(s, 8, 0.0f, steps);
    s.flags |= VolumeFlag::kDiffuse;
    s.renderParams.noscatter = 3;
    s.renderParams.transfext = 0.5f;
    s.renderParams.transfown = 0.8f;
    s.renderParams.shad_strength = 0.7f;
    s.renderParams.stoptransp = 1e-13f;  // no early end
    s.renderParams.diffuseColor = Color(0.3f, 0.3f, 0.3f);
    vstest::TestIlluminator illum;
    if (c.rayFlag10) illum.rayKindFlags |= Illum::kRayThisVolume;
    const Shaded r = shade({&s}, illum, false, nullptr, 1, 0, Color(0), 0, c.own);
    EXPECT_EQ(r.result, 1);

    const double e = c.rayFlag10 ? 1.0 : 0.7;
    const bool sc = c.rayFlag10 && !c.own;
    const double x = c.own ? 0.8 : 0.5, u = 1.0 / (x * x);
    const double d[3] = {dif.r, dif.g, dif.b};
    const double got[3] = {r.alpha.r, r.alpha.g, r.alpha.b};
    for (int ch = 0; ch < 3; ++ch) {
      const double S = u * 4 * e * c.opacity, W = u * 4 * e * d[ch] * c.opacity;
      const double rr = W / S, v = sc ? rr + 1 : 1;
      double f;
      if (rr > 0.99)
        f = v / (S + 1);
      else if (S * (1 - rr) >= 12)
        f = 0;
      else
        f = (1 - rr) * v / (std::exp(S * (1 - rr)) - rr);
      const double want = std::max(1 - f, 0.0);
      EXPECT_NEAR(got[ch], want, 2e-3 * std::max(want, 0.01)) << c.opacity << " " << ch;
    }
  }
}

// A channel that no step makes opaque passes everything, though the others scatter.
TEST(AtmosphericShading, AlphaWalkScatteringChannelWithoutExtinction) {
  AtmosShader s;
  ScriptStep st{3, AColor(0.5f, 0.5f, 0.0f, 1.0f), AColor(0.0f), Color(0.5f, 0.5f, 0.5f)};
  makeScripted(s, 8, 0.0f, {st});
  s.flags |= VolumeFlag::kDiffuse;
  s.renderParams.noscatter = 3;
  vstest::TestIlluminator illum;
  const Shaded r = shade({&s}, illum, false);
  EXPECT_GT(r.alpha.r, 0.0f);
  EXPECT_FLOAT_EQ(r.alpha.g, r.alpha.r);
  EXPECT_EQ(r.alpha.b, 0.0f);
}

// Colour power: per unit alpha, and a channel without alpha keeps its colour.
TEST(AtmosphericShading, ColourPower) {
  for (float power : {1.0f, 2.0f}) {
    AtmosShader s;
    ScriptStep st{3, AColor(0.5f, 0.5f, 0.0f, 1.0f), AColor(0.2f, 0.1f, 0.3f, 1.0f), Color(0)};
    makeScripted(s, 8, 0.0f, {st});
    vstest::TestIlluminator illum;
    const Shaded r = shade({&s}, illum, true, nullptr, power, 0, Color(1.0f));
    expectColor(r.alpha, Color(0.5f, 0.5f, 0.0f), 1e-6f, "alpha");
    const Color c = power == 1.0f ? Color(0.2f, 0.1f, 0.3f)
                                  : Color(0.5f * 0.4f * 0.4f, 0.5f * 0.2f * 0.2f, 0.3f);
    expectColor(r.colour, Color(0.5f + c.r, 0.5f + c.g, 1.0f + c.b), 1e-6f, "colour");
    EXPECT_TRUE(std::isfinite(r.colour.b));
  }
}

// Depth output: opacity.g x t per step, weighted like the colour; with the tag output its
// green float is divided by alpha.g.
TEST(AtmosphericShading, ColourWalkDepthOutput) {
  AtmosShader s;
  makeScripted(s, 8, 0.0f, {step(2, 0.5f), step(4, 0.5f)});
  s.renderParams.volzdepth = 1;
  vstest::TestIlluminator illum;
  illum.elementFlags = 0x4000;
  shade({&s}, illum, true);
  const AColor& d = *illum.output(0x2000);
  EXPECT_NEAR(d.r, 1.0f * 1.0f + 2.0f * 0.5f, 1e-6f);
  EXPECT_NEAR(d.g, 2.0f / 0.75f, 1e-6f);
}

// Forty instances in a row (blocks of the node pool, a big array of active pointers) give
// the closed form of forty steps.
TEST(AtmosphericShading, ManySegmentsThroughThePools) {
  const int N = 40;
  std::vector<AtmosShader> shaders(N);
  std::vector<VolumeShader*> list;
  for (int i = 0; i < N; ++i) {
    makeScripted(shaders[i], 1, 0.5f * i, {step(1.25f + 0.5f * i, 0.1f, 0.2f)});
    list.push_back(&shaders[i]);
  }
  vstest::TestIlluminator illum;
  const Shaded r = shade(list, illum);
  EXPECT_EQ(r.result, N);
  const float T = std::pow(0.9f, float(N));
  expectColor(r.alpha, Color(1 - T), 1e-5f, "alpha");
  expectColor(r.colour, Color(0.2f * (1 - T) / 0.1f), 1e-4f, "colour");
}

TEST(AtmosphericShading, InstanceTreeQueries) {
  struct Case {
    int instances, offRay;
    bool failed;
    bool answerNull;
    int small, large, result;
  } cases[] = {
      {10, 0, false, false, 0, 0, 10},  // clipped directly
      {11, 3, false, false, 1, 0, 8},
      {1024, 0, false, false, 1, 0, 1024},
      {1025, 5, false, false, 0, 1, 1020},
      {11, 0, true, false, 1, 0, 0},   // the tree failed: nothing
      {11, 3, false, true, 1, 0, 8},   // no answer: clipped directly
  };
  for (const Case& c : cases) {
    std::vector<AtmosShader> shaders(c.instances);
    std::vector<VolumeShader*> list;
    vstest::FakeAtmosphericContext tree;
    for (int i = 0; i < c.instances; ++i) {
      const float at = 0.01f * i;
      makeScripted(shaders[i], 1, at, {step(1.005f + at, 0.001f)});
      if (i < c.offRay) {
        const LumoUtils::Transform m = vstest::translation(-50, 0, -at);
        shaders[i].setTransforms(m, m, VolumeShader::identityTransform());
      }
      list.push_back(&shaders[i]);
    }
    tree.shaders = list;
    tree.treeReady = !c.failed;
    tree.failAfterQuery = c.failed;
    tree.answerNull = c.answerNull;
    vstest::TestIlluminator illum;
    illum.threadIndex = 3;
    const Shaded r = shade(list, illum, true, &tree);
    EXPECT_EQ(r.result, c.result) << c.instances;
    EXPECT_EQ(tree.smallQueries, c.small) << c.instances;
    EXPECT_EQ(tree.largeQueries, c.large) << c.instances;
    if (c.small + c.large) {
      EXPECT_EQ(tree.lastThreadIndex, 3);
    }
  }
}

// Up to 16 segments live on the stack: an allocator that would refuse the next call changes
// nothing and is never asked.
TEST(AtmosphericShading, SixteenSegmentsAllocateNothing) {
  const int N = 16;
  std::vector<AtmosShader> shaders(N);
  std::vector<VolumeShader*> list;
  for (int i = 0; i < N; ++i) {
    makeScripted(shaders[i], 1, 0.5f * i, {step(1.25f + 0.5f * i, 0.1f, 0.2f)});
    list.push_back(&shaders[i]);
  }
  vstest::TestIlluminator a, b;
  const Shaded want = shade(list, a);
  const int64_t before = lumostub::allocationRequests();
  lumostub::failNthAllocation(1);
  const Shaded got = shade(list, b);
  const int64_t after = lumostub::allocationRequests();
  lumostub::resetAllocationHooks();
  EXPECT_EQ(after, before);
  EXPECT_EQ(got.result, want.result);
  expectColor(got.colour, want.colour, 0, "colour");
  expectColor(got.alpha, want.alpha, 0, "alpha");
}

// Every allocation of a 20-segment ray refused in turn: a refused node drops its segment, a
// refused pointer array leaves the walk the inline entries; never a write through null.
TEST(AtmosphericShading, RefusedPoolAllocationsDropSegmentsOnly) {
  const int N = 20;
  std::vector<AtmosShader> shaders(N);
  std::vector<VolumeShader*> list;
  for (int i = 0; i < N; ++i) {
    makeScripted(shaders[i], 1, 0.5f * i, {step(1.25f + 0.5f * i, 0.1f, 0.2f)});
    list.push_back(&shaders[i]);
  }
  const int64_t before = lumostub::allocationRequests();
  {
    vstest::TestIlluminator illum;
    EXPECT_EQ(shade(list, illum).result, N);
  }
  const int64_t made = lumostub::allocationRequests() - before;
  EXPECT_GE(made, 3);  // a node block, a pointer block and its big array
  for (int64_t nth = 1; nth <= made; ++nth) {
    vstest::TestIlluminator illum;
    lumostub::failNthAllocation(nth);
    const Shaded r = shade(list, illum);
    lumostub::resetAllocationHooks();
    // A refused node block loses one segment; the walk keeps every segment it has.
    EXPECT_GE(r.result, N - 1) << nth;
    const int k = r.result;
    const float T = std::pow(0.9f, float(k));
    expectColor(r.alpha, Color(1 - T), 1e-5f, "alpha");
    expectColor(r.colour, Color(0.2f * (1 - T) / 0.1f), 1e-4f, "colour");
  }
}

TEST(AtmosphericShading, WalkLoopGuardsLogAndEnd) {
  soltest::withWatchdog([] {
    vstest::LogCapture log;
    AtmosShader s;
    makeScripted(s, 8, 0.0f, {});
    s.stuck = true;
    vstest::TestIlluminator illum;
    illum.screenX = 12;
    illum.screenY = 34;
    const Shaded r = shade({&s}, illum, true);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(log.count("#::Shade - color cycle! pt:12.000000 34.000000 \n"), 1);
    s.renderParams.noscatter = 3;
    shade({&s}, illum, false);
    EXPECT_EQ(log.count("#::Shade - alpha cycle! pt:12.000000 34.000000 t:1.000000\n"), 1);
  });
}

TEST(BlockPool, InlineBlocksAndBigArrays) {
  BlockPool<SegmentNode> pool;
  const int64_t before = lumostub::allocationRequests();
  std::vector<SegmentNode*> got;
  for (int i = 0; i < 16; ++i) got.push_back(pool.allocate(1));
  EXPECT_EQ(lumostub::allocationRequests(), before);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(got[i], got[i - 1] + 1);
  got[3]->flags = 7;
  SegmentNode* run = pool.allocate(10);  // a block
  ASSERT_NE(run, nullptr);
  SegmentNode* next = pool.allocate(6);  // the rest of it
  EXPECT_EQ(next, run + 10);
  SegmentNode* big = pool.allocate(100);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(lumostub::allocationRequests(), before + 2);
  SegmentNode* big2 = pool.allocate(40);  // a new block to hang it on
  ASSERT_NE(big2, nullptr);
  EXPECT_EQ(lumostub::allocationRequests(), before + 4);
  for (SegmentNode* p : {run, next, big, big2, got[0]}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->shader, nullptr);
  }
  big[99].flags = 1;  // the whole run is usable
  big2[39].flags = 1;
  lumostub::failNthAllocation(1);
  EXPECT_NE(pool.allocate(1), nullptr);  // the big array's block still has items
  EXPECT_EQ(pool.allocate(200), nullptr);
  lumostub::resetAllocationHooks();

  BlockPool<RayMarchContext*> pointers;
  RayMarchContext** p = pointers.allocate(30);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(p[i], nullptr);
}
