// The two marches: step sizes, where samples fall (segment end, jitter, single steps, skip
// map), the interpolation asked for, uniform slabs against their closed-form transmittance and
// radiance per fire mode, the stochastic stops, and segments that cannot be marched.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "MarchScene.h"
#include "TestIlluminator.h"
#include "Watchdog.h"
#include "volume/ISolGridLightCache.h"
#include "volume/Illuminator.h"
#include "volume/RampIndex.h"
#include "volume/VolumeFlags.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;
using Illum = VolumeShader::Illuminator;
using vstest::MarchShader;
using vstest::makeRay;
using vstest::makeScene;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kShading = RayMarchContext::kShading;

float uniform(int, int, int) { return 1.0f; }

void expectColorNear(const Color& c, const Color& e, float relTol, const char* what) {
  EXPECT_NEAR(c.r, e.r, relTol * std::fabs(e.r) + 1e-6f) << what;
  EXPECT_NEAR(c.g, e.g, relTol * std::fabs(e.g) + 1e-6f) << what;
  EXPECT_NEAR(c.b, e.b, relTol * std::fabs(e.b) + 1e-6f) << what;
}

}  // namespace

// t advances by base / the largest direction component; w is the grid length of that step
// times the world scale, so longer on a diagonal.
TEST(VolumeShaderMarch, StepSizesFollowTheDominantAxis) {
  struct Case {
    Vector direction;
    uint32_t ctxFlags;
    float dt, w;
  } cases[] = {
      {{0, 0, 2}, kShading, 0.25f, 0.5f},        // rendstep 0.5 over |z| 2
      {{0, -4, 0}, kShading, 0.125f, 0.5f},
      {{1, 2, 2}, kShading, 0.25f, 0.75f},       // |d| 3: 0.25 x 3 grid units
      {{0, 0, 2}, 0, 0.5f, 1.0f},                // rendshadstep 1 for transmittance rays
      {{2, 2, 1}, 0, 0.5f, 1.5f},
  };
  for (const Case& c : cases) {
    MarchShader s;
    makeScene(s, 4, 4, 4, uniform);
    s.flags |= VolumeFlag::kEmission;
    s.renderParams.rendstep = 0.5f;
    s.renderParams.rendshadstep = 1.0f;
    RayMarchContext ctx = makeRay(s, Vector(1.5f, 1.5f, 1.5f), c.direction, 0.0f, 1e4f, c.ctxFlags);
    vstest::TestIlluminator illum;
    for (int k = 1; k <= 4; ++k) {
      ASSERT_EQ(s.marchRay(ctx, illum, 0.0f, k == 1, nullptr), 1);
      EXPECT_NEAR(ctx.t, k * c.dt, 1e-5f);
      EXPECT_NEAR(ctx.stepLength, c.w, 1e-5f);
      const Vector& p = ctx.samplePos;
      EXPECT_NEAR(p.x, 1.5f + k * c.dt * c.direction.x, 1e-4f);
      EXPECT_NEAR(p.z, 1.5f + k * c.dt * c.direction.z, 1e-4f);
    }
  }
}

