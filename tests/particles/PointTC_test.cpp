// The point traverse control: the cluster window over points met in any order, each point's
// opacity and the transmittance, the light cache's cached and unlit points, velocity and age
// sums, its flags, and a walk of the point tree that it steers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "particles/PointTC.h"

using LumoUtils::Color;
using LumoUtils::Vector;
using PointTC = ParticleShaderCommon::PointTC;

namespace {

struct Rig {
  vstest::TestVolumeShader volume;
  ParticleShaderCommon common{&volume};
  vstest::TestIlluminator illum;
  RayMarchContext record{};
  SOLUtils::SolKDTree::Ray ray;

  Rig() {
    record.invDirLength = 1.0f;
    ray.set(Vector(0, 0, 0), Vector(0, 0, 1), 0.0f, 100.0f);
  }
  // A point on the z axis at depth z (x, y off the axis), radius r.
  int add(float z, float r = 1.0f, float x = 0.0f, float y = 0.0f) {
    common.points.appendItem(PointPRT{Vector(x, y, z), r});
    return common.points.count - 1;
  }
  PointTC control(bool lightCache = false) {
    PointTC tc(&common, &record, &illum, true, lightCache, false, false);
    tc.setRay(&ray);
    tc.footprint = 1.0f;
    tc.growth = 0.0f;
    tc.resetPointMarchResult();
    return tc;
  }
};

}  // namespace

TEST(PointTC, FlagsFromTheFourSwitches) {
  Rig s;
  struct Case {
    bool a, b, c, d, shade, cache;
  } cases[] = {
      {false, true, false, true, false, false}, {true, false, false, false, true, false},
      {true, true, true, false, false, true},   {true, true, true, true, true, true},
      {true, false, true, true, true, false},
  };
  for (const Case& c : cases) {
    PointTC tc(&s.common, &s.record, &s.illum, c.a, c.b, c.c, c.d);
    EXPECT_EQ(tc.shade != 0, c.shade);
    EXPECT_EQ(tc.useLightCache != 0, c.cache);
    EXPECT_EQ(tc.nearestUnlit, -1);
    EXPECT_EQ(tc.nearestUnlitD2, 1e22f);
    EXPECT_FALSE(tc.skip(3));
  }
}

TEST(PointTC, ResetClearsTheSumsAndTheRecord) {
  Rig s;
  s.record.velocity = Vector(1, 2, 3);
  s.record.emission = LumoUtils::AColor(1, 1, 1, 1);
  s.record.opacity = LumoUtils::AColor(0.2f, 0.2f, 0.2f, 0.2f);
  PointTC tc = s.control();
  EXPECT_EQ(s.record.velocity.y, 0.0f);
  EXPECT_EQ(s.record.emission.r, 0.0f);
  EXPECT_EQ(s.record.emission.a, 0.0f);
  EXPECT_EQ(s.record.opacity.g, 1.0f);
  EXPECT_EQ(s.record.opacity.a, 1.0f);
  EXPECT_EQ(tc.points, 0);
  EXPECT_EQ(tc.cachedCount, 0);
}

// Footprint 1, no growth, direction scale 1: the window holds points within 2 of the nearest.
TEST(PointTC, ClusterWindowOverPointOrders) {
  struct Case {
    const char* what;
    std::vector<float> depths;  // the order the walk meets them in
    int count;
    double minT, maxT;
    float tmax;
  } cases[] = {
      {"in order", {10, 10.5f, 11}, 3, 10, 11, 12},
      {"out of order inside the window", {11, 10, 11.5f}, 3, 10, 11.5, 12},
      {"a nearer point outside the window restarts", {10, 11, 5}, 1, 5, 5, 7},
      {"a restart and then its own cluster", {10, 11, 5, 6.5f, 6}, 3, 5, 6.5, 7},
      {"a farther one is cut by the pulled-in tmax", {10, 13, 12.5f}, 1, 10, 10, 12},
      {"the ends of the segment", {0, 100.5f, 50}, 1, 50, 50, 52},
  };
  for (const Case& c : cases) {
    Rig s;
    for (float z : c.depths) s.add(z);
    PointTC tc = s.control();
    for (int i = 0; i < int(c.depths.size()); ++i) EXPECT_TRUE(tc.reject(i, c.depths[i], 0.0f));
    EXPECT_EQ(tc.points, c.count) << c.what;
    EXPECT_EQ(tc.minT, c.minT) << c.what;
    EXPECT_EQ(tc.maxT, c.maxT) << c.what;
    EXPECT_EQ(tc.tmax, c.tmax) << c.what;
    EXPECT_EQ(s.ray.tmax, c.tmax) << c.what;
    // (1 - 0.5)^count with ptAlpha 0.5 and points larger than the footprint.
    EXPECT_FLOAT_EQ(s.record.opacity.r, std::pow(0.5f, float(c.count))) << c.what;
    EXPECT_FLOAT_EQ(tc.opacitySum, 0.5f * c.count) << c.what;
  }
}

