// Particle lighting: the point footprint, the light of a gathered cluster with the per-point
// light cache, a sphere's light through its per-sphere cache, the dielectric reflectance and
// the reflected colour.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HashBytes.h"
#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "particles/ParticleRandom.h"
#include "particles/PointTC.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;
using PointTC = ParticleShaderCommon::PointTC;
using Illum = VolumeShader::Illuminator;

namespace {

// Checks the lighting steps of ParticleShaderCommon one at a time against a scripted illuminator
// that records its calls. Each case builds a fresh rig, fills in the camera, points or spheres it
// needs, calls one method and compares the returned colour, the recorded calls and what was left
// in the caches. The point tests go from unlit sums to a lit position and a cache slot, the sphere
// tests through the state and light held in each sphere. The reflection tests extend the rig with
// a fixed hit and read the result from the ray record's emission.
struct Rig {
  vstest::TestVolumeShader volume;
  ParticleShaderCommon common{&volume};
  vstest::TestIlluminator illum;
  RayMarchContext record{};

  Rig() {
    // A scale of 1 leaves the cosine given to fresnelDielectric as it is; the test of that scale
    // sets its own.
    record.invDirLength = 1.0f;
    illum.recordCalls = true;
  }
  // Point i lies at (i, 0.5 i, 2), so its y tells it from a lit average. Points and slots grow
  // together because one index serves both lists; a new slot holds -1, nothing cached.
  void addPoints(int n) {
    LCprt unlit;
    for (int i = 0; i < n; ++i) {
      common.points.appendItem(PointPRT{Vector(float(i), 0.5f * float(i), 2.0f), 0.1f});
      common.pointLightSlots.appendItem(unlit);
    }
  }
  // Returns the index of the new sphere, which also determines its illuminator seed.
  int addSphere(const Vector& p) {
    PRT s;
    s.position = p;
    s.radius = 1.0f;
    s.squaredRadius = 1.0f;
    common.spheres.appendItem(s);
    return common.spheres.count - 1;
  }
};

// The illuminator seed of a cluster lit at p: hashBytes of its 12 bytes without a start seed,
// then the high halves of two lcg steps.
uint32_t pointSeed(const Vector& p) {
  uint32_t s = 0;
  SOLUtils::hashBytes(&s, &p, 12, 1);
  const uint32_t s1 = s * 1103515245u + 12345u, s2 = s1 * 1103515245u + 12345u;
  // The second step keeps its high half in place and the first step's high half fills the low one:
  // steps 0x12345678 and 0x9ABCDEF0 in that order would give 0x9ABC1234.
  return (s2 & 0xFFFF0000u) | (s1 >> 16);
}

uint32_t sphereSeed(uint32_t i) {
  // The square of the index is hashed, so sphere 2 hashes 4. Unlike the point seed this takes a
  // single lcg step, and the low half comes from the hash itself.
  const uint32_t t = idHash(i * i);
  return ((t * 1103515245u + 12345u) & 0xFFFF0000u) | (t >> 16);
}

void expectColour(const Color& c, float r, float g, float b, const char* what = "") {
  EXPECT_NEAR(c.r, r, 1e-5f) << what;
  EXPECT_NEAR(c.g, g, 1e-5f) << what;
  EXPECT_NEAR(c.b, b, 1e-5f) << what;
}

}  // namespace