// A segment 1.2 steps long: its samples and what the call after the last one leaves.
TEST(VolumeShaderMarch, SegmentOfOnePointTwoSteps) {
  struct Case {
    bool jitter;
    float random;
    std::vector<float> samples;  // in steps
    std::vector<float> tAfter;   // per call that returned 1
  } cases[] = {
      {false, 0.0f, {1.0f}, {1.0f}},
      {true, 0.9f, {0.1f, 1.1f}, {1.0f, 1.18f}},
      {true, 0.5f, {0.5f}, {1.0f}},
  };
  for (const Case& c : cases) {
    MarchShader s;
    makeScene(s, 4, 4, 4, uniform);
    s.flags |= VolumeFlag::kEmission | (c.jitter ? VolumeFlag::kJitter : 0u);
    s.renderParams.rendstep = 1.0f;
    s.renderParams.shadingRequest = 0x70;
    s.bindChannel(VolumeShader::kSlotRed, uniform);
    RayMarchContext ctx = makeRay(s, Vector(1, 1, 1), Vector(0, 0, 1), 0.0f, 1.2f, kShading);
    vstest::TestIlluminator illum;
    illum.randomScript = {c.random};
    size_t returned = 0;
    for (bool start = true; s.marchRay(ctx, illum, 0.0f, start, nullptr); start = false) {
      ASSERT_LT(returned, c.tAfter.size());
      EXPECT_NEAR(ctx.t, c.tAfter[returned], 1e-5f);
      EXPECT_GT(ctx.opacity.r, 0.0f);
      EXPECT_GT(ctx.emission.r, 0.0f);
      ++returned;
    }
    EXPECT_EQ(returned, c.tAfter.size());
    EXPECT_TRUE(ctx.flags & RayMarchContext::kDone);
    EXPECT_FLOAT_EQ(ctx.t, 1.2f);
    EXPECT_EQ(ctx.opacity.r, 0.0f);
    EXPECT_EQ(ctx.emission.r, 0.0f);
    ASSERT_EQ(s.samples.size(), c.samples.size());
    for (size_t i = 0; i < c.samples.size(); ++i)
      EXPECT_NEAR(s.samples[i].p.z, 1.0f + c.samples[i], 1e-5f);
    EXPECT_EQ(illum.randomCalls, c.jitter ? 1 : 0);
  }
}

TEST(VolumeShaderMarch, JitterShiftsEverySampleBackByTheRayRandomValue) {
  MarchShader s;
  makeScene(s, 4, 4, 16, uniform);
  s.flags |= VolumeFlag::kEmission | VolumeFlag::kJitter;
  s.renderParams.rendshadstep = 0.5f;
  RayMarchContext ctx = makeRay(s, Vector(1, 1, 0), Vector(0, 0, 2), 0.0f, 5.0f, 0);
  vstest::TestIlluminator illum;
  illum.randomScript = {0.3f, 0.7f};
  const vstest::Composite c = vstest::composite(s, ctx, illum);
  EXPECT_FLOAT_EQ(illum.rayRandom, 0.3f);
  // dt = 0.25; samples at (k - 0.3) dt for k = 1..20, the last lying inside the segment.
  ASSERT_EQ(s.samples.size(), 20u);
  ASSERT_EQ(c.steps, 20);
  for (size_t k = 1; k <= s.samples.size(); ++k)
    EXPECT_NEAR(s.samples[k - 1].p.z, 2.0f * 0.25f * (float(k) - 0.3f), 1e-4f) << k;
}

// Single-step mode: a call that meets an empty step returns it, empty, instead of going on.
TEST(VolumeShaderMarch, SingleStepModeReturnsEmptySteps) {
  MarchShader s;
  makeScene(s, 4, 4, 12, [](int, int, int z) { return z >= 5 ? 1.0f : 0.0f; });
  s.flags |= VolumeFlag::kEmission | VolumeFlag::kSingleStep;
  s.renderParams.rendstep = 1.0f;
  RayMarchContext ctx = makeRay(s, Vector(1, 1, 0), Vector(0, 0, 1), 0.0f, 9.5f, kShading);
  vstest::TestIlluminator illum;
  for (int k = 1; k <= 9; ++k) {
    ctx.opacity = AColor(0.5f);
    ctx.emission = AColor(0.5f);
    ASSERT_EQ(s.marchRay(ctx, illum, 0.0f, k == 1, nullptr), 1) << k;
    EXPECT_FLOAT_EQ(ctx.t, float(k));
    if (k < 5) {
      EXPECT_EQ(ctx.opacity.r, 0.0f) << k;
      EXPECT_EQ(ctx.emission.r, 0.0f) << k;
    } else {
      EXPECT_GT(ctx.opacity.r, 0.0f) << k;
    }
  }
  EXPECT_EQ(s.marchRay(ctx, illum, 0.0f, false, nullptr), 0);
}