TEST(PointTC, OpacityFromRadiusAndFootprint) {
  Rig s;
  s.common.ptAlpha = 0.8f;
  const float radii[] = {0.5f, 3.0f, 1.0f};
  for (float r : radii) s.add(10.0f, r);
  PointTC tc = s.control();
  tc.growth = 0.1f;  // f(10) = 2
  s.record.invDirLength = 0.5f;
  for (int i = 0; i < 3; ++i) tc.reject(i, 10.0f, 0.0f);
  ASSERT_EQ(tc.points, 3);
  const float m[] = {0.0625f * 0.8f, 0.8f, 0.25f * 0.8f};
  EXPECT_FLOAT_EQ(tc.opacitySum, m[0] + m[1] + m[2]);
  const float T = (1 - m[0]) * (1 - m[1]) * (1 - m[2]);
  EXPECT_FLOAT_EQ(s.record.opacity.r, T);
  EXPECT_FLOAT_EQ(s.record.opacity.a, T);
  // limit = (2 x 1 + 2 x 0.1 x 10) x 0.5 + 10
  EXPECT_FLOAT_EQ(tc.tmax, 12.0f);
}

TEST(PointTC, LightCacheSumsCachedPointsAndFindsTheNearestUnlit) {
  Rig s;
  s.add(10.0f, 1, 0.3f, 0);  // cached
  s.add(10.5f, 1, 0.4f, 0);  // unlit, 0.4 from the axis
  s.add(11.0f, 1, 0, 0.1f);  // unlit, 0.1 from the axis but farther from the midpoint
  s.add(10.4f, 1, 0.2f, 0);  // cached
  s.add(10.6f, 1, 0, 0.3f);  // slot past the pool: unlit
  const LCprt unlit;
  ASSERT_TRUE(s.common.pointLightSlots.setSize(5, &unlit));
  int64_t slot0 = -1, slot3 = -1;
  s.common.pointLightCache.alloc(1, &slot0)->color = Color(0.25f, 0.5f, 1.0f);
  s.common.pointLightCache.alloc(1, &slot3)->color = Color(1.0f, 0.0f, 0.5f);
  s.common.pointLightSlots.items[0].slot = int32_t(slot0);
  s.common.pointLightSlots.items[3].slot = int32_t(slot3);
  s.common.pointLightSlots.items[4].slot = 5000;
  PointTC tc = s.control(true);
  ASSERT_TRUE(tc.useLightCache);
  for (int i = 0; i < 5; ++i) tc.reject(i, s.common.points.items[i].position.z, 0.0f);
  EXPECT_EQ(tc.points, 5);
  EXPECT_EQ(tc.cachedCount, 2);
  EXPECT_FLOAT_EQ(tc.cachedSum.r, 1.25f);
  EXPECT_FLOAT_EQ(tc.cachedSum.b, 1.5f);
  EXPECT_EQ(tc.unlitCount, 3);
  EXPECT_NEAR(tc.unlitSum.x, 0.4f, 1e-6);
  EXPECT_NEAR(tc.unlitSum.y, 0.4f, 1e-6);
  EXPECT_NEAR(tc.unlitSum.z, 32.1f, 1e-5);
  // Midpoints when each unlit point arrives: 10.25 (point 1, d2 0.0625 + 0.16), 10.5
  // (point 2, 0.25 + 0.01), 10.5 (point 4, 0.01 + 0.09: the nearest).
  EXPECT_EQ(tc.nearestUnlit, 4);
  EXPECT_NEAR(tc.nearestUnlitD2, 0.1f, 1e-5);

  // Without the cache every position goes to the sum, none is counted.
  Rig n;
  n.add(10.0f, 1, 0.5f, 0);
  n.add(10.5f, 1, 0, 0.5f);
  PointTC plain = n.control(false);
  plain.reject(0, 10.0f, 0);
  plain.reject(1, 10.5f, 0);
  EXPECT_EQ(plain.unlitCount, 0);
  EXPECT_EQ(plain.nearestUnlit, -1);
  EXPECT_FLOAT_EQ(plain.unlitSum.x, 0.5f);
  EXPECT_FLOAT_EQ(plain.unlitSum.z, 20.5f);
}

