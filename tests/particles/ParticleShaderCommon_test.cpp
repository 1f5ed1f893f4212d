// The particle shader's records and lifetime: the render-data bodies per mode, the light-cache
// pool's slots, sphere copies and resizes, and what construction and destruction allocate.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <cstring>
#include <memory>
#include <vector>

#include "particles/ParticleShaderCommon.h"

using LumoUtils::Vector;

namespace {

// Position and samples follow from the arguments: y and z are 2 and 3 times x, and sample i has
// red i. A copied or moved record can thus be recognised by its values.
PRT sphere(float x, float r, int samples) {
  PRT s;
  s.position = Vector(x, 2 * x, 3 * x);
  s.radius = r;
  for (int i = 0; i < samples; ++i)
    s.lightSamples.appendItem(VolumeShader::LightSample{{float(i), 0, 0}, {0, 0, 1}});
  return s;
}

// Two spheres, one point and three velocities: the counts all differ, so reading from the wrong
// array shows in the count alone.
struct Filled {
  ParticleShaderCommon shader{nullptr};
  Filled() {
    shader.spheres.appendItem(sphere(1, 0.5f, 0));
    shader.spheres.appendItem(sphere(2, 0.25f, 0));
    shader.points.appendItem(PointPRT{Vector(7, 8, 9), 0.125f});
    for (int i = 0; i < 3; ++i) shader.velocities.appendItem(Vector(float(i), -1, 4));
  }
};

}  // namespace

TEST(ParticleShaderCommon, ConstructionGivesTheDocumentedStartingValues) {
  ParticleShaderCommon s(nullptr);
  EXPECT_EQ(s.marchSteps[0], 0xFFFFFFFFu);
  EXPECT_EQ(s.marchCycles[1], 0xFFFFFFFFu);
  EXPECT_EQ(s.mode, 3);
  EXPECT_FLOAT_EQ(s.ri, 2.0f);
  // The bounding box starts inside out, with its minimum above its maximum, so the first point
  // added sets both.
  EXPECT_FLOAT_EQ(s.bboxMin[0], 1e20f);
  EXPECT_FLOAT_EQ(s.bboxMax[2], -1e20f);
  EXPECT_EQ(s.cntmulIncNbrs, 6);
  EXPECT_FALSE(s.fogGrid.isPresent());
  // The second row's diagonal entry is 1 and its first entry 0, as in an identity matrix.
  EXPECT_FLOAT_EQ(s.fogTransforms.transforms[9].m[1][1], 1.0f);
  EXPECT_FLOAT_EQ(s.fogTransforms.transforms[9].m[1][0], 0.0f);
  // The records are raw bytes, so their fields are copied out with memcpy at their offsets instead
  // of being read through a typed pointer.
  for (const auto& r : s.threadShadeRecords) {
    int32_t lead;
    void* ptr;
    std::memcpy(&lead, r.bytes, sizeof lead);
    std::memcpy(&ptr, r.bytes + offsetof(RayMarchContext, shader), sizeof ptr);
    ASSERT_EQ(lead, 0);
    ASSERT_EQ(ptr, nullptr);
  }
}

TEST(ParticleShaderCommon, RenderDataBodiesPerMode) {
  Filled f;
  ParticleShaderCommon& s = f.shader;
  // Modes 0 to 2 use the spheres, mode 3 the points, and mode 4 has neither. Velocities are
  // offered in all five.
  for (int mode = 0; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    s.mode = mode;
    const bool spheres = mode <= 2;
    const bool points = mode == 3;
    EXPECT_EQ(s.getRendParticleCount(), spheres ? 2 : points ? 1 : 0);
    EXPECT_EQ(s.hasRendChannel("positions"), spheres || points);
    EXPECT_EQ(s.hasRendChannel("radii"), spheres || points);
    EXPECT_TRUE(s.hasRendChannel("velocities"));
    // Channel names must match exactly: a capital letter or a trailing space is refused.
    EXPECT_FALSE(s.hasRendChannel("Positions"));
    EXPECT_FALSE(s.hasRendChannel("radii "));
    // The buffer is longer than any channel here and prefilled with -7, so the first value after
    // the expected ones shows whether too much was written.
    std::vector<float> out(16, -7.0f);
    EXPECT_EQ(s.getRendChannel("positions", out.data()), spheres || points);
    if (spheres) {
      EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 7),
                (std::vector<float>{1, 2, 3, 2, 4, 6, -7}));
    }
    if (points) {
      EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{7, 8, 9, -7}));
    }
    if (!spheres && !points) {
      EXPECT_FLOAT_EQ(out[0], -7.0f);
    }
    std::fill(out.begin(), out.end(), -7.0f);
    EXPECT_EQ(s.getRendChannel("radii", out.data()), spheres || points);
    if (spheres) {
      EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), (std::vector<float>{0.5f, 0.25f, -7}));
    }
    if (points) {
      EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 2), (std::vector<float>{0.125f, -7}));
    }
    std::fill(out.begin(), out.end(), -7.0f);
    EXPECT_TRUE(s.getRendChannel("velocities", out.data()));
    // All three velocities are written whatever the mode, nine floats even in mode 3, where the
    // particle count is 1. A buffer sized by the particle count would be too small here.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 10),
              (std::vector<float>{0, -1, 4, 1, -1, 4, 2, -1, 4, -7}));
    std::fill(out.begin(), out.end(), -7.0f);
    // A refused name returns false and must leave the buffer untouched.
    EXPECT_FALSE(s.getRendChannel("velocity", out.data()));
    EXPECT_FALSE(s.getRendChannel("positions\n", out.data()));
    EXPECT_FLOAT_EQ(out[0], -7.0f);
  }
}

