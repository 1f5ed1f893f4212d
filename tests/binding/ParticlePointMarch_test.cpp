// The point-mode march: a ray through a row of points gathers one sample (its opacity, colour,
// light or shading position), shadow rays, the stochastic stop and pass, the averaged ages and
// velocities, the counters by ray kind, the colour map and the per-point light cache.
#include <gtest/gtest.h>

#include <cmath>

#include "ParticleShaderHelpers.h"
#include "TestIlluminator.h"
#include "lumo/IlluminatorLumo.h"
#include "volume/Illuminator.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;
using ptbind::makeRecord;
using ptbind::Shader;
using Illum = VolumeShader::Illuminator;

namespace {

constexpr uint32_t kShading = RayMarchContext::kShading;

// Three points on the z axis at 5, 5.2 and 5.4 (radius 0.3) seen with a footprint of 0.6: each
// has opacity (0.3 / 0.6)^2 x 0.5 = 0.125, so the gathered transmittance is 0.875^3.
constexpr float kM = 0.125f;
// This comes to 0.669921875, so a ray that gathers all three points has opacity 1 - kT =
// 0.330078125, the figure most expectations below build on.
const float kT = (1 - kM) * (1 - kM) * (1 - kM);

// Owns one shader with its point tree and light slots. Tests may change shading parameters after
// construction because the march reads them, but the tree is already built over these four points.
struct Scene {
  Shader s;
  explicit Scene(uint32_t flags = 0) {
    for (float z : {5.0f, 5.2f, 5.4f}) s.points.appendItem(PointPRT{Vector(0, 0, z), 0.3f});
    // Far off the axis, never met.
    s.points.appendItem(PointPRT{Vector(40, 0, 5), 0.3f});
    s.mode = 3;
    s.ptAlpha = 0.5f;
    // The shader has two flags members, one from each base, so the qualifier matters: this one
    // takes the VolumeFlag bits, while the colour map test sets the other.
    s.VolumeShader::flags = flags;
    s.renderParams.diffuseColor = Color(0.5f, 0.25f, 1.0f);
    s.renderParams.noscatter = 0;
    // A factor of 3 makes a stray use visible: the tests expect it in the light only when
    // noscatter is set, and not with noscatter at 0.
    s.renderParams.difmul = 3.0f;
    LCprt unlit;
    // The slots run parallel to the points by index, so there has to be one for each. A default
    // slot holds -1, meaning no cached light yet.
    for (int i = 0; i < s.points.count; ++i) s.pointLightSlots.appendItem(unlit);
    // The tree is built from the point count, so every point must be appended before this.
    EXPECT_TRUE(s.pointTree.build(s.points.count, false, false, true));
    // The tests compare absolute counts, so both counters start from zero. Index 1 counts points
    // met by shading rays, index 0 those met by shadow rays.
    for (int i = 0; i < 2; ++i) s.collectedPoints[i] = 0;
  }
  static void camera(Illum& il) {
    il.camera.axes[2] = Vector(0, 0, 1);
    il.camera.position = Vector(0, 0, -10);
    // With the factor at zero the footprint is the 0.6 offset at any distance, so all three points
    // get the same opacity whatever their depth.
    il.camera.pixelSizeFactor = 0.0f;
    il.camera.pixelSizeOffset = 0.6f;
  }
  RayMarchContext ray(uint32_t flags, float x = 0.0f) {
    return makeRecord(s, Vector(x, 0, 0), Vector(0, 0, 1), 0.0f, 100.0f, flags);
  }
  // Sets the camera on each call, so a test can pass a fresh illuminator without preparing it. The
  // return value is 1 for a gathered sample and 0 for a pass.
  int march(RayMarchContext& r, Illum& il, Color* out = nullptr, bool first = true) {
    camera(il);
    return s.marchRay(r, il, 0.0f, first, out);
  }
};

void expectOpacity(const RayMarchContext& r, float v) {
  EXPECT_NEAR(r.opacity.r, v, 1e-6f);
  EXPECT_NEAR(r.opacity.g, v, 1e-6f);
  EXPECT_NEAR(r.opacity.b, v, 1e-6f);
  EXPECT_NEAR(r.opacity.a, v, 1e-6f);
}

}  // namespace