TEST(PointTC, VelocityAndAgeSumsWeightedByOpacity) {
  Rig s;
  s.common.ptAlpha = 0.5f;
  s.add(10.0f, 1);
  s.add(10.5f, 0.5f);  // m = 0.25 x 0.5
  s.common.velocities.appendItem(Vector(2, 0, 0));
  s.common.velocities.appendItem(Vector(0, 4, 0));
  s.common.ages.appendItem(3.0f);  // the second point has no age
  s.illum.elementFlags = 0x400 | 0x4000;
  PointTC tc = s.control();
  tc.reject(0, 10.0f, 0);
  tc.reject(1, 10.5f, 0);
  EXPECT_FLOAT_EQ(s.record.velocity.x, 1.0f);
  EXPECT_FLOAT_EQ(s.record.velocity.y, 0.5f);
  EXPECT_NE(s.record.flags & RayMarchContext::kVelocity, 0u);
  EXPECT_FLOAT_EQ(tc.opacityAgeSum, 1.5f);

  // Without the outputs nothing is summed.
  Rig n;
  n.add(10.0f, 1);
  n.common.velocities.appendItem(Vector(2, 0, 0));
  n.common.ages.appendItem(3.0f);
  PointTC off = n.control();
  off.reject(0, 10.0f, 0);
  EXPECT_EQ(n.record.velocity.x, 0.0f);
  EXPECT_EQ(n.record.flags & RayMarchContext::kVelocity, 0u);
  EXPECT_EQ(off.opacityAgeSum, 0.0f);
}

TEST(PointTC, SteersAConeWalkOfThePointTree) {
  Rig s;
  // A row of points along z, one every 0.5, plus points off to the side.
  for (int i = 0; i < 200; ++i) s.add(1.0f + 0.5f * i, 0.5f);
  for (int i = 0; i < 200; ++i) s.add(1.0f + 0.5f * i, 0.5f, 5.0f, 0);
  ASSERT_TRUE(s.common.pointTree.build(s.common.points.count, false, false, true));
  SOLUtils::SolKDTree::Ray ray;
  ray.set(Vector(0, 0, -2), Vector(0, 0, 1), 0.0f, 1000.0f, 0.6f, 0.0f);
  PointTC tc(&s.common, &s.record, &s.illum, true, false, false, false);
  tc.setRay(&ray);
  tc.footprint = 0.6f;
  tc.growth = 0.0f;
  tc.resetPointMarchResult();
  tc.maxT = 1e22;
  tc.minT = 0.0;
  EXPECT_EQ(s.common.pointTree.root.findFirstInCone(&s.common.pointTree, ray, &tc), -1);
  // The nearest point lies at t = 3; the window reaches 3 + 2 x 0.6: points at 3 to 4.0.
  EXPECT_EQ(tc.minT, 3.0);
  EXPECT_EQ(tc.maxT, 4.0);
  EXPECT_EQ(tc.points, 3);
  EXPECT_FLOAT_EQ(ray.tmax, 4.2f);
}