// A marked cell is never read, though its neighbours give it a trilinear value; a position
// outside the grid is never judged by a cell it would alias in the linear index.
TEST(VolumeShaderMarch, SkipMapCellsAreNeverSampled) {
  const int X = 8, Y = 4, Z = 4;
  for (int sampler : {1, 2}) {
    MarchShader s;
    makeScene(s, X, Y, Z, uniform);
    s.flags |= VolumeFlag::kEmission;
    s.renderParams.sampler = sampler;
    s.renderParams.rendshadstep = 0.25f;
    ASSERT_TRUE(s.TransparencyBitMap.init(int64_t(X) * Y * Z));
    auto index = [&](int x, int y, int z) { return x + int64_t(X) * (y + int64_t(Y) * z); };
    s.TransparencyBitMap.setBitUnlocked(index(3, 1, 1));
    // Cell (-1, 1, 1) would alias this one.
    s.TransparencyBitMap.setBitUnlocked(index(X - 1, 0, 1));
    RayMarchContext ctx = makeRay(s, Vector(-2, 1, 1), Vector(1, 0, 0), 0.0f, 9.0f, 0);
    vstest::TestIlluminator illum;
    vstest::composite(s, ctx, illum);

    std::vector<float> expected;
    for (int k = 1; k <= 36; ++k) {
      const float x = -2.0f + 0.25f * k;
      const float cell = sampler == 2 ? std::floor(x + 0.5f) : std::trunc(x);
      if (cell != 3.0f) expected.push_back(x);
    }
    ASSERT_EQ(s.samples.size(), expected.size()) << sampler;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_FLOAT_EQ(s.samples[i].p.x, expected[i]) << sampler;
  }
}

TEST(VolumeShaderMarch, InterpolationFromTheRayFlags) {
  struct Case {
    int rayKind, sampler, expected;
  } cases[] = {
      {0, 2, 2},
      {0, 0, 0},
      {Illum::kRaySecondary, 2, 0},
      {Illum::kRayReduced | Illum::kRayShadow, 2, 0},
      {Illum::kRayShadow, 2, 1},
      {Illum::kRayShadow, 0, 0},
      {Illum::kRayReduced, 2, 2},
  };
  for (const Case& c : cases) {
    MarchShader s;
    makeScene(s, 4, 4, 4, uniform);
    s.flags |= VolumeFlag::kEmission;
    s.renderParams.sampler = c.sampler;
    RayMarchContext ctx = makeRay(s, Vector(1, 1, 0), Vector(0, 0, 1), 0.0f, 3.0f, 0);
    vstest::TestIlluminator illum;
    illum.rayKindFlags = c.rayKind;
    ASSERT_EQ(s.marchRay(ctx, illum, 0.0f, true, nullptr), 1);
    ASSERT_FALSE(s.samples.empty());
    EXPECT_EQ(s.samples[0].interpolation, c.expected) << c.rayKind << " " << c.sampler;
  }
}

TEST(VolumeShaderMarch, SampleRequestFromContextFlagsAndFireMode) {
  struct Case {
    uint32_t ctxFlags, shaderFlags;
    int fireMode;
    bool diffuseOut;
    int expected;
  } cases[] = {
      {kShading, VolumeFlag::kEmission, 0, false, 0x71 | 4},
      {kShading, VolumeFlag::kEmission, 1, false, 0x71},
      {kShading, VolumeFlag::kEmission | VolumeFlag::kOpacityTexture, 0, false, 0x71},
      {0, VolumeFlag::kEmission, 0, false, 4},
      {0, VolumeFlag::kDiffuse, 0, true, 0x71 | 2 | 4},
      {RayMarchContext::kNoLighting | kShading, VolumeFlag::kEmission, 2, false, 1},
      {RayMarchContext::kNoLighting, VolumeFlag::kDiffuse, 0, false, 4},
  };
  for (const Case& c : cases) {
    MarchShader s;
    makeScene(s, 4, 4, 4, uniform);
    s.flags |= c.shaderFlags;
    s.renderParams.fire_opacity_mode = c.fireMode;
    s.renderParams.shadingRequest = 0x71;
    // Every step matters: a texture opacity of one half.
    s.setTexture(TextureId::kOpacity, MarchShader::constant(0.5f, 0.5f, 0.5f));
    RayMarchContext ctx = makeRay(s, Vector(1, 1, 0), Vector(0, 0, 1), 0.0f, 3.0f, c.ctxFlags);
    vstest::TestIlluminator illum;
    Color d;
    s.marchRay(ctx, illum, 0.0f, true, c.diffuseOut ? &d : nullptr);
    ASSERT_FALSE(s.samples.empty());
    EXPECT_EQ(s.samples[0].request, c.expected) << c.ctxFlags << " " << c.shaderFlags;
  }
}

