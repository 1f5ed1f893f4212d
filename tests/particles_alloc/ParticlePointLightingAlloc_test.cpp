// illuminatePoint when the point light cache cannot have a new block: the colour is still
// answered, and nothing is stored for the point.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include "particles/ParticleShaderCommon.h"
#include "particles/PointTC.h"
#include "volume/Illuminator.h"

using LumoUtils::Color;
using LumoUtils::Vector;

namespace {
class WhiteLight : public VolumeShader::Illuminator {
 public:
  Color& illuminate(Color& out, const Vector&, const Color& colour, VolumeShader::LightSampleArray*,
                    LumoUtils::LightingResult*) override {
    out = colour;
    return out;
  }
};
}  // namespace

TEST(IlluminatePointAlloc, AFailedBlockStoresNothing) {
  VolumeShader volume;
  ParticleShaderCommon common(&volume);
  LCprt unlit;
  for (int i = 0; i < 2; ++i) {
    common.points.appendItem(PointPRT{Vector(float(i), 0, 0), 0.1f});
    common.pointLightSlots.appendItem(unlit);
  }
  WhiteLight il;
  RayMarchContext record{};
  ParticleShaderCommon::PointTC tc(&common, &record, &il, true, true, false, false);
  tc.resetPointMarchResult();
  tc.unlitSum = Vector(1, 0, 0);
  tc.unlitCount = 1;
  tc.nearestUnlit = 1;
  Color c;
  lumostub::failNthAllocation(1);
  common.illuminatePoint(record, il, tc, 0.0f, c);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(c.g, 1.0f);
  EXPECT_EQ(common.pointLightSlots.items[1].slot, -1);
  EXPECT_EQ(common.pointLightCache.blockCount(), 0);
  // The next point gets the first slot of the first block.
  common.illuminatePoint(record, il, tc, 0.0f, c);
  EXPECT_EQ(common.pointLightSlots.items[1].slot, 0);
  EXPECT_EQ(common.pointLightCache.blockCount(), 1);
}
