// The sphere-mode shading through marchRay: misses, total internal reflection, a sphere's two
// hits lit once, the highlight switch, the stochastic pass through a row of spheres, opaque
// shadow rays, saved rays, the through and exit flags, the velocity element and ri = 1.
#include <gtest/gtest.h>

#include <cmath>

#include "ParticleShaderHelpers.h"
#include "TestIlluminator.h"
#include "volume/Illuminator.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;
using ptbind::makeRecord;
using ptbind::Shader;
using Illum = VolumeShader::Illuminator;

namespace {

constexpr uint32_t kShading = RayMarchContext::kShading;
constexpr uint32_t kDone = RayMarchContext::kDone;
// Normal incidence on ri 2: ((2 - 1) / (2 + 1))^2.
constexpr float kF = 1.0f / 9.0f;

// Spheres of radius 0.5 on the z axis at 5, 7, 9, ...; rays along +z from the origin.
struct Scene {
  Shader s;
  explicit Scene(int mode, int count = 1) {
    for (int i = 0; i < count; ++i) {
      PRT p;
      p.position = Vector(0, 0, 5.0f + 2.0f * float(i));
      p.radius = 0.5f;
      p.squaredRadius = 0.25f;
      p.weight = 0.5f;
      s.spheres.appendItem(p);
    }
    s.mode = mode;
    s.VolumeShader::flags = 0;  // no light cache
    s.ri = 2.0f;
    s.bounces = 1;
    s.renderParams.diffuseColor = Color(0.5f, 0.25f, 1.0f);
    s.renderParams.noscatter = 0;
    s.renderParams.difmul = 1.0f;
    s.sphereTree.acceptFarExit = mode == 0 ? 1 : 0;
    s.buildParticleTree(&s);
  }
  RayMarchContext ray(uint32_t flags, float x = 0.0f) {
    RayMarchContext r = makeRecord(s, Vector(x, 0, 0), Vector(0, 0, 1), 0.0f, 100.0f, flags);
    r.rayWeight = 1.0f;
    r.emission = AColor(0.0f);
    r.opacity = AColor(0.0f);
    return r;
  }
  int march(RayMarchContext& r, Illum& il, bool first = true, Color* out = nullptr) {
    return s.marchRay(r, il, 0.0f, first, out);
  }
};

void expectOpacity(const RayMarchContext& r, float v) {
  EXPECT_NEAR(r.opacity.r, v, 1e-6f);
  EXPECT_NEAR(r.opacity.g, v, 1e-6f);
  EXPECT_NEAR(r.opacity.b, v, 1e-6f);
  EXPECT_NEAR(r.opacity.a, v, 1e-6f);
}

bool finite(const AColor& c) {
  return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

}  // namespace

TEST(SphereShading, NoHitPassesWithTheRecordDoneAtItsEnd) {
  Scene sc(0);
  vstest::TestIlluminator il;
  RayMarchContext r = sc.ray(kShading, 3.0f);
  Color out(7, 7, 7);
  EXPECT_EQ(sc.march(r, il, true, &out), 0);
  EXPECT_EQ(r.t, 100.0f);
  EXPECT_NE(r.flags & kDone, 0u);
  EXPECT_EQ(il.illuminateCalls.load(), 0);
  EXPECT_EQ(il.cutterCalls.load(), 0);
}

TEST(SphereShading, AHitIsLitWithItsColourTimesTheReflectanceAndReflected) {
  Scene sc(0);
  sc.s.bounces = 0;  // no secondary ray may be traced: the light is reflected as it stands
  vstest::TestIlluminator il;
  il.recordCalls = true;
  il.lightBase = Color(2, 2, 2);
  RayMarchContext r = sc.ray(kShading);
  Color out;
  ASSERT_EQ(sc.march(r, il, true, &out), 1);
  EXPECT_FLOAT_EQ(r.t, 4.5f);
  EXPECT_EQ(r.flags & kDone, 0u);
  EXPECT_FLOAT_EQ(out.g, 0.25f);
  expectOpacity(r, kF);
  EXPECT_EQ(r.insideSphere, 0);
  ASSERT_EQ(il.calls.size(), 1u);  // one sphere, lit once, with 0x1 set for the call
  EXPECT_NEAR(il.calls[0].colour.g, 0.25f * kF, 1e-7f);
  EXPECT_NE(il.calls[0].rayKindFlags & Illum::kRayDirectLight, 0);
  EXPECT_EQ(il.rayKindFlags & Illum::kRayDirectLight, 0);  // restored
  ASSERT_EQ(il.secondaryCalls.load(), 1);
  EXPECT_NEAR(il.lastSecondary.reflectance, kF, 1e-6f);
  EXPECT_NEAR(il.lastSecondary.cosine, -1.0f, 1e-6f);
  // The reflected colour is the light (c F x L / F) times E R w = R.
  EXPECT_NEAR(r.emission.g, 0.25f * 2.0f * kF, 1e-6f);
}

TEST(SphereShading, TotalInternalReflectionMarksTheRecordDoneAndReflectsFully) {
  Scene sc(0);
  sc.s.ri = 0.5f;  // sin^2 t = (1 - cos^2) / 0.25 >= 1 once cos^2 <= 0.75
  vstest::TestIlluminator il;
  RayMarchContext r = sc.ray(kShading, 0.45f);  // cos^2 = 1 - 0.45^2 / 0.25 = 0.19
  ASSERT_EQ(sc.march(r, il), 1);
  EXPECT_NE(r.flags & kDone, 0u);
  expectOpacity(r, 1.0f);
  ASSERT_EQ(il.secondaryCalls.load(), 1);
  EXPECT_EQ(il.lastSecondary.reflectance, 1.0f);
  EXPECT_FALSE(il.lastSecondary.refracted);
}

TEST(SphereShading, TheTwoHitsOfOneSphereCountOnce) {
  Scene sc(0);
  sc.s.bounces = 0;
  vstest::TestIlluminator il;
  il.recordCalls = true;
  RayMarchContext r = sc.ray(kShading);
  ASSERT_EQ(sc.march(r, il), 1);
  ASSERT_EQ(r.insideSphere, 0);
  il.calls.clear();
  ASSERT_EQ(sc.march(r, il, false), 1);  // the exit: hits (0, 0)
  EXPECT_FLOAT_EQ(r.t, 5.5f);
  ASSERT_EQ(il.calls.size(), 1u);
  EXPECT_NEAR(il.calls[0].colour.g, 0.25f * kF, 1e-7f);
  EXPECT_NEAR(r.emission.g, 0.25f * kF, 1e-6f);  // weight 1, not twice
}

TEST(SphereShading, TheHighlightNeedsWidthAndMultiplierAboveTheirFloors) {
  // One light sample straight back along the reflection: with the highlight on it adds to the
  // reflected light 0.25 F x F = (0.25 / 9) / 9.
  struct Case {
    float hlwidth, hlmult;
    bool on;
  } cases[] = {{0.0001f, 1.0f, false}, {0.00011f, 1.0f, true},
               {0.5f, 1e-6f, false},   {0.5f, 1.1e-6f, true}};
  for (const Case& c : cases) {
    Scene sc(0);
    sc.s.bounces = 0;
    sc.s.hlwidth = c.hlwidth;
    sc.s.hlmult = c.hlmult;
    vstest::TestIlluminator il;
    il.samplesToAdd.push_back({Color(1, 1, 1), Vector(0, 0, -1)});
    RayMarchContext r = sc.ray(kShading);
    ASSERT_EQ(sc.march(r, il), 1);
    // The sample's colour x exp(0) x E R w x hlmult / hlwidth^2, over w = 1.
    const float plain = 0.25f * kF;
    const float lit = plain + kF * c.hlmult / (c.hlwidth * c.hlwidth);
    EXPECT_NEAR(r.emission.g, c.on ? lit : plain, 1e-4f * lit) << c.hlwidth << " " << c.hlmult;
  }
}

TEST(SphereShading, StochasticRaysPassSpheresWhileTheirWeightStaysAboveTheRandomValue) {
  // Every surface on the axis has F = 1/9: after n surfaces the weight is (8/9)^n, and 0.6
  // lies between (8/9)^4 and (8/9)^5, so the ray passes four surfaces and stops at the fifth.
  Scene sc(0, 3);
  sc.s.VolumeShader::flags = VolumeFlag::kStochasticBounces | VolumeFlag::kStochasticPrimary;
  vstest::TestIlluminator il;
  il.randomScript = {0.6f};
  il.recordCalls = true;
  RayMarchContext r = sc.ray(kShading);
  const float surfaces[] = {4.5f, 5.5f, 6.5f, 7.5f};
  float w = 1.0f;
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(sc.march(r, il, k == 0), 0) << k;
    w *= 1.0f - kF;
    EXPECT_FLOAT_EQ(r.t, surfaces[k]);
    EXPECT_NEAR(r.rayWeight, w, 1e-6f);
    EXPECT_EQ(r.flags & kDone, 0u);
  }
  EXPECT_EQ(il.randomCalls.load(), 1);
  ASSERT_EQ(sc.march(r, il, false), 1);
  EXPECT_FLOAT_EQ(r.t, 8.5f);
  EXPECT_NE(r.flags & kDone, 0u);
  expectOpacity(r, 1.0f);
  EXPECT_TRUE(finite(r.emission));
  // The record still names sphere 1 (left at 7.5) as the one it is in: hits (1, 2).
  ASSERT_EQ(il.calls.size(), 2u);
  EXPECT_EQ(il.calls[0].position.z, 7.0f);
  EXPECT_EQ(il.calls[1].position.z, 9.0f);