// Uniform slabs: with q = exp(smoketransp v w) the transmittance of n samples is q^n; the
// radiance of an emissive slab per fire mode follows from what each step returns.
TEST(VolumeShaderMarch, UniformSlabsMatchTheirClosedForms) {
  const float sigma = -0.6931472f, v = 0.2f, tEnd = 10.3f;
  const Color E(0.3f, 0.5f, 0.7f);
  const float e = -0.9f;  // emission opacity extinction of fire mode 2
  enum Kind {
    kTransmittance,
    kShadowMult,
    kFire0,
    kFire1,
    kFire1EmissionOnly,
    kFire1SecondaryWithLights,  // the fire reaches secondary rays as lights only
    kFire2
  };
  struct Case {
    Kind kind;
    float step;  // rendstep or rendshadstep, cells; the ray runs along z with |d| 1
  } cases[] = {{kTransmittance, 0.5f},     {kShadowMult, 0.5f},
               {kFire0, 0.25f},             {kFire1, 0.25f},
               {kFire1EmissionOnly, 0.5f},  {kFire1SecondaryWithLights, 0.25f},
               {kFire2, 0.25f}};
  std::vector<float> ramp(kRampEntries, e);
  // Where there is no smoke the colour channels (weighted by it) read 0: a ramp instead.
  std::vector<Color> emissionRamp(kRampEntries, E);
  for (const Case& c : cases) {
    MarchShader s;
    s.record = false;
    const float density = c.kind == kFire1EmissionOnly ? 0.0f : v;
    makeScene(s, 6, 6, 16, [&](int, int, int) { return density; });
    s.renderParams.gridUnitWorldSize[0] = s.renderParams.gridUnitWorldSize[1] =
        s.renderParams.gridUnitWorldSize[2] = 2.0f;
    s.renderParams.smoketransp = sigma;
    s.renderParams.rendstep = s.renderParams.rendshadstep = c.step;
    s.renderParams.shadingRequest = 0x71;
    s.bindChannel(VolumeShader::kSlotRed, [&](int, int, int) { return E.r; });
    s.bindChannel(VolumeShader::kSlotGreen, [&](int, int, int) { return E.g; });
    s.bindChannel(VolumeShader::kSlotBlue, [&](int, int, int) { return E.b; });
    s.flags |= VolumeFlag::kEmission;
    const bool shading = c.kind != kTransmittance && c.kind != kShadowMult;
    if (c.kind == kShadowMult) s.renderParams.shadowOpacityMult = 0.5f;
    if (c.kind == kFire1 || c.kind == kFire1EmissionOnly || c.kind == kFire1SecondaryWithLights) {
      s.renderParams.fire_opacity_mode = 1;
      s.flags |= VolumeFlag::kDiffuse;  // the smoke is read for diffuse shaders
      if (c.kind == kFire1EmissionOnly) s.emissionRamp = emissionRamp.data();
    }
    if (c.kind == kFire2) {
      s.renderParams.fire_opacity_mode = 2;
      s.emissionOpacityRamp = ramp.data();
    }
    RayMarchContext ctx =
        makeRay(s, Vector(2, 2, 0), Vector(0, 0, 1), 0.0f, tEnd, shading ? kShading : 0);
    vstest::TestIlluminator illum;
    if (c.kind == kFire1SecondaryWithLights) {
      s.flags |= VolumeFlag::kAdditionalLights;
      illum.rayKindFlags = Illum::kRaySecondary;
    }
    const vstest::Composite got = vstest::composite(s, ctx, illum);

    const double w = 2.0 * c.step;
    const int n = int(std::floor(tEnd / c.step));
    const double q = std::exp(double(sigma) * density * w);
    double T = std::pow(q, n);
    Color C(0.0f);
    switch (c.kind) {
      case kTransmittance:
        break;
      case kShadowMult:
        T = std::pow(1.0 - 0.5 * (1.0 - q), n);
        break;
      case kFire0:
        C = Color(E.r * float(1 - T), E.g * float(1 - T), E.b * float(1 - T));
        break;
      case kFire1: {
        const float k = float(w * (1.0 - T) / (1.0 - q));  // w (1 + q + ... + q^(n-1))
        C = Color(E.r * k, E.g * k, E.b * k);
        break;
      }
      case kFire1EmissionOnly:
        C = Color(float(E.r * w * n), float(E.g * w * n), float(E.b * w * n));
        break;
      case kFire1SecondaryWithLights:
        break;
      case kFire2:
        T = std::exp(double(e) * w * n);
        C = Color(E.r * float(1 - T), E.g * float(1 - T), E.b * float(1 - T));
        break;
    }
    EXPECT_EQ(got.steps, n) << c.kind;
    // One sample more or less moves T by q (at least 7 %).
    expectColorNear(got.T, Color(float(T)), 1e-2f, "transmittance");
    expectColorNear(got.C, C, 1e-2f, "radiance");
  }
}

