// The demo's fire light: a gathered light filled as the lighting preparation does (radius times
// "radmult", "lightsmult" over radmult²) over the renderer's ground plane against the closed
// form of a spherical light, through its shadow samplers and through its sampler pools; which
// points it lights; the disabled light.
#include <gtest/gtest.h>

#include <cmath>

#include <lumo/LumoContext.h>
#include <lumo/lumalloc.h>
#include <lumostub/Renderer.h>

#include "DemoFireLights.h"
#include "lumo/FireLightsSamplerPool.h"
#include "lumo/FireLightsShadowSampler.h"

namespace {

using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

// Any primitive address stands for the fire's volume; only its identity is compared.
LumoUtils::GenericPrimitive* fakeVolume() { return reinterpret_cast<LumoUtils::GenericPrimitive*>(0x1000); }

// A context that only carries its fields.
struct PointContext : LumoUtils::LumoContext {
  LumoContext* spawn(int, const Color3f&, uint64_t, const Vector&, int) override { return nullptr; }
  LumoContext* spawnAt(int, const Vector&, const Color3f&) override { return nullptr; }
  void release() override {}
  void setSurface(const LumoUtils::SurfaceRecord&, int) override {}
  void computeLighting(LumoUtils::BRDFSampler&, int) override {}
  float getSample(int) const override { return 0.5f; }
};

// The three colour channels differ, so a swapped or dropped channel shows in the pixels. The light
// sits at height 2 on the z axis, straight below the test camera.
SOLUtils::SolArray<FireLightProps> oneLight(float radius) {
  SOLUtils::SolArray<FireLightProps> g;
  g.appendItem(FireLightProps{{1.0f, 0.5f, 0.25f}, {0.0f, 0.0f, 2.0f}, radius});
  return g;
}

TEST(DemoFireLights, OneGatheredLightOverTheGroundGivesTheClosedFormOfASphericalLight) {
  constexpr int kSize = 16;
  constexpr float kHeight = 2.0f, kGathered = 0.1f, kRadmult = 2.0f, kLightsmult = 3.0f;
  // Each pass builds its own renderer and light, so the lent and returned counts start afresh for
  // both sampling paths.
  for (bool pools : {false, true}) {
    lumostub::Renderer r;
    demo::DemoFireLights fl(fakeVolume(), false);
    demo::FireLightSettings s;
    s.radmult = kRadmult;
    s.lightsmult = kLightsmult;
    s.alCutoff = 1e-6f;
    s.subdivs = 8;
    ASSERT_TRUE(fl.fill(oneLight(kGathered), s));
    ASSERT_TRUE(fl.allocateShadowSamplers(4));
    EXPECT_EQ(ShadowSamplerArray::countOf(fl.shadowSamplers), 4);
    EXPECT_EQ(fl.samplerPoolCount, 4);
    r.settings().imageWidth = r.settings().imageHeight = kSize;
    lumostub::CameraSetup cam;
    cam.position = Vector(0, 0, 10);
    cam.target = Vector(0, 0, 0);
    cam.up = Vector(0, 1, 0);
    cam.fov = 1.2f;
    r.setCamera(cam);
    r.setGroundPlane(lumostub::GroundPlane{true, 0, Color3f(1, 1, 1, 1)});
    r.addLight(&fl);
    r.setLightSamplers(pools);
    ASSERT_TRUE(r.render(nullptr)) << r.lastError();
    if (pools) {
      EXPECT_GT(r.stats().lightSamplersLent, 0);
      // Every sampler lent during the render must come back, and the first pool must end with none
      // in use.
      EXPECT_EQ(r.stats().lightSamplersReturned, r.stats().lightSamplersLent);
      EXPECT_EQ(fl.samplerPools[0].inUse, 0);
    } else {
      EXPECT_EQ(r.stats().lightSamplersLent, 0);
    }
    // colour x lightsmult / radmult² x min(R² / d², 1) x cos / pi with R = radmult x the
    // gathered radius, at the plane point that pixel sees straight below the camera.
    const float radius = kRadmult * kGathered, mult = kLightsmult / (kRadmult * kRadmult);
    // Half the image's extent at distance 1 from the camera, from half of the 1.2 radian field of
    // view. Pixel centres scale by it: x = 0 gives (1/16 - 1) x 0.684 = -0.641.
    const float h = std::tan(0.6f);
    for (int y = 0; y < kSize; y += 3)
      for (int x = 0; x < kSize; x += 3) {
        const float sx = (2.0f * (float(x) + 0.5f) / kSize - 1.0f) * h;
        const float sy = (1.0f - 2.0f * (float(y) + 0.5f) / kSize) * h;
        // The camera is 10 above the plane, so a pixel's offset there is 10 x (sx, sy), hence the
        // factor 100. For pixel (0, 0), d² = 100 x (0.411 + 0.411) + 4, about 86.3.
        const float d2 = 100.0f * (sx * sx + sy * sy) + kHeight * kHeight;
        // With R = 0.2 and d² at least 4, R² / d² is at most 0.01, so the cap at 1 does not act at
        // these points. The cosine is height over distance, and the last factor is 1 / pi.
        const float e = mult * std::fmin(radius * radius / d2, 1.0f) * (kHeight / std::sqrt(d2)) * 0.31830988f;
        const float* p = r.beauty().pixel(x, y);
        EXPECT_NEAR(p[0], e, 0.01f * e) << x << "," << y << " pools " << pools;
        // Blue is a quarter of red, and its tolerance shrinks with it, so both channels are held
        // to 1 %.
        EXPECT_NEAR(p[2], 0.25f * e, 0.0025f * e) << x << "," << y << " pools " << pools;
      }
  }
}

TEST(DemoFireLights, TheFillSetsWhatThePreparationListsAndBothMultipliersZeroDisable) {
  demo::DemoFireLights fl(fakeVolume(), false);
  demo::FireLightSettings s;
  s.radmult = 0.5f;
  s.lightsmult = 2.0f;
  s.lightsmultself = 3.0f;
  s.alCutoff = 0.02f;
  s.alDecay = 1;
  s.subdivs = 0;
  s.csubdivs = 7;
  s.selfshadow = 1;
  ASSERT_TRUE(fl.fill(oneLight(0.1f), s));
  ASSERT_EQ(fl.lights.count, 1);
  // 0.1 x 0.5 = 0.05. The multipliers below are divided by radmult² = 0.25: 2 / 0.25 = 8 for other
  // objects and 3 / 0.25 = 12 for the volume itself.
  EXPECT_FLOAT_EQ(fl.lights.items[0].radius, 0.05f);
  EXPECT_FLOAT_EQ(fl.otherMult, 8.0f);
  EXPECT_FLOAT_EQ(fl.selfMult, 12.0f);
  EXPECT_EQ(fl.packs.count, 1);
  EXPECT_EQ(fl.lightProbs.count, 1);
  EXPECT_EQ(fl.decay, 1);
  EXPECT_EQ(fl.subdivs, 0);
  EXPECT_EQ(fl.useRendererSampling, 0);
  EXPECT_EQ(fl.causticSubdivs, 7);
  EXPECT_EQ(fl.selfShadow, 1);
  EXPECT_FLOAT_EQ(fl.cutoff, 0.02f);
  EXPECT_FALSE(fl.disabled);

  // Refills the same object, so the flag has to change on a later fill too. The fill still returns
  // true: a disabled light is a valid result, not a failure.
  s.lightsmult = s.lightsmultself = 0.0f;
  ASSERT_TRUE(fl.fill(oneLight(0.1f), s));
  PointContext c;
  EXPECT_TRUE(fl.disabled);
  EXPECT_FALSE(fl.isActive(c));
}

TEST(DemoFireLights, ItsOwnVolumeIsLeftToTheSelfIlluminationMap) {
  struct Row {
    bool selfIllum;
    bool ownVolume;
    bool active;
  };
  // Only the last row is inactive: it takes both the self-illumination map and a point on the
  // light's own volume.
  for (const Row& row : {Row{false, false, true}, Row{false, true, true}, Row{true, false, true},
                         Row{true, true, false}}) {
    demo::DemoFireLights fl(fakeVolume(), row.selfIllum);
    PointContext c;
    c.currentObject = row.ownVolume ? fakeVolume() : nullptr;
    EXPECT_EQ(fl.isActive(c), row.active) << row.selfIllum << row.ownVolume;
    EXPECT_EQ(fl.selfIdentity(), static_cast<void*>(fakeVolume()));
  }
  // Without a volume the light stays inactive, even though self-illumination is off.
  demo::DemoFireLights none(nullptr, false);
  PointContext c;
  EXPECT_FALSE(none.isActive(c));
}

TEST(DemoFireLights, SamplersThatCannotBeHadLeaveNone) {
  // The inner scope destroys the light before the final count, so blocks it still owned would show
  // as a difference.
  const int64_t before = lumostub::liveBlocks();
  {
    demo::DemoFireLights fl(fakeVolume(), false);
    // Armed after construction, so the failure hits the sampler allocation and not the
    // constructor. Passing 0 below disarms it for the calls that must succeed.
    lumostub::failNthAllocation(1);
    EXPECT_FALSE(fl.allocateShadowSamplers(3));
    lumostub::failNthAllocation(0);
    EXPECT_EQ(fl.shadowSamplers, nullptr);
    EXPECT_TRUE(fl.allocateShadowSamplers(3));
    // A repeated call with the same count must succeed and leave three samplers, not six; the
    // block count at the end also covers the pools this call replaces.
    EXPECT_TRUE(fl.allocateShadowSamplers(3));  // kept, pools made again
    EXPECT_EQ(ShadowSamplerArray::countOf(fl.shadowSamplers), 3);
  }
  EXPECT_EQ(lumostub::liveBlocks(), before);
}

}  // namespace