// With the camera at the origin v is the ray origin (1, 2, 10), so the squared distance is 1 + 4 +
// 100 = 105 and the footprint 105 x 0.01 + 0.5 = 1.55. That mode's growth has no view cosine in
// it. The last case shows that an indirect ray which also carries kRaySeesVolumesNoGI is not
// reduced.
TEST(PointFootprint, AlongTheViewAxisOrBySquaredDistanceAndReducedForShadows) {
  struct Case {
    bool alongView;
    uint32_t recordFlags;
    int kinds;
    float footprint, growth;
  } cases[] = {
      // c = v . view = 10: 10 x 0.01 + 0.5; growth 2 x 0.01 x (d . view = 0.8).
      {true, RayMarchContext::kShading, 0, 0.6f, 0.016f},
      // c = |v|^2 = 105.
      {false, RayMarchContext::kShading, 0, 1.55f, 0.02f},
      // Shadow rays and secondary bounces: 0.5 x 0.4 x footprint, no growth.
      {true, 0, 0, 0.12f, 0.0f},
      {true, RayMarchContext::kShading, Illum::kRaySecondary, 0.12f, 0.0f},
      {true, RayMarchContext::kShading, Illum::kRayIndirect, 0.12f, 0.0f},
      {false, 0, 0, 0.31f, 0.0f},
      {true, RayMarchContext::kShading, Illum::kRayIndirect | Illum::kRaySeesVolumesNoGI, 0.6f,
       0.016f},
  };
  for (const Case& c : cases) {
    Rig s;
    s.common.footprintAlongView = c.alongView ? 1 : 0;
    s.common.ptSize = 2.0f;
    s.common.ptShadStren = 0.5f;
    s.illum.camera.axes[2] = Vector(0, 0, 1);
    s.illum.camera.position = Vector(0, 0, 0);
    s.illum.camera.pixelSizeFactor = 0.01f;
    s.illum.camera.pixelSizeOffset = 0.5f;
    s.illum.rayKindFlags = c.kinds;
    s.record.origin = RayVector(1, 2, 10);
    s.record.direction = RayVector(0, 0.6f, 0.8f);
    s.record.flags = c.recordFlags;
    // No case expects -1, so an output left unwritten fails, even where the growth should be 0.
    float f = -1, g = -1;
    s.common.computePointFootprint(s.record, s.illum, f, g);
    EXPECT_FLOAT_EQ(f, c.footprint) << c.alongView << " " << c.recordFlags << " " << c.kinds;
    EXPECT_FLOAT_EQ(g, c.growth) << c.alongView << " " << c.recordFlags << " " << c.kinds;
  }
}

TEST(IlluminatePoint, AveragesTheCachedColours) {
  Rig s;
  s.addPoints(2);
  PointTC tc(&s.common, &s.record, &s.illum, true, true, false, false);
  tc.resetPointMarchResult();
  // Two cached colours summing to (1, 2, 3) average to (0.5, 1, 1.5).
  tc.cachedSum = Color(1, 2, 3);
  tc.cachedCount = 2;
  // A nearest unlit point is named although nothing unlit was counted: the cached colours suffice,
  // so no light is computed and the point's slot stays empty.
  tc.nearestUnlit = 1;
  Color c;
  s.common.illuminatePoint(s.record, s.illum, tc, 0.0f, c);
  expectColour(c, 0.5f, 1.0f, 1.5f);
  EXPECT_EQ(s.illum.illuminateCalls.load(), 0);
  EXPECT_EQ(s.common.pointLightSlots.items[1].slot, -1);
}