// Near the border the opacity of a step becomes 1 - (1 - o)^f: an opaque channel stays opaque,
// a clear one clear.
TEST(VolumeShaderMarch, EdgeFadeRaisesTheStepTransparencyToTheFadeFactor) {
  for (float x : {1.0f, 0.5f, 0.0f}) {
    MarchShader s;
    makeScene(s, 8, 8, 40, uniform);
    s.flags |= VolumeFlag::kEmission | VolumeFlag::kOpacityTexture |
               VolumeFlag::kIdentityTransforms;
    s.setTexture(TextureId::kOpacity, MarchShader::constant(1.0f, 0.5f, 0.0f));
    s.renderParams.borderFade = 4.0f;  // cells, with identity transforms
    s.renderParams.rendshadstep = 0.5f;
    RayMarchContext ctx = makeRay(s, Vector(x, 3.5f, 10.0f), Vector(0, 0, 1), 0.0f, 9.0f, 0);
    vstest::TestIlluminator illum;
    ASSERT_EQ(s.marchRay(ctx, illum, 0.0f, true, nullptr), 1);
    const float f = x / 4.0f;  // the texture's 1 - 0.5^w faded: 1 - 0.5^(w f)
    EXPECT_EQ(ctx.opacity.r, 1.0f) << x;
    EXPECT_NEAR(ctx.opacity.g, 1.0f - std::pow(0.5f, 0.5f * f), 1e-5f) << x;
    EXPECT_EQ(ctx.opacity.b, 0.0f) << x;
  }
}

// Stochastic marching: the first stop is the first sample where q^k falls to the threshold.
TEST(VolumeShaderMarch, StochasticMarchStopsWhereTheTransmittanceFallsToTheThreshold) {
  const float sigma = -0.6931472f, v = 0.5f;  // q = 2^-0.25 per step of w 0.5
  const double q = std::exp(double(sigma) * v * 0.5);
  for (float threshold : {0.7f, 0.3f, 0.05f}) {
    MarchShader s;
    makeScene(s, 4, 4, 40, [&](int, int, int) { return v; });
    s.flags |= VolumeFlag::kEmission | VolumeFlag::kStochasticPrimary;
    s.renderParams.rendstep = 0.5f;
    RayMarchContext ctx = makeRay(s, Vector(1, 1, 0), Vector(0, 0, 1), 0.0f, 35.0f, kShading);
    vstest::TestIlluminator illum;
    illum.randomScript = {threshold};
    ASSERT_EQ(s.marchRay(ctx, illum, 0.0f, true, nullptr), 1);
    const int k = int(std::ceil(std::log(double(threshold)) / std::log(q)));
    EXPECT_NEAR(ctx.samplePos.z, 0.5f * k, 1e-4f) << threshold;
    EXPECT_FLOAT_EQ(ctx.threshold, threshold);
    EXPECT_EQ(ctx.opacity.r, 1.0f);
    EXPECT_NEAR(ctx.transmittance.r, std::pow(q, k), 1e-3);
    EXPECT_EQ(s.samples.size(), size_t(k));
  }
}