TEST(PointMarch, NoPointsOrNoneAcceptedPassWithTheRecordDoneAtItsEnd) {
  Shader empty;
  empty.mode = 3;
  vstest::TestIlluminator il;
  RayMarchContext r = makeRecord(empty, Vector(0, 0, 0), Vector(0, 0, 1), 1.0f, 50.0f, kShading);
  EXPECT_EQ(empty.marchRay(r, il, 0.0f, true, nullptr), 0);
  EXPECT_EQ(r.t, 50.0f);
  EXPECT_NE(r.flags & RayMarchContext::kDone, 0u);

  Scene sc(VolumeFlag::kNotGeometry);
  RayMarchContext miss = sc.ray(kShading, 10.0f);
  // Stale values go into previousSphere and out, so the checks show that a miss clears both
  // instead of leaving them alone.
  miss.previousSphere = 9;
  Color out(7, 7, 7);
  EXPECT_EQ(sc.march(miss, il, &out), 0);
  EXPECT_EQ(miss.t, 100.0f);
  EXPECT_NE(miss.flags & RayMarchContext::kDone, 0u);
  EXPECT_EQ(out.r, 0.0f);
  EXPECT_EQ(miss.previousSphere, 0);
  EXPECT_EQ(il.illuminateCalls.load(), 0);
}

TEST(PointMarch, StorePositionLeavesColourZeroAndTheShadingPositionAtTheSample) {
  Scene sc;
  vstest::TestIlluminator il;
  RayMarchContext r = sc.ray(kShading);
  Color out;
  ASSERT_EQ(sc.march(r, il, &out), 1);
  EXPECT_EQ(r.flags & RayMarchContext::kDone, 0u);
  // The ray moves on to the farthest gathered point, so a following march would start behind all
  // three, while the shading position stays in their middle.
  EXPECT_FLOAT_EQ(r.t, 5.4f);
  expectOpacity(r, 1 - kT);
  EXPECT_EQ(r.emission.r, 0.0f);
  EXPECT_EQ(r.emission.b, 0.0f);
  EXPECT_FLOAT_EQ(r.samplePos.z, 5.2f);  // between the nearest and the farthest point
  EXPECT_EQ(r.samplePos.x, 0.0f);
  // The colour output is the plain diffuse green, without coverage or difmul.
  EXPECT_FLOAT_EQ(out.g, 0.25f);
  EXPECT_EQ(il.illuminateCalls.load(), 0);
  EXPECT_EQ(sc.s.collectedPoints[1].load(), 3u);
  EXPECT_EQ(sc.s.collectedPoints[0].load(), 0u);
}

TEST(PointMarch, LitAtTheAverageOfThePointsWithTheirCoverageAsColour) {
  Scene sc(VolumeFlag::kNotGeometry);
  sc.s.renderParams.noscatter = 1;
  vstest::TestIlluminator il;
  il.lightBase = Color(2, 4, 8);
  RayMarchContext r = sc.ray(kShading);
  ASSERT_EQ(sc.march(r, il), 1);
  ASSERT_EQ(il.illuminateCalls.load(), 1);
  EXPECT_FLOAT_EQ(il.lastPosition.z, 5.2f);
  const float a = 1 - kT;
  // In numbers, 0.330078 x 0.5 x 3 = 0.4951 goes to the illuminator as the colour, and a light of
  // 2 then gives an emission of 0.9902.
  EXPECT_NEAR(il.lastColour.r, a * 0.5f * 3.0f, 1e-6f);  // coverage x colour x difmul
  EXPECT_NEAR(r.emission.r, 2 * a * 0.5f * 3.0f, 1e-5f);
  EXPECT_NEAR(r.emission.g, 4 * a * 0.25f * 3.0f, 1e-5f);
  EXPECT_NEAR(r.emission.b, 8 * a * 1.0f * 3.0f, 1e-5f);
  expectOpacity(r, a);
}

TEST(PointMarch, AShadowRayReturnsOnlyTheGatheredOpacity) {
  Scene sc(VolumeFlag::kNotGeometry);
  vstest::TestIlluminator il;
  // Leaving out kShading makes this a shadow ray. Its footprint of 0.24 is smaller than the radius
  // 0.3, so the area ratio of 1.5625 is capped at 1 before the alpha of 0.5 applies.
  RayMarchContext r = sc.ray(0);
  ASSERT_EQ(sc.march(r, il), 1);
  EXPECT_EQ(il.illuminateCalls.load(), 0);
  EXPECT_EQ(r.emission.r, 0.0f);
  EXPECT_EQ(r.emission.g, 0.0f);
  // The shadow footprint is 0.4 x 0.6: each point covers everything it can, 0.5.
  expectOpacity(r, 1 - 0.125f);
  EXPECT_EQ(sc.s.collectedPoints[0].load(), 3u);
  EXPECT_EQ(sc.s.collectedPoints[1].load(), 0u);
}