TEST(IlluminatePoint, LightsTheUnlitAverageWithItsSeedAndCachesTheNearestPoint) {
  // The first call's weight is 1 - subred but at least 0.01, so 0.2 gives 0.8 while 1 and 2 both
  // give 0.01. The answer is divided by that weight again, which is why the expected colour is the
  // plain light. A black answer is tried again with weight 1 only when the first weight was small.
  struct Case {
    float subred;
    bool blackFirst;
    float weight;           // of the first call
    int calls;
    Color expected;
  } cases[] = {
      {0.2f, false, 0.8f, 1, Color(2, 3, 4)},         // (0.8 x L) / 0.8
      {1.0f, true, 0.01f, 2, Color(0.5f, 0.5f, 0.5f)}, // b = 0.01, retried with weight 1
      {2.0f, false, 0.01f, 1, Color(2, 3, 4)},
      {0.5f, true, 0.5f, 1, Color(0, 0, 0)},           // b >= 0.1: no retry
  };
  for (const Case& c : cases) {
    Rig s;
    s.addPoints(3);
    s.illum.lightBase = Color(2, 3, 4);
    // The second entry answers the retry. In the last case it must stay unused, so the black first
    // answer is the result.
    if (c.blackFirst) s.illum.illuminateScript = {Color(0, 0, 0), Color(0.5f, 0.5f, 0.5f)};
    // A bit outside those the lighting adds: the call must carry 0x100 | 0x6 = 0x106, and the
    // illuminator must have plain 0x100 back afterwards.
    s.illum.rayKindFlags = 0x100;
    s.illum.seed = 77;
    PointTC tc(&s.common, &s.record, &s.illum, true, true, false, false);
    tc.resetPointMarchResult();
    // Three positions summing to (3, 6, 9) are lit once, at their average (1, 2, 3).
    tc.unlitSum = Vector(3, 6, 9);
    tc.unlitCount = 3;
    tc.nearestUnlit = 1;
    Color col;
    s.common.illuminatePoint(s.record, s.illum, tc, c.subred, col);
    expectColour(col, c.expected.r, c.expected.g, c.expected.b, "colour");
    ASSERT_EQ(int(s.illum.calls.size()), c.calls);
    const Vector p(1, 2, 3);
    const uint32_t seed = pointSeed(p);
    for (int k = 0; k < c.calls; ++k) {
      const auto& call = s.illum.calls[size_t(k)];
      EXPECT_EQ(call.position.x, 1.0f);
      EXPECT_EQ(call.position.z, 3.0f);
      // The seed comes from the lit position alone, so a retry repeats the first call's seed.
      EXPECT_EQ(call.seed, seed);
      EXPECT_EQ(call.rayKindFlags, 0x106);
      EXPECT_FLOAT_EQ(call.colour.g, k == 0 ? c.weight : 1.0f);
    }
    // The illuminator is shared by further lighting calls, so the seed and flags set for this one
    // must not stay behind.
    EXPECT_EQ(s.illum.seed, 77u);
    EXPECT_EQ(s.illum.rayKindFlags, 0x100);
    // The first entry stored gets slot 0, and it goes to the nearest unlit point, not to the first
    // point in the list.
    ASSERT_EQ(s.common.pointLightSlots.items[1].slot, 0);
    EXPECT_EQ(s.common.pointLightSlots.items[0].slot, -1);
    const LCpoint* e = s.common.pointLightCache.at(0);
    ASSERT_NE(e, nullptr);
    // The entry keeps the position of point 1 itself, (1, 0.5, 2), although the light was computed
    // at the average (1, 2, 3).
    EXPECT_EQ(e->position.x, 1.0f);
    EXPECT_EQ(e->position.y, 0.5f);
    expectColour(e->color, c.expected.r, c.expected.g, c.expected.b, "cached");
  }
}

TEST(IlluminatePoint, PlainSumWithoutUnlitCountAndNoSlotWithoutNearestPoint) {
  Rig s;
  s.addPoints(2);
  PointTC tc(&s.common, &s.record, &s.illum, true, false, false, false);
  tc.resetPointMarchResult();
  // The count stays 0 after the reset, so the sum itself is taken as the position and nothing is
  // divided by zero.
  tc.unlitSum = Vector(4, 5, 6);
  Color c;
  s.common.illuminatePoint(s.record, s.illum, tc, 0.0f, c);
  ASSERT_EQ(s.illum.calls.size(), 1u);
  EXPECT_EQ(s.illum.calls[0].position.y, 5.0f);
  EXPECT_EQ(s.illum.calls[0].seed, pointSeed(Vector(4, 5, 6)));
  // With no nearest point there is nowhere to keep the slot number, so the cache does not even
  // start a block.
  EXPECT_EQ(s.common.pointLightCache.blockCount(), 0);
  EXPECT_EQ(s.common.pointLightSlots.items[0].slot, -1);
  EXPECT_EQ(s.common.pointLightSlots.items[1].slot, -1);
}