  // A secondary diffuse bounce stopped there is lit at the hit with c.
  vstest::TestIlluminator bounce;
  bounce.randomScript = {0.95f};
  bounce.rayKindFlags = Illum::kRayIndirect;
  bounce.lightBase = Color(2, 2, 2);
  RayMarchContext b = sc.ray(kShading);
  sc.s.renderParams.noscatter = 0;
  ASSERT_EQ(sc.march(b, bounce), 1);
  EXPECT_FLOAT_EQ(b.t, 4.5f);
  expectOpacity(b, 1.0f);
  EXPECT_FLOAT_EQ(b.emission.g, 0.5f);
  EXPECT_EQ(bounce.secondaryCalls.load(), 0);
}

TEST(SphereShading, ModeTwoShadowRaysWithTheSecondWordsBitThreeSeeOpaqueSpheres) {
  for (int mode : {0, 2}) {
    Scene sc(mode);
    sc.s.flags2 = 0x8;
    vstest::TestIlluminator il;
    RayMarchContext r = sc.ray(0);
    ASSERT_EQ(sc.march(r, il), 1);
    if (mode == 2) {
      expectOpacity(r, 1.0f);
      EXPECT_EQ(il.cutterCalls.load(), 0);
    } else {
      expectOpacity(r, kF);  // an ordinary shadow ray keeps F
      EXPECT_EQ(il.cutterCalls.load(), 1);
    }
    EXPECT_EQ(il.illuminateCalls.load(), 0);
  }
}