TEST(PointMarch, StochasticBouncesPassOrStopBySampleOpacity) {
  const uint32_t flags = VolumeFlag::kNotGeometry | VolumeFlag::kStochasticBounces |
                         VolumeFlag::kStochasticPrimary;
  {
    // r >= gathered opacity: the sample is passed, transparent, at the farthest point.
    Scene sc(flags);
    vstest::TestIlluminator il;
    // The scripted number is 0.330178, just above the gathered 0.330078, so the test pins the
    // threshold closely.
    il.randomScript = {1 - kT + 1e-4f};
    RayMarchContext r = sc.ray(kShading);
    Color out(9, 9, 9);
    ASSERT_EQ(sc.march(r, il, &out), 1);
    EXPECT_EQ(il.randomCalls.load(), 1);
    expectOpacity(r, 0.0f);
    EXPECT_EQ(r.emission.r, 0.0f);
    EXPECT_EQ(out.r, 0.0f);
    EXPECT_FLOAT_EQ(r.t, 5.4f);
    EXPECT_EQ(il.illuminateCalls.load(), 0);
  }
  {
    // Below it, the ray stops there fully opaque and lit at the sample.
    Scene sc(flags);
    vstest::TestIlluminator il;
    il.randomScript = {0.1f};
    il.lightBase = Color(2, 2, 2);
    RayMarchContext r = sc.ray(kShading);
    Color out;
    ASSERT_EQ(sc.march(r, il, &out), 1);
    expectOpacity(r, 1.0f);
    EXPECT_NE(r.flags & RayMarchContext::kDone, 0u);
    EXPECT_EQ(r.t, 0.0f);
    // Light 2 x diffuse 0.25, with no coverage factor: the chance of stopping already accounts for
    // the opacity, so weighting by it again would count it twice.
    EXPECT_FLOAT_EQ(r.emission.g, 0.5f);
    EXPECT_FLOAT_EQ(il.lastPosition.z, 5.2f);
    EXPECT_FLOAT_EQ(out.b, 1.0f);
  }
  {
    // Without pmprimary a camera ray draws nothing; deferred rays neither.
    Scene sc(VolumeFlag::kNotGeometry | VolumeFlag::kStochasticBounces);
    vstest::TestIlluminator il;
    RayMarchContext r = sc.ray(kShading);
    ASSERT_EQ(sc.march(r, il), 1);
    EXPECT_EQ(il.randomCalls.load(), 0);
    // This scene has both stochastic flags, so only the record's deferred flags can hold back the
    // draw. The illuminator is shared with the march above, so its counter must still be zero.
    Scene d(flags);
    RayMarchContext q = d.ray(kShading | RayMarchContext::kNoLighting | RayMarchContext::kReMarch);
    ASSERT_EQ(d.march(q, il), 1);
    EXPECT_EQ(il.randomCalls.load(), 0);
  }
}

TEST(PointMarch, AgesAndVelocitiesAreAveragedByTheOpacitySum) {
  Scene sc;
  for (float v : {1.0f, 2.0f, 3.0f}) {
    sc.s.velocities.appendItem(Vector(v, 0, 0));
    sc.s.ages.appendItem(10 * v);
  }
  // The fourth entry belongs to the off-axis point. If it leaked into the average, the velocity
  // would be 26.5 instead of 2 and the age 265 instead of 20.
  sc.s.velocities.appendItem(Vector(100, 0, 0));
  sc.s.ages.appendItem(1000);
  VolumeShaderLumo::IlluminatorLumo il;
  il.elementFlags = 0x400 | 0x4000;
  il.rayKindFlags = 0;
  RayMarchContext r = sc.ray(kShading);
  ASSERT_EQ(sc.march(r, il), 1);
  EXPECT_NE(r.flags & RayMarchContext::kVelocity, 0u);
  EXPECT_NEAR(r.velocity.x, 2.0f, 1e-5f);
  EXPECT_NEAR(il.sampleTag.r, 20.0f, 1e-4f);
  // The sample's colour element: coverage x colour.
  EXPECT_NEAR(il.elements[8].g, (1 - kT) * 0.25f, 1e-5f);
}