TEST(IlluminatePoint, The1025thStoredPointStartsASecondBlock) {
  Rig s;
  s.addPoints(1025);
  PointTC tc(&s.common, &s.record, &s.illum, true, true, false, false);
  // Each pass lights one point and stores it, so point i gets slot i. Slots 0 to 1023 fill the
  // first block.
  for (int i = 0; i < 1025; ++i) {
    tc.resetPointMarchResult();
    tc.unlitSum = Vector(float(i), 0, 0);
    tc.unlitCount = 1;
    tc.nearestUnlit = i;
    Color c;
    s.common.illuminatePoint(s.record, s.illum, tc, 0.0f, c);
  }
  EXPECT_EQ(s.common.pointLightCache.blockCount(), 2);
  EXPECT_EQ(s.common.pointLightSlots.items[1023].slot, 1023);
  // Slot numbers run on across blocks: 1024 is the first entry of the second block and is found by
  // the same at().
  ASSERT_EQ(s.common.pointLightSlots.items[1024].slot, 1024);
  EXPECT_EQ(s.common.pointLightCache.at(1024)->position.x, 1024.0f);
}

TEST(AddCachedLighting, ComputesWeightsStoresByKindAndReuses) {
  Rig s;
  // Two spheres go in first so that the tested one has index 2. Indices 0 and 1 equal their own
  // squares and could not show that the seed hashes i x i.
  s.addSphere(Vector(0, 0, 0));
  s.addSphere(Vector(0, 0, 0));
  const int i = s.addSphere(Vector(1, 2, 3));
  s.illum.lightBase = Color(0.5f, 0.5f, 0.5f);
  s.illum.samplesToAdd = {{Color(1, 1, 1), Vector(0, 0, 1)}};
  s.illum.seed = 5;
  VolumeShader::LightSampleArray samples;
  Color accum(0.1f, 0.1f, 0.1f);
  // h = 0.5: (surface x 0.5 x L) / 0.5 x difmul 2 = surface.
  const Color surface(1.0f, 0.5f, 0.25f);
  // The light computed is (1, 0.5, 0.25); the ray weight 0.5 halves it and it is added to the 0.1
  // already in accum, giving 0.6, 0.35 and 0.225.
  s.common.addCachedLighting(s.illum, i, true, 0.5f, 0.5f, 1, 2.0f, surface, true, &samples,
                             accum);
  expectColour(accum, 0.6f, 0.35f, 0.225f);
  ASSERT_EQ(s.illum.calls.size(), 1u);
  EXPECT_EQ(s.illum.calls[0].seed, sphereSeed(2));
  EXPECT_EQ(s.illum.calls[0].rayKindFlags, 0x6);
  // The illuminator is handed the surface colour times h: 0.5 x 0.5 in green.
  EXPECT_FLOAT_EQ(s.illum.calls[0].colour.g, 0.25f);
  EXPECT_EQ(s.illum.calls[0].position.z, 3.0f);
  EXPECT_EQ(s.illum.seed, 5u);
  EXPECT_EQ(s.illum.rayKindFlags, 0);
  ASSERT_EQ(samples.count, 1);
  // The caller's sample is scaled by the ray weight 0.5, while the copy kept in the sphere below
  // stays at 1. Keeping it unscaled lets a later ray apply a weight of its own.
  EXPECT_FLOAT_EQ(samples.items[0].colour.r, 0.5f);
  const PRT& sphere = s.common.spheres.items[i];
  EXPECT_EQ(sphere.state.load(), 1);
  expectColour(sphere.light, 1.0f, 0.5f, 0.25f);
  ASSERT_EQ(sphere.lightSamples.count, 1);
  EXPECT_FLOAT_EQ(sphere.lightSamples.items[0].colour.r, 1.0f);

  // The same kind reuses the cache.
  accum = Color(0, 0, 0);
  // Only the ray weight differs, now 2, so the stored (1, 0.5, 0.25) comes back doubled without a
  // new call. The sample is appended to the caller's array, not put in place of the earlier one.
  s.common.addCachedLighting(s.illum, i, true, 0.5f, 2.0f, 1, 2.0f, surface, true, &samples,
                             accum);
  expectColour(accum, 2.0f, 1.0f, 0.5f);
  EXPECT_EQ(s.illum.calls.size(), 1u);
  ASSERT_EQ(samples.count, 2);
  EXPECT_FLOAT_EQ(samples.items[1].colour.r, 2.0f);

  // A zero ray weight adds nothing.
  s.illum.rayWeightZero = true;
  accum = Color(0, 0, 0);
  s.common.addCachedLighting(s.illum, i, true, 0.5f, 2.0f, 1, 2.0f, surface, true, &samples,
                             accum);
  expectColour(accum, 0, 0, 0);
  EXPECT_EQ(samples.count, 2);

  // The other kind computes and stores its own light; without the cache nothing is stored.
  s.illum.rayWeightZero = false;
  // This flag makes the ray kind 2, so the light that kind 1 stored may not be reused although the
  // sphere is the same.
  s.illum.rayKindFlags = Illum::kRaySeesVolumesNoGI;
  s.illum.lightBase = Color(2, 2, 2);
  s.common.addCachedLighting(s.illum, i, true, 0.0f, 1.0f, 0, 2.0f, surface, false, &samples,
                             accum);
  EXPECT_EQ(s.illum.calls.size(), 2u);
  // A sphere holds one kind at a time: the new light (2, 1, 0.5) replaces that of kind 1, together
  // with the state.
  EXPECT_EQ(sphere.state.load(), 2);
  expectColour(sphere.light, 2.0f, 1.0f, 0.5f);
  // With the cache off the samples may be null, since none are asked for.
  s.common.addCachedLighting(s.illum, 0, false, 0.5f, 1.0f, 1, 2.0f, surface, false, nullptr,
                             accum);
  ASSERT_EQ(s.illum.calls.size(), 3u);
  // The cached call started from flags 0 and carried 0x6; without the cache the bit 0x4 is not
  // set.
  EXPECT_EQ(s.illum.calls[2].rayKindFlags, 0x82);
  EXPECT_FLOAT_EQ(s.illum.calls[2].colour.r, 1.0f);  // h = 1, no difmul
  EXPECT_EQ(s.illum.calls[2].seed, sphereSeed(0));
  // Sphere 0 was lit but keeps state 0, so a later cached ray would still compute its light.
  EXPECT_EQ(s.common.spheres.items[0].state.load(), 0);
  expectColour(accum, 2.0f + 2.0f, 1.0f + 1.0f, 0.5f + 0.5f);
}