TEST(ParticleShaderCommon, PointLightCacheSlotsAddressBlocksOf1024) {
  ParticleShaderCommon s(nullptr);
  EXPECT_EQ(s.pointLightCache.at(-1), nullptr);
  EXPECT_EQ(s.pointLightCache.at(0), nullptr);
  std::vector<LCpoint*> stored;
  // One more than a block holds: slots 0 to 1023 fill the first block and slot 1024 opens the
  // second.
  for (int i = 0; i < 1025; ++i) {
    int64_t slot = -1;
    LCpoint* p = s.pointLightCache.alloc(1, &slot);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(slot, i);
    p->position = Vector(float(i), 0, 0);
    stored.push_back(p);
  }
  EXPECT_EQ(s.pointLightCache.blockCount(), 2);
  EXPECT_EQ(s.pointLightCache.at(-1), nullptr);
  EXPECT_EQ(s.pointLightCache.at(1024), stored[1024]);
  EXPECT_FLOAT_EQ(s.pointLightCache.at(1024)->position.x, 1024.0f);
  // Adding the second block must not move the first, since callers keep the pointers they were
  // given.
  EXPECT_EQ(s.pointLightCache.at(1023), stored[1023]);
  EXPECT_EQ(s.pointLightCache.at(1025), nullptr);  // not handed out yet
  s.pointLightCache.clear();
  EXPECT_EQ(s.pointLightCache.at(0), nullptr);
  // Clearing restarts the numbering at 0, so slot numbers kept from before no longer refer to
  // their old entries.
  int64_t slot = -1;
  ASSERT_NE(s.pointLightCache.alloc(1, &slot), nullptr);
  EXPECT_EQ(slot, 0);
}

TEST(ParticleShaderCommon, SphereCopiesAndResizesOwnTheirSamples) {
  PRT a = sphere(1, 2, 3);
  a.state.store(2);
  a.lock.store(1);
  // The copy takes over the state and lock values as they are, but gets its own sample storage.
  // Sharing that storage would free it twice.
  PRT b(a);
  EXPECT_EQ(b.state.load(), 2);
  EXPECT_EQ(b.lock.load(), 1);
  ASSERT_EQ(b.lightSamples.count, 3);
  EXPECT_NE(b.lightSamples.items, a.lightSamples.items);
  EXPECT_FLOAT_EQ(b.lightSamples.items[2].colour.r, 2.0f);
  EXPECT_EQ(b.lightSamples.growDiv, PRT::kSampleGrowth);

  // The baseline is taken while a and b still hold their samples, so later counts measure the
  // array alone.
  const int64_t base = lumostub::liveBlocks();
  {
    SOLUtils::SolArray<PRT, int> spheres;
    ASSERT_TRUE(spheres.setSize(2));
    EXPECT_EQ(spheres.items[1].state.load(), 0);
    EXPECT_EQ(spheres.items[1].lock.load(), 0);
    EXPECT_EQ(spheres.items[1].lightSamples.count, 0);
    // The given record fills the added slots, each with its own copy of the samples. Slot 3 must
    // therefore not point into a.
    ASSERT_TRUE(spheres.setSize(4, &a));
    EXPECT_EQ(spheres.items[3].lightSamples.count, 3);
    EXPECT_NE(spheres.items[3].lightSamples.items, a.lightSamples.items);
    ASSERT_TRUE(spheres.setSize(1));  // the removed records' samples are freed
    EXPECT_EQ(lumostub::liveBlocks(), base + 1);  // the array's own storage
  }
  EXPECT_EQ(lumostub::liveBlocks(), base);
}

TEST(ParticleShaderCommon, DestructionAndClearingFreeEverything) {
  const int64_t base = lumostub::liveBlocks();
  { ParticleShaderCommon unused(nullptr); }
  EXPECT_EQ(lumostub::liveBlocks(), base);

  auto s = std::make_unique<ParticleShaderCommon>(nullptr);
  // A second baseline: clearing is measured against a living, empty shader, destruction against
  // the state before it existed.
  const int64_t empty = lumostub::liveBlocks();  // what the job-set base holds
  s->spheres.appendItem(sphere(1, 1, 5));
  s->points.appendItem(PointPRT{Vector(0, 0, 0), 1});
  s->velocities.appendItem(Vector(1, 0, 0));
  s->pointLightCache.alloc(1);
  s->pointLightSlots.appendItem(LCprt{});
  s->bboxMin[1] = 3;
  // Clearing must free the samples inside the spheres as well as the arrays and the pool block,
  // and turn the bounding box back to its inverted start.
  s->clearFrame();
  EXPECT_EQ(lumostub::liveBlocks(), empty);
  EXPECT_EQ(s->getRendParticleCount(), 0);
  EXPECT_FLOAT_EQ(s->bboxMin[1], 1e20f);
  // Filled again so that the destructor, and not clearFrame, has storage to free.
  s->multSizes.appendItem(1.0f);
  s->spheres.appendItem(sphere(1, 1, 5));
  s.reset();
  EXPECT_EQ(lumostub::liveBlocks(), base);
}