// Which rays march stochastically: only they draw a threshold at the start.
TEST(VolumeShaderMarch, StochasticModeFromFlagsAndRayKind) {
  const uint32_t primary = VolumeFlag::kStochasticPrimary, bounces = VolumeFlag::kStochasticBounces,
                 cache = VolumeFlag::kLightCache;
  struct Case {
    uint32_t shaderFlags, ctxFlags;
    int rayKind;
    bool stochastic;
  } cases[] = {
      {primary, kShading, 0, true},
      {primary | cache, kShading, 0, true},
      {primary, 0, 0, true},
      {primary | cache, 0, 0, false},
      {primary | bounces | cache, 0, Illum::kRaySecondary, false},
      {bounces, 0, Illum::kRaySecondary, true},
      {bounces, kShading, Illum::kRayReduced, true},
      {bounces, kShading, Illum::kRayShadow, false},
      {0, kShading, Illum::kRaySecondary, false},
  };
  for (const Case& c : cases) {
    MarchShader s;
    makeScene(s, 4, 4, 4, uniform);
    s.flags |= VolumeFlag::kEmission | c.shaderFlags;
    RayMarchContext ctx = makeRay(s, Vector(1, 1, 0), Vector(0, 0, 1), 0.0f, 3.0f, c.ctxFlags);
    vstest::TestIlluminator illum;
    illum.rayKindFlags = c.rayKind;
    illum.randomScript = {0.25f};
    s.marchRay(ctx, illum, 0.0f, true, nullptr);
    EXPECT_EQ(illum.randomCalls, c.stochastic ? 1 : 0) << c.shaderFlags << " " << c.ctxFlags;
    if (c.stochastic) {
      EXPECT_FLOAT_EQ(ctx.threshold, 0.25f);
    }
  }
}

// marchRayStochastic: a random value of 0 never stops; otherwise the stop is the first sample
// where the local transmittance q^k is not above it.
TEST(VolumeShaderMarch, StochasticMarchAgainstTheRayRandomValue) {
  const float sigma = -0.6931472f, v = 0.5f;
  const double q = std::exp(double(sigma) * v * 0.5);  // steps of 0.5 cells, w 0.5
  for (float random : {0.0f, 0.6f, 0.2f}) {
    MarchShader s;
    makeScene(s, 4, 4, 40, [&](int, int, int) { return v; });
    s.flags |= VolumeFlag::kEmission;
    s.renderParams.rendshadstep = 0.5f;
    RayMarchContext ctx = makeRay(s, Vector(1, 1, 0), Vector(0, 0, 1), 0.0f, 30.2f, 0);
    vstest::TestIlluminator illum;
    illum.rayRandom = random;
    const int got = s.marchRayStochastic(ctx, illum, 0.0f, true);
    if (random == 0.0f) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(ctx.opacity.r, 0.0f);
      EXPECT_EQ(s.samples.size(), 60u);  // t = 0.5 k below 30.2
      continue;
    }
    const int k = int(std::ceil(std::log(double(random)) / std::log(q)));
    EXPECT_EQ(got, 1);
    EXPECT_NEAR(ctx.t, 0.5f * k, 1e-4f) << random;
    EXPECT_EQ(ctx.opacity.r, 1.0f);
    EXPECT_EQ(s.samples.size(), size_t(k));
  }
}

