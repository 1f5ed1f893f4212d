// Setting up a ray march context: the copied ray, direction length and world scale, the
// march results kept or cleared, and the leading part the particle shader saves.
#include "volume/RayMarchContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "volume/VolumeShader.h"

namespace {

// Checks how a ray march context is set up from a ray and a shader, and which members lie in its
// leading saved part. rayAlong supplies rays with a fixed origin, t, tEnd and step, so just the
// direction varies between cases. The tests call init with its last argument true to have the
// march results zeroed and false to have them kept, and the layout test compares member offsets
// with the saved size.
GridRay rayAlong(float x, float y, float z) {
  GridRay r;
  r.setRay(LumoUtils::Vector(1, 2, 3), LumoUtils::Vector(x, y, z));
  r.t = 0.5f;
  r.tEnd = 7.0f;
  r.step = 0.25f;
  return r;
}

}  // namespace

TEST(RayMarchContext, InitTakesTheRayAndItsLengths) {
  VolumeShader s;
  s.renderParams.gridUnitWorldSize[0] = 2;
  s.renderParams.gridUnitWorldSize[1] = 2;
  s.renderParams.gridUnitWorldSize[2] = 2;
  RayMarchContext c;
  // Filling the object with a nonzero pattern first means the zeros expected below must be written
  // by init.
  std::memset(static_cast<void*>(&c), 0x7F, sizeof c);
  c.init(rayAlong(3, 0, 4), &s, true);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(c.shader, &s);
  // The direction (3, 0, 4) has length sqrt(9 + 0 + 16) = 5, hence the inverse 0.2.
  EXPECT_FLOAT_EQ(c.dirLength, 5.0f);
  EXPECT_FLOAT_EQ(c.invDirLength, 0.2f);
  EXPECT_FLOAT_EQ(c.worldScale, 2.0f);
  EXPECT_EQ(c.origin.y, 2.0f);
  EXPECT_EQ(c.direction.z, 4.0f);
  EXPECT_FLOAT_EQ(c.invDirection.x, 1.0f / 3.0f);
  EXPECT_EQ(c.invDirection.y, 1e18f) << "a zero component is clamped";
  EXPECT_EQ(c.dirSigns, 0);
  EXPECT_EQ(c.t, 0.5f);
  EXPECT_EQ(c.tEnd, 7.0f);
  EXPECT_EQ(c.step, 0.25f);
  EXPECT_EQ(c.threshold, 0.0f);
  EXPECT_EQ(c.transmittance.g, 0.0f);
  EXPECT_EQ(c.samplePos.z, 0.0f);
  // One sum covers four fields: any of them still holding the 0x7F pattern would make it huge.
  EXPECT_EQ(c.stepLength + c.fireOpacityUsed + c.invOpacity + c.time, 0.0f);

  // A ray along -Y in a grid of non-uniform units.
  s.renderParams.gridUnitWorldSize[1] = 0.5f;
  // Only Y moves, so of the units (2, 0.5, 2) just the 0.5 reaches the world scale, and the
  // negative Y component gives sign value 2.
  c.init(rayAlong(0, -2, 0), &s, true);
  EXPECT_EQ(c.dirSigns, 2);
  EXPECT_FLOAT_EQ(c.worldScale, 0.5f);
}

TEST(RayMarchContext, InitWithoutClearKeepsTheMarchResults) {
  VolumeShader s;
  RayMarchContext c;
  c.init(rayAlong(1, 1, 0), &s, true);
  c.flags = 3;
  c.threshold = 0.4f;
  c.transmittance = LumoUtils::Color(0.1f, 0.2f, 0.3f);
  c.samplePos = LumoUtils::Vector(4, 5, 6);
  c.stepLength = 0.7f;
  c.fireOpacityUsed = 1.0f;
  c.invOpacity = 2.0f;
  c.time = 0.9f;
  c.init(rayAlong(0, 0, 2), &s, false);
  // The flags are reset even when the march results are kept.
  EXPECT_EQ(c.flags, 0u);
  EXPECT_FLOAT_EQ(c.dirLength, 2.0f);
  EXPECT_EQ(c.threshold, 0.4f);
  EXPECT_EQ(c.transmittance.b, 0.3f);
  EXPECT_EQ(c.samplePos.y, 5.0f);
  EXPECT_EQ(c.stepLength, 0.7f);
  EXPECT_EQ(c.fireOpacityUsed, 1.0f);
  EXPECT_EQ(c.invOpacity, 2.0f);
  EXPECT_EQ(c.time, 0.9f);
}

TEST(RayMarchContext, ZeroDirectionStaysFinite) {
  VolumeShader s;
  RayMarchContext c;
  c.init(rayAlong(0, 0, 0), &s, true);
  EXPECT_EQ(c.dirLength, 0.0f);
  // A plain 1 / 0 would be infinite, so a zero length needs its own handling in init.
  EXPECT_TRUE(std::isfinite(c.invDirLength));
  EXPECT_EQ(c.worldScale, 0.0f);
}

TEST(RayMarchContext, LeadingPartHoldsEveryMarchField) {
  const size_t saved = kRayMarchContextSavedSize;
  EXPECT_EQ(offsetof(RayMarchContext, flags), 0u);
  const size_t inside[] = {
      offsetof(RayMarchContext, invDirLength), offsetof(RayMarchContext, emission),
      offsetof(RayMarchContext, opacity),      offsetof(RayMarchContext, t),
      offsetof(RayMarchContext, tEnd),         offsetof(RayMarchContext, threshold),
      offsetof(RayMarchContext, samplePos),    offsetof(RayMarchContext, velocity),
      offsetof(RayMarchContext, rayWeight),    offsetof(RayMarchContext, insideSphere),
      offsetof(RayMarchContext, previousSphere), offsetof(RayMarchContext, worldScale),
  };
  // This compares where each member starts, not where it ends.
  for (size_t at : inside) EXPECT_LT(at, saved);
  EXPECT_GE(offsetof(RayMarchContext, restartCount), saved);
  EXPECT_GE(offsetof(RayMarchContext, normal), saved);
  // The ray part is one record, as init copies it.
  EXPECT_EQ(offsetof(RayMarchContext, step) + sizeof(float) - offsetof(RayMarchContext, origin),
            sizeof(GridRay));
}