TEST(AddCachedLighting, ABlackAnswerIsRetriedOffTheCentreUnweighted) {
  Rig s;
  const int i = s.addSphere(Vector(1, 2, 3));
  // The first answer is black and the second grey, which forces exactly one retry.
  s.illum.illuminateScript = {Color(0, 0, 0), Color(0.5f, 0.5f, 0.5f)};
  s.illum.samplesToAdd = {{Color(1, 1, 1), Vector(0, 0, 1)}};
  VolumeShader::LightSampleArray samples;
  Color accum(0, 0, 0);
  s.common.addCachedLighting(s.illum, i, true, 0.5f, 1.0f, 1, 2.0f, Color(1, 1, 1), true,
                             &samples, accum);
  ASSERT_EQ(s.illum.calls.size(), 2u);
  // The retry moves the position by 0.001 along the axes, here from 1 to 1.001, and lights with
  // the full surface colour in place of half of it.
  EXPECT_FLOAT_EQ(s.illum.calls[1].position.x, 1.001f);
  EXPECT_FLOAT_EQ(s.illum.calls[1].position.z, 3.001f);
  EXPECT_FLOAT_EQ(s.illum.calls[1].colour.r, 1.0f);
  EXPECT_EQ(s.illum.calls[1].seed, s.illum.calls[0].seed);
  expectColour(accum, 0.5f, 0.5f, 0.5f);          // no difmul on the retry
  EXPECT_EQ(samples.count, 1);                     // the first answer's samples dropped
  // The sphere too keeps just the retry's sample; both answers together would have left two.
  EXPECT_EQ(s.common.spheres.items[i].lightSamples.count, 1);
}

