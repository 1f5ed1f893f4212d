// The plain diffuse BRDF: light evaluation with and without smoothing, the part flags, the
// transparency applied after each evaluation, the filters, the forward trace, the reflection
// ray and the mirror direction.
#include <gtest/gtest.h>

#include <cmath>

#include <lumo/LumoCore.h>
#include <lumo/VectorMath.h>

#include "FireLightSamplerHelpers.h"
#include "lumo/DiffuseBRDF.h"

namespace {

using fltest::LightContext;
using LumoUtils::DiffuseBRDF;
using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

// Checks the diffuse BRDF call by call against values worked out by hand, with a LightContext as
// the shade point. eval takes the light and the unshadowed light by reference and multiplies both
// by the transparency once its result is formed, so a repeated call sees less light. The later
// tests read what the BRDF writes into contexts: result colours, recorded spawns and the sampled
// direction. expectColour compares r, g and b and leaves the fourth component out.
void expectColour(const Color3f& c, float r, float g, float b, const char* what) {
  EXPECT_NEAR(c.r, r, 1e-6f) << what;
  EXPECT_NEAR(c.g, g, 1e-6f) << what;
  EXPECT_NEAR(c.b, b, 1e-6f) << what;
}

TEST(DiffuseBRDF, LightEvaluationIsCosineTimesDiffuseTimesLightForTheDiffusePartOnly) {
  LightContext c;
  c.normal = Vector(0, 0, 1);
  DiffuseBRDF brdf(Color3f(0.5f, 1, 2, 1), Color3f(0.0f), Color3f(0.0f), 0);
  struct Case {
    Vector l;
    int flags;
    float g;
  };
  // Bit 1 of the flags asks for the diffuse part, so 1 and 3 give light while 2 and 0 give none. A
  // direction below the surface has its negative cosine cut to 0. For the first row the result is
  // 0.8 x (0.5, 1, 2) x (1, 2, 3) = (0.4, 1.6, 4.8).
  const Case cases[] = {{Vector(0, 0.6f, 0.8f), 1, 0.8f},
                        {Vector(0, 0.6f, 0.8f), 3, 0.8f},
                        {Vector(0, 0.6f, 0.8f), 2, 0.0f},
                        {Vector(0, 0.6f, 0.8f), 0, 0.0f},
                        {Vector(0, 0.6f, -0.8f), 1, 0.0f}};
  for (const Case& k : cases) {
    Color3f j(1, 2, 3, 0), u(4, 5, 6, 0);
    const Color3f out = brdf.eval(c, k.l, j, u, 1e18f, k.flags);
    expectColour(out, k.g * 0.5f, k.g * 2.0f, k.g * 6.0f, "case");
    // The transparency is applied even when the evaluation itself returned black, so both inputs
    // end at 0 in all five cases.
    expectColour(j, 0, 0, 0, "light after a black transparency");
    expectColour(u, 0, 0, 0, "unshadowed after a black transparency");
  }
}

TEST(DiffuseBRDF, SmoothingScalesTheCosineByTheDistanceTerm) {
  LightContext c;
  c.normal = Vector(0, 0, 1);
  DiffuseBRDF brdf(Color3f(1, 1, 1, 1), Color3f(0.0f), Color3f(0.0f), 1);
  const Vector l(0, 0.6f, 0.8f);
  for (float a : {1.0f, 0.5f, 1e18f}) {
    Color3f j(1, 1, 1, 0), u(1, 1, 1, 0);
    // With a = 1 the cosine 0.8 becomes 0.8 x 1 / (2.56 + 1), about 0.225; with a = 0.5 it drops
    // to about 0.071. At 1e18 the factor tends to 1, and the plain cosine is expected.
    const float g = 0.8f * a * a / (1.6f * 1.6f + a * a);
    const float expected = a > 1e10f ? 0.8f : g;
    EXPECT_NEAR(brdf.eval(c, l, j, u, a, 1).r, expected, 1e-6f) << a;
  }
}

TEST(DiffuseBRDF, TransparencyAttenuatesTheLightForTheNextEvaluation) {
  LightContext c;
  c.normal = Vector(0, 0, 1);
  DiffuseBRDF brdf(Color3f(1, 1, 1, 1), Color3f(0.0f), Color3f(0.5f, 0.25f, 0, 0), 0);
  const Vector l(0, 0, 1);
  Color3f j(2, 2, 2, 0), u(4, 4, 4, 0);
  expectColour(brdf.eval(c, l, j, u, 1e18f, 1), 2, 2, 2, "first");
  // The light (2, 2, 2) times the transparency (0.5, 0.25, 0) leaves (1, 0.5, 0), which is exactly
  // what the second call returns, its cosine and diffuse colour being 1.
  expectColour(j, 1, 0.5f, 0, "light passed");
  expectColour(u, 2, 1, 0, "unshadowed passed");
  expectColour(brdf.eval(c, l, j, u, 1e18f, 1), 1, 0.5f, 0, "second sees the attenuated light");

  Color3f w(2, 4, 8, 0);
  expectColour(brdf.getDiffuseColor(w), 2, 4, 8, "filter");
  expectColour(w, 1, 1, 0, "filter keeps what passes");
  expectColour(brdf.getTransparency(c), 0.5f, 0.25f, 0, "transparency");
  expectColour(brdf.getBSDFTransparency(c), 0.5f, 0.25f, 0, "BSDF transparency");
  EXPECT_EQ(brdf.getNumSamples(), 1);
  EXPECT_EQ(brdf.getBRDF(), &brdf);
}

TEST(DiffuseBRDF, ForwardTraceGivesTheIrradianceThroughTheDiffuseColour) {
  LumoUtils::LumoCore core;
  core.settings.giOn = true;
  core.settings.giIrradiance = Color3f(2, 2, 2, 2);
  LightContext c;
  c.core = &core;
  DiffuseBRDF brdf(Color3f(0.5f, 0.25f, 1, 1), Color3f(0.0f), Color3f(0.25f, 0.5f, 1.5f, 0), 0);
  for (int depth : {1, 0}) {
    // Starting from 9 shows that the colour is overwritten, also by black when the depth argument
    // is 0.
    c.resultColor = Color3f(9.0f);
    brdf.traceForward(c, depth);
    const float k = depth ? 2.0f : 0.0f;
    expectColour(c.resultColor, 0.5f * k, 0.25f * k, 1.0f * k, depth ? "flag" : "no flag");
    expectColour(c.resultTransparency, 0.25f, 0.5f, 1.5f, "transparency");
    // Opacity is 1 minus transparency, held at 0 or above: blue gives 1 - 1.5 = -0.5 and so 0.
    expectColour(c.resultAlpha, 0.75f, 0.5f, 0.0f, "opacity");
  }
}

TEST(DiffuseBRDF, ReflectionRayOnlyForAVisibleReflectionColour) {
  const Vector d(0, 0, -1);
  struct Case {
    Color3f reflection;
    int kind;
    bool spawned;
  };
  // A ray needs both a reflection colour above a small threshold, which 1e-11 does not reach, and
  // kind 1; the third row has the colour but the wrong kind.
  const Case cases[] = {{Color3f(0.0f), 1, false},
                        {Color3f(1e-11f, 1e-11f, 1e-11f, 0), 1, false},
                        {Color3f(0.5f, 0, 0, 0), 2, false},
                        {Color3f(0.5f, 0.25f, 0, 0), 1, true}};
  for (const Case& k : cases) {
    LightContext c;
    DiffuseBRDF brdf(Color3f(1.0f), k.reflection, Color3f(0.0f), 0);
    LumoUtils::LumoContext* s = brdf.spawnRay(c, k.kind, d);
    EXPECT_EQ(s != nullptr, k.spawned);
    ASSERT_EQ(c.spawns.size(), k.spawned ? 1u : 0u);
    if (!k.spawned) continue;
    EXPECT_EQ(c.spawns[0].flags, 32770u);
    EXPECT_EQ(c.spawns[0].weight.r, 0.5f);
    EXPECT_EQ(c.spawns[0].weight.g, 0.25f);
    EXPECT_EQ(c.spawns[0].direction.z, 1.0f);
  }
}

TEST(DiffuseBRDF, MirrorDirectionAboutTheShadingNormalOrTheGeometricOne) {
  const float h = std::sqrt(0.5f);
  struct Case {
    Vector normal;
    Vector geometric;
  };
  // The shading normal facing away from the incoming ray gives way to the geometric normal.
  const Case cases[] = {{Vector(0, 0, 1), Vector(0, 0, 1)}, {Vector(0, 0, -1), Vector(0, 0, 1)}};
  for (const Case& k : cases) {
    LightContext c, spawned;
    // The ray comes down at 45 degrees. About (0, 0, 1) its mirror is d - 2(d.n)n = (h, 0, -h +
    // 2h) = (h, 0, h), which both cases expect.
    c.rayDirection = Vector(h, 0, -h);
    c.normal = k.normal;
    c.geometricNormal = k.geometric;
    DiffuseBRDF brdf;
    EXPECT_EQ(brdf.sampleDirection(c, spawned, 0.3f), 1);
    EXPECT_NEAR(spawned.unitDirection.x, h, 1e-6f);
    EXPECT_NEAR(spawned.unitDirection.y, 0, 1e-6f);
    EXPECT_NEAR(spawned.unitDirection.z, h, 1e-6f);
    EXPECT_EQ(spawned.tMin, 0.0f);
    EXPECT_EQ(spawned.tMax, 1e18f);
  }
}

}  // namespace