TEST(PointMarch, NoOpacityGivesZeroElementsNotNaN) {
  Scene sc;
  // With zero alpha the opacity sum that the averages divide by is zero, and 0 / 0 would give NaN.
  // The points still count as gathered, so the march returns 1.
  sc.s.ptAlpha = 0.0f;
  VolumeShaderLumo::IlluminatorLumo il;
  il.elementFlags = 0x2 | 0x4 | 0x4000;
  RayMarchContext r = sc.ray(kShading);
  ASSERT_EQ(sc.march(r, il), 1);
  expectOpacity(r, 0.0f);
  for (int k : {1, 3, 8}) {
    EXPECT_EQ(il.elements[k].r, 0.0f) << k;
    EXPECT_EQ(il.elements[k].a, 0.0f) << k;
  }
  EXPECT_FALSE(std::isnan(il.sampleTag.r));
}

TEST(PointMarch, TheColourMapIsReadInTheLiquidsGridSpace) {
  Scene sc(VolumeFlag::kNotGeometry);
  sc.s.ParticleShaderCommon::flags = 0x80;
  // The map returns the z of the position it is read at, so the colour output directly shows which
  // space the lookup used.
  sc.s.setTexture(2, Shader::linear(0.0f, Vector(0, 0, 1), true));
  vstest::TestVolumeShader liquid;
  LumoUtils::Transform toGrid = VolumeShader::identityTransform();
  toGrid.offs = Vector(0, 0, 10);
  // The grid transform shifts z by 10, so the sample at 5.2 must read 15.2 once the liquid is
  // attached.
  liquid.setTransforms(toGrid, toGrid, VolumeShader::identityTransform());
  vstest::TestIlluminator il;
  Color out;
  RayMarchContext a = sc.ray(kShading);
  ASSERT_EQ(sc.march(a, il, &out), 1);
  EXPECT_FLOAT_EQ(out.r, 5.2f);  // identity without the liquid
  sc.s.liquidShader = &liquid;
  sc.s.liquidFrame = reinterpret_cast<SolvaneFrameData*>(&liquid);
  RayMarchContext b = sc.ray(kShading);
  ASSERT_EQ(sc.march(b, il, &out), 1);
  EXPECT_FLOAT_EQ(out.r, 15.2f);
  // The liquid is declared after the scene and so is destroyed first; clearing the pointers keeps
  // the shader from holding dangling ones.
  sc.s.liquidShader = nullptr;
  sc.s.liquidFrame = nullptr;
}

TEST(PointMarch, TheLightCacheLightsOnceAndLaterRaysReuseIt) {
  Scene sc(VolumeFlag::kLightCache);
  vstest::TestIlluminator il;
  il.lightBase = Color(2, 3, 4);
  il.recordCalls = true;
  RayMarchContext r = sc.ray(kShading);
  ASSERT_EQ(sc.march(r, il), 1);
  ASSERT_EQ(il.calls.size(), 1u);
  EXPECT_EQ(il.calls[0].rayKindFlags, 0x6);
  EXPECT_FLOAT_EQ(il.calls[0].position.z, 5.2f);  // the unlit points' average
  const float a = 1 - kT;
  EXPECT_NEAR(r.emission.b, 4 * a * 1.0f, 1e-5f);
  // One gathered point (the one the traverse control found nearest) holds the light now.
  int lit = 0;
  for (int i = 0; i < 3; ++i) {
    const int slot = sc.s.pointLightSlots.items[i].slot;
    if (slot < 0) continue;
    ++lit;
    EXPECT_EQ(slot, 0);
    // The cache keeps the light before coverage: 4.0 here, against the 1.3203 in the ray's
    // emission. Later rays can then apply their own opacity to it.
    EXPECT_NEAR(sc.s.pointLightCache.at(slot)->color.b, 4.0f, 1e-5f);
  }
  EXPECT_EQ(lit, 1);
  EXPECT_EQ(sc.s.pointLightSlots.items[3].slot, -1);
  RayMarchContext again = sc.ray(kShading);
  ASSERT_EQ(sc.march(again, il), 1);
  // The call count stays at one while the emission matches, so the second ray took its light from
  // the cache.
  EXPECT_EQ(il.calls.size(), 1u);
  EXPECT_NEAR(again.emission.b, r.emission.b, 1e-6f);
  // A direct-light ray ignores the cache.
  il.rayKindFlags = Illum::kRayDirectLight;
  RayMarchContext direct = sc.ray(kShading);
  ASSERT_EQ(sc.march(direct, il), 1);
  EXPECT_EQ(il.calls.size(), 2u);
}