TEST(FresnelDielectric, ReflectanceAndTotalInternalReflection) {
  Rig s;
  uint8_t out = 9;
  float R = -1, cosT = -1, sin2T = -1;
  // Cosine 0.5 and index 2 give sin2T = (1 - 0.25) / 4 = 0.1875 and cosT = sqrt(0.8125), about
  // 0.9014.
  s.common.fresnelDielectric(s.record, 0.5f, 2.0f, 3, out, R, cosT, sin2T);
  // The closed form from the cosine and the index.
  const double a = 0.5, n = 2.0, st = (1 - a * a) / (n * n), ct = std::sqrt(1 - st);
  // The two polarised reflectances, about -0.052 and -0.566, are squared and averaged to 0.1614.
  const double rp = (ct - a * n) / (a * n + ct), rs = (a - ct * n) / (ct * n + a);
  const double expect = (rp * rp + rs * rs) / 2;
  EXPECT_FLOAT_EQ(sin2T, 0.1875f);
  EXPECT_NEAR(cosT, 0.9014, 1e-4);
  EXPECT_NEAR(R, 0.1614, 1e-4);
  EXPECT_NEAR(R, expect, 1e-6);
  // The value passed in is handed on when the ray can refract. The reflectance becomes the
  // record's opacity and the ray is not marked done.
  EXPECT_EQ(out, 3);
  EXPECT_FLOAT_EQ(s.record.opacity.g, R);
  EXPECT_FLOAT_EQ(s.record.opacity.a, R);
  EXPECT_EQ(s.record.flags & RayMarchContext::kDone, 0u);

  // The direction scale enters the cosine; clamped to 1 it is normal incidence.
  s.record.invDirLength = 4.0f;
  // The sign of the cosine is dropped: 0.5 x 4 = 2 is clamped to 1. At index 1.5 that reflects
  // (0.5 / 2.5) squared = 0.04.
  s.common.fresnelDielectric(s.record, -0.5f, 1.5f, 1, out, R, cosT, sin2T);
  EXPECT_FLOAT_EQ(sin2T, 0.0f);
  EXPECT_NEAR(R, 0.04, 1e-6);

  s.record.invDirLength = 1.0f;
  out = 7;
  // At a grazing ray and index 0.5, sin2T is 1 / 0.25 = 4. Above 1 there is no refracted ray, so
  // all is reflected, cosT is 0, out keeps its 7 and the ray is marked done with full opacity.
  s.common.fresnelDielectric(s.record, 0.0f, 0.5f, 1, out, R, cosT, sin2T);
  EXPECT_FLOAT_EQ(sin2T, 4.0f);
  EXPECT_EQ(R, 1.0f);
  EXPECT_EQ(cosT, 0.0f);
  EXPECT_EQ(out, 7);
  EXPECT_NE(s.record.flags & RayMarchContext::kDone, 0u);
  EXPECT_EQ(s.record.opacity.r, 1.0f);
  EXPECT_EQ(s.record.opacity.a, 1.0f);
}