// threshold is the furthest parameter found empty; a later call that starts before it starts
// there.
TEST(VolumeShaderMarch, StochasticMarchResumesFromTheEmptyStretch) {
  MarchShader s;
  makeScene(s, 4, 4, 20, [](int, int, int z) { return z >= 10 ? 8.0f : 0.0f; });
  s.flags |= VolumeFlag::kEmission;
  s.renderParams.rendshadstep = 0.5f;
  RayMarchContext ctx = makeRay(s, Vector(1, 1, 0), Vector(0, 0, 1), 0.0f, 19.0f, 0);
  vstest::TestIlluminator illum;
  illum.rayRandom = 0.5f;
  // z 9.5 reads 4: a transmittance of 2^-2 in one step of w 0.5.
  ASSERT_EQ(s.marchRayStochastic(ctx, illum, 0.0f, true), 1);
  EXPECT_FLOAT_EQ(ctx.t, 9.5f);
  EXPECT_FLOAT_EQ(ctx.threshold, 9.0f);

  s.samples.clear();
  ctx.t = 0.0f;
  ASSERT_EQ(s.marchRayStochastic(ctx, illum, 0.0f, false), 1);
  ASSERT_EQ(s.samples.size(), 2u);
  EXPECT_FLOAT_EQ(s.samples[0].p.z, 9.0f);
  EXPECT_FLOAT_EQ(s.samples[1].p.z, 9.5f);
}

// A jittered first step too short to move t is still marched from, and the ray stops.
TEST(VolumeShaderMarch, StochasticMarchWithATinyFirstStepStops) {
  soltest::withWatchdog([] {
    MarchShader s;
    // Five steps of w 0.5 fall to e^-25: below 1e-9 where four (e^-20) are not.
    makeScene(s, 4, 4, 12, [](int, int, int) { return 10.0f / 0.6931472f; });
    s.flags |= VolumeFlag::kEmission | VolumeFlag::kJitter;
    s.renderParams.rendshadstep = 0.5f;
    RayMarchContext ctx = makeRay(s, Vector(1, 1, -98), Vector(0, 0, 1), 100.0f, 108.0f, 0);
    vstest::TestIlluminator illum;
    illum.rayRandom = 1e-9f;
    ASSERT_EQ(s.marchRayStochastic(ctx, illum, 0.0f, true), 1);
    EXPECT_FLOAT_EQ(ctx.t, 102.5f);
    EXPECT_EQ(ctx.opacity.r, 1.0f);
    EXPECT_FLOAT_EQ(s.samples.front().p.z, 2.0f);
  }, 30);
}

namespace {

class FixedCache : public VolumeShader::ISolGridLightCache {
 public:
  Color light{0.0f};
  int lookups = 0;
  void clear() override {}
  bool allocateGridLightCache(VolumeShader*, const int*) override { return true; }
  Color& lookup(Color& out, VolumeShader*, const Vector&, Illum&) override {
    ++lookups;
    out = light;
    return out;
  }
};

}  // namespace

// The stop of a shading ray: emission over w plus the light on the diffuse colour, directly or
// from the light cache, and the outputs asked for.
TEST(VolumeShaderMarch, StochasticMarchLightsTheStop) {
  for (bool cache : {false, true}) {
    MarchShader s;
    makeScene(s, 4, 4, 8, [](int, int, int) { return 20.0f; });
    s.flags |= VolumeFlag::kEmission | VolumeFlag::kDiffuse |
               (cache ? VolumeFlag::kLightCache : 0u);
    s.renderParams.rendstep = 0.5f;
    s.renderParams.shadingRequest = 0x70;
    s.renderParams.diffuseColor = Color(0.2f, 0.4f, 0.8f);
    s.renderParams.noscatter = 1;
    s.renderParams.difmul = 0.5f;
    s.bindChannel(VolumeShader::kSlotRed, [](int, int, int) { return 0.25f; });
    FixedCache fixed;
    fixed.light = Color(2.0f, 3.0f, 4.0f);
    VolumeShader::ISolGridLightCache* own = s.lightCache;
    s.lightCache = &fixed;
    RayMarchContext ctx = makeRay(s, Vector(1, 1, 0), Vector(0, 0, 1), 0.0f, 7.0f, kShading);
    vstest::TestIlluminator illum;
    illum.rayRandom = 0.5f;
    illum.lightBase = Color(1.0f, 2.0f, 0.5f);
    illum.elementFlags = 1 | 4 | 0x100 | 0x200;
    ASSERT_EQ(s.marchRayStochastic(ctx, illum, 0.0f, true), 1);
    s.lightCache = own;
    const Color d(0.1f, 0.2f, 0.4f);  // diffuse x difmul
    const Color L = cache ? fixed.light : Color(d.r * 1.0f, d.g * 2.0f, d.b * 0.5f);
    const Color lit = cache ? Color(L.r * d.r, L.g * d.g, L.b * d.b) : L;
    EXPECT_NEAR(ctx.emission.r, 0.25f + lit.r, 1e-5f);
    EXPECT_NEAR(ctx.emission.g, lit.g, 1e-5f);
    EXPECT_NEAR(ctx.emission.b, lit.b, 1e-5f);
    EXPECT_NEAR(illum.output(0x200)->r, 0.25f, 1e-6f);
    EXPECT_NEAR(illum.output(0x100)->b, d.b, 1e-6f);
    EXPECT_NEAR(illum.output(1)->g, lit.g, 1e-6f);
    // Output 4: the light per unit of diffuse colour.
    const Color per = cache ? L : Color(1.0f, 2.0f, 0.5f);
    EXPECT_NEAR(illum.output(4)->r, per.r, 1e-5f);
    EXPECT_NEAR(illum.output(4)->b, per.b, 1e-5f);
    EXPECT_EQ(fixed.lookups, cache ? 1 : 0);
    EXPECT_EQ(illum.illuminateCalls, cache ? 0 : 1);
    EXPECT_EQ(illum.shader, &s);
  }
}