TEST(SphereShading, SavedRaysAreOpaqueOnlyWhileTheRefractionMayGoOn) {
  struct Case {
    int depth;
    float rendererWeight, minw;
    float opacity;
  } cases[] = {{2, 1.0f, 0.01f, kF},    // bounces 1 at depth 2: F is kept
               {1, 1.0f, 0.01f, 1.0f},  // the refraction goes on
               {1, 0.01f, 0.01f, kF}};  // w x renderer weight not above minw
  for (const Case& c : cases) {
    Scene sc(2);  // mode 2 exits refract
    sc.s.minw = c.minw;
    vstest::TestIlluminator il;
    il.threadIndex = 3;
    il.cutterReflectionDepth = c.depth;
    il.cutterWeight = c.rendererWeight;
    RayMarchContext r = sc.ray(kShading | RayMarchContext::kNoLighting);
    ASSERT_EQ(sc.march(r, il), 1);
    EXPECT_FLOAT_EQ(r.t, 4.5f);
    expectOpacity(r, c.opacity);
    EXPECT_EQ(il.illuminateCalls.load(), 0);
    EXPECT_EQ(il.secondaryCalls.load(), 0);
  }
}

TEST(SphereShading, ThroughAndExitFlagsFromTheCausticsFlagAndTheSecondWordsBitThree) {
  struct Case {
    int caustics;
    uint32_t flags2;
    bool through, refracted;
  } cases[] = {{0, 0, false, true}, {1, 0, true, false}, {1, 0x8, false, true},
               {0, 0x8, false, true}};
  for (const Case& c : cases) {
    Scene sc(2);  // mode 2 sets the exit flag
    sc.s.flags2 = c.flags2;
    vstest::TestIlluminator il;
    il.cutterCaustics = c.caustics;
    RayMarchContext r = sc.ray(kShading);
    ASSERT_EQ(sc.march(r, il), 1);
    ASSERT_EQ(il.secondaryCalls.load(), 1);
    EXPECT_EQ(il.lastSecondary.through, c.through) << c.caustics << " " << c.flags2;
    EXPECT_EQ(il.lastSecondary.refracted, c.refracted) << c.caustics << " " << c.flags2;
  }
}