namespace {

// Adds a fixed hit to the base rig: d falls on a surface facing up, with d . n = -0.8, and so
// reflects to (0.6, 0.8, 0). The channels of accum differ, so a test can tell which one reached
// the emission.
struct ReflectRig : Rig {
  const Vector d{0.6f, -0.8f, 0.0f}, n{0.0f, 1.0f, 0.0f}, hit{1, 2, 3};
  const Color accum{0.2f, 0.4f, 0.8f};
  VolumeShader::LightSampleArray samples;
  ReflectRig() {
    common.bounces = 2;
    common.minw = 0.01f;
    common.hlwidth = 0.5f;
    common.hlmult = 2.0f;
    // Matches the reflectance 0.25 that the tests pass, as fresnelDielectric would have left it in
    // the record.
    record.opacity = AColor(0.25f);
    // By default the illuminator reports that it traced the reflected ray; one test turns this
    // off.
    illum.secondaryAnswer = true;
  }
  // Runs one reflection and returns the ray weight left for what lies behind the surface, since
  // traceReflection changes it in place.
  float trace(float w, float R, int caustics = 0, int depth = 0, int exit = 0,
              bool highlights = false) {
    float weight = w;
    common.traceReflection(&volume, record, illum, d, -0.8f, hit, n, caustics, depth, true,
                           false, exit, accum, highlights, &samples, R, 0.9f, 0.2f, weight);
    return weight;
  }
};

}  // namespace

TEST(TraceReflection, WeightsTheTracedRayAndPassesItsArguments) {
  ReflectRig s;
  // The illuminator's answer switches the environment off, so the emission holds the traced colour
  // alone.
  s.illum.secondaryAddEnvironment = 0;
  s.illum.secondaryColour1 = Color(0.5f, 0.5f, 0.5f);
  const float w = s.trace(1.0f, 0.25f);
  const auto& c = s.illum.lastSecondary;
  EXPECT_FLOAT_EQ(c.weight, 0.25f);  // E = 1, w' = R
  EXPECT_FLOAT_EQ(c.reflected.x, 0.6f);
  EXPECT_FLOAT_EQ(c.reflected.y, 0.8f);
  EXPECT_EQ(c.rayFlags, 0x20);
  EXPECT_EQ(c.roughness, 0.0f);
  EXPECT_EQ(c.bounces, 2);
  EXPECT_EQ(c.record, &s.record);
  EXPECT_TRUE(c.through);
  EXPECT_FLOAT_EQ(c.reflectance, 0.25f);
  EXPECT_FLOAT_EQ(c.cosT, 0.9f);
  EXPECT_FLOAT_EQ(c.sin2T, 0.2f);
  // The environment flag reaches the illuminator as 1 and the second colour flag as 0; its answer
  // may change either.
  EXPECT_EQ(c.addEnvironment, 1);
  EXPECT_EQ(c.secondColour, 0);
  EXPECT_FLOAT_EQ(s.record.emission.r, 0.5f);
  EXPECT_FLOAT_EQ(w, 0.75f);  // w x (1 - opacity.g)

  // w = 0.5: E = w / (1 - (1 - w) R), w' = E R w; the rest of accum added.
  ReflectRig h;
  h.illum.secondaryAddEnvironment = 0;
  h.illum.secondaryColour1 = Color(0.5f, 0.5f, 0.5f);
  h.illum.secondarySecondColour = 1;
  h.illum.secondaryColour2 = Color(0.1f, 0.2f, 0.3f);
  // E is 0.5 / 0.875, about 0.571, so the reflected ray carries about 0.071.
  h.trace(0.5f, 0.25f);
  const float E = 0.5f / (1.0f - 0.5f * 0.25f);
  EXPECT_FLOAT_EQ(h.illum.lastSecondary.weight, E * 0.25f * 0.5f);
  // Both traced colours are divided by w = 0.5, and the share 1 - E of the reflectance takes accum
  // instead. Red is 1 + 0.0214 + 0.2, about 1.221.
  EXPECT_NEAR(h.record.emission.r, 0.5f / 0.5f + (1 - E) * 0.25f * 0.2f + 0.1f / 0.5f, 1e-6);
  EXPECT_NEAR(h.record.emission.b, 0.5f / 0.5f + (1 - E) * 0.25f * 0.8f + 0.3f / 0.5f, 1e-6);
}