// Steps of 0, -1 and NaN, segments that are not finite and rays too far out for a step to move
// t end the segment: both marches finish within a bounded number of calls.
TEST(VolumeShaderMarch, UnmarchableSegmentsEnd) {
  struct Case {
    float step;
    Vector origin, direction;
    float t, tEnd;
    bool guarded;  // ended by the unmarchable-segment rule
  } cases[] = {
      {0.0f, {1, 1, 0}, {0, 0, 1}, 0.0f, 3.0f, true},
      {-1.0f, {1, 1, 0}, {0, 0, 1}, 0.0f, 3.0f, true},
      {kNaN, {1, 1, 0}, {0, 0, 1}, 0.0f, 3.0f, true},
      {0.5f, {1, 1, 0}, {0, 0, 1}, kNaN, 3.0f, true},
      {0.5f, {1, 1, 0}, {0, 0, 1}, 0.0f, kNaN, true},
      {0.5f, {1, 1, 0}, {0, 0, 1}, 0.0f, std::numeric_limits<float>::infinity(), true},
      {0.5f, {1, 1, 0}, {kNaN, 0, 1}, 0.0f, 3.0f, true},
      {0.5f, {1, 1, 0}, {0, 0, 0}, 0.0f, 3.0f, false},
      {0.5f, {1, 1, 0}, {0, 0, 1}, 1e30f, 2e30f, true},
      {0.5f, {kNaN, 1, 0}, {0, 0, 1}, 0.0f, 3.0f, false},
  };
  soltest::withWatchdog([&] {
    for (const Case& c : cases) {
      for (bool stochastic : {false, true}) {
        MarchShader s;
        s.record = false;
        makeScene(s, 4, 4, 4, uniform);
        s.flags |= VolumeFlag::kEmission | VolumeFlag::kJitter;
        s.renderParams.rendstep = s.renderParams.rendshadstep = c.step;
        RayMarchContext ctx = makeRay(s, c.origin, c.direction, c.t, c.tEnd, kShading);
        vstest::TestIlluminator illum;
        illum.rayRandom = 0.5f;
        int calls = 0, got = 1;
        for (bool start = true; got && calls < 100; start = false, ++calls)
          got = stochastic ? s.marchRayStochastic(ctx, illum, 0.0f, start)
                           : s.marchRay(ctx, illum, 0.0f, start, nullptr);
        EXPECT_EQ(got, 0) << c.step << " " << stochastic;
        EXPECT_LE(calls, 20);
        if (c.guarded) {
          EXPECT_EQ(calls, 1) << c.step << " " << stochastic;
          EXPECT_TRUE(ctx.flags & RayMarchContext::kDone);
        }
        EXPECT_EQ(ctx.opacity.r, 0.0f);
      }
    }
  }, 30);
}