TEST(SphereShading, TheVelocityElementCopiesTheHitParticlesVelocity) {
  Scene sc(0, 2);
  sc.s.velocities.appendItem(Vector(1, 2, 3));
  sc.s.velocities.appendItem(Vector(4, 5, 6));
  vstest::TestIlluminator il;
  il.elementFlags = 0x400;
  RayMarchContext r = sc.ray(kShading);
  ASSERT_EQ(sc.march(r, il), 1);  // entry of sphere 0: hits (-1, 0)
  EXPECT_NE(r.flags & RayMarchContext::kVelocity, 0u);
  EXPECT_EQ(r.velocity.y, 2.0f);
  ASSERT_EQ(sc.march(r, il, false), 1);  // its exit
  ASSERT_EQ(sc.march(r, il, false), 1);  // entry of sphere 1
  EXPECT_FLOAT_EQ(r.t, 6.5f);
  EXPECT_EQ(r.velocity.z, 6.0f);

  // Fewer velocities than spheres: none is read.
  Scene shortOf(0, 2);
  shortOf.s.velocities.appendItem(Vector(1, 2, 3));
  RayMarchContext q = shortOf.ray(kShading);
  q.velocity = Vector(9, 9, 9);
  ASSERT_EQ(shortOf.march(q, il), 1);
  EXPECT_NE(q.flags & RayMarchContext::kVelocity, 0u);
  EXPECT_EQ(q.velocity.x, 0.0f);
  EXPECT_EQ(q.velocity.z, 0.0f);
}

TEST(SphereShading, RiOneGivesFiniteColoursWithAndWithoutStochasticShading) {
  // F is 0 at every angle. A stochastic ray stops only when its weight is at most its random
  // value: a later step with weight 0.5 and random value 0.9.
  for (bool stochastic : {false, true}) {
    Scene sc(0);
    sc.s.ri = 1.0f;
    if (stochastic)
      sc.s.VolumeShader::flags = VolumeFlag::kStochasticBounces | VolumeFlag::kStochasticPrimary;
    vstest::TestIlluminator il;
    il.elementFlags = 0x4000 | 0x400 | 0x20 | 0x10;  // no ages, no velocities
    il.lightBase = Color(2, 2, 2);
    il.secondaryColour1 = Color(0.3f, 0.3f, 0.3f);
    il.secondaryAnswer = true;
    RayMarchContext r = sc.ray(kShading);
    r.rayWeight = 0.5f;
    r.threshold = 0.9f;
    r.insideSphere = r.previousSphere = -1;
    ASSERT_EQ(sc.march(r, il, false), 1);
    EXPECT_FLOAT_EQ(r.t, 4.5f);
    EXPECT_TRUE(finite(r.emission));
    EXPECT_TRUE(finite(r.opacity));
    for (const AColor& e : il.elements) EXPECT_TRUE(finite(e));
    EXPECT_EQ(il.illuminateCalls.load(), 1);
    EXPECT_FLOAT_EQ(il.lastColour.g, 0.25f);  // c itself, not c x 0
    // Traced colour 0.3 over the weight 0.5, kept as it is by a zero opacity.
    EXPECT_NEAR(r.emission.g, 0.6f, 1e-6f);
    expectOpacity(r, stochastic ? 1.0f : 0.0f);
  }
}