TEST(TraceReflection, HighlightsFromTheLightSamples) {
  ReflectRig s;
  s.illum.secondaryAddEnvironment = 0;
  // Along the reflected direction (not unit), and away from it.
  s.samples.appendItem({Color(1, 2, 3), Vector(1.8f, 2.4f, 0.0f)});
  // This sample points opposite to the reflected ray and must add nothing, or its 5s would show in
  // the sums. The first is three times the reflected direction and must count as if it had unit
  // length.
  s.samples.appendItem({Color(5, 5, 5), Vector(-0.6f, -0.8f, 0.0f)});
  s.trace(1.0f, 0.25f, 0, 0, 0, true);
  // w' hlmult / hlwidth^2 / G = 0.25 x 2 / 0.25 / 2.
  EXPECT_NEAR(s.record.emission.r, 1.0f, 1e-5);
  // The factor worked out above is 1, so the sample's own colour appears unchanged.
  EXPECT_NEAR(s.record.emission.b, 3.0f, 1e-5);
  // Without the flag no highlight.
  ReflectRig off;
  off.illum.secondaryAddEnvironment = 0;
  off.samples.appendItem({Color(1, 2, 3), Vector(0.6f, 0.8f, 0.0f)});
  off.trace(1.0f, 0.25f);
  EXPECT_EQ(off.record.emission.r, 0.0f);
}

TEST(TraceReflection, EnvironmentMapOrAccum) {
  // No map bound: w' x accum.
  ReflectRig s;
  // The environment stays on here, so accum stands in for the missing map: 0.25 x 0.4 = 0.1 in
  // green.
  s.trace(1.0f, 0.25f);
  EXPECT_FLOAT_EQ(s.record.emission.g, 0.25f * 0.4f);
  // Caustics add nothing; nor does an untraced ray that could have gone on.
  ReflectRig c;
  c.trace(1.0f, 0.25f, 1);
  EXPECT_EQ(c.record.emission.g, 0.0f);
  ReflectRig u;
  // The illuminator reports that it did not trace the ray.
  u.illum.secondaryAnswer = false;
  u.trace(1.0f, 0.25f);
  EXPECT_EQ(u.record.emission.g, 0.0f);
  // A map bound: its sample at the hit in the liquid's grid space.
  ReflectRig m;
  // The bit 0x40 turns the map lookup on; without it the texture below would be ignored and accum
  // used.
  m.common.flags = 0x40;
  // The map returns the x of the position it is sampled at, so the emission reveals which space
  // the lookup used.
  m.volume.setTexture(1, vstest::TestVolumeShader::linear(0.0f, Vector(1, 0, 0)));
  vstest::TestVolumeShader liquid;
  LumoUtils::Transform toGrid = VolumeShader::identityTransform();
  toGrid.offs = Vector(10, 0, 0);
  liquid.setTransforms(toGrid, toGrid, VolumeShader::identityTransform());
  m.common.liquidShader = &liquid;
  m.trace(1.0f, 0.25f);
  EXPECT_FLOAT_EQ(m.record.emission.g, 0.25f * 1.0f);  // without a frame: the world hit
  // Setting the frame switches the lookup to grid space, where the hit's x of 1 becomes 1 + 10 =
  // 11.
  m.common.liquidFrame = reinterpret_cast<SolvaneFrameData*>(&liquid);
  m.trace(1.0f, 0.25f);
  // The same record is traced again and shows just the new value, so the emission is replaced and
  // not added to.
  EXPECT_FLOAT_EQ(m.record.emission.g, 0.25f * 11.0f);
  // Leaving the liquid at depth above 0: accum again.
  m.trace(1.0f, 0.25f, 0, 1, 1);
  // The map is still bound and would have given 2.75; accum is taken because the ray leaves the
  // liquid below the first level.
  EXPECT_FLOAT_EQ(m.record.emission.g, 0.25f * 0.4f);
}
