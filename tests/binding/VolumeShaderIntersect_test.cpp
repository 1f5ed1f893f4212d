// The volume primitive's intersection in the volumetric modes and what both modes share:
// visibility by ray type, the probe marker, the slab test, the march resumed from the ray's
// record (directly and through the renderer, against a uniform slab's closed form), the record's
// key, heat haze, and the enclosing-volume probe of the illuminator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include <lumo/InterfaceIds.h>
#include <lumo/lumalloc.h>
#include <lumostub/Renderer.h>

#include "IntersectHelpers.h"

namespace {

using isecttest::IntersectShader;
using isecttest::Slab;
using isecttest::StubContext;
using isecttest::Vector;
using LumoUtils::LumoContext;
using RayData = VolumeShaderLumo::RayData;

// The slab of the tests: world box [-2, 2]^3 (grid = 2 world + 4, 8^3 cells), and a liquid in
// the same grid where grid x > 5, for the isosurface mode.
struct SlabScene {
  Slab slab;
  IntersectShader sh;
  explicit SlabScene(int threads = 1) {
    isecttest::makeSlab(sh, slab, 2.0f, Vector(4, 4, 4));
    sh.bindChannel(VolumeShader::kSlotSurface,
                   [](int x, int, int) { return isecttest::kLevel + (float(x) - 5.0f); });
    sh.renderParams.surflevel = isecttest::kLevel;
    EXPECT_TRUE(host::beginVolumeRender(sh, nullptr, threads));
  }
  ~SlabScene() { host::endVolumeRender(sh); }
  void surface(bool on) {
    if (on)
      sh.flags |= VolumeFlag::kIsosurface;
    else
      sh.flags &= ~VolumeFlag::kIsosurface;
  }
  // World ray parameter step of a ray along an axis: the step in cells over |grid direction| 2.
  float dt() const { return slab.step / 2.0f; }
};

}  // namespace

TEST(IntersectVisibility, HiddenRayTypesNeverHitInEitherMode) {
  struct Case {
    uint64_t rayFlags;
    int depth;
    int objectFlags;
    bool hidden;
  } cases[] = {
      {LumoUtils::kRayShadow, 1, ObjectFlag::kNoShadows, true},
      {LumoUtils::kRayShadow, 1, 0x1F8, false},
      {LumoUtils::kRayCamera, 0, ObjectFlag::kHiddenFromCamera, true},
      {LumoUtils::kRayCamera, 1, ObjectFlag::kHiddenFromCamera, false},
      {LumoUtils::kRayReflect, 1, ObjectFlag::kHiddenFromCamera, false},
      {LumoUtils::kRayReflect, 1, ObjectFlag::kHiddenFromReflections, true},
      {LumoUtils::kRayRefract, 1, ObjectFlag::kHiddenFromReflections, false},
      {LumoUtils::kRayRefract, 1, ObjectFlag::kHiddenFromRefractions, true},
      {LumoUtils::kRayGI, 1, ObjectFlag::kHiddenFromRefractions, false},
      {LumoUtils::kRayGI, 1, ObjectFlag::kHiddenFromGI, true},
      {LumoUtils::kRayCamera, 0, 0x1DF, false},
  };
  for (bool surface : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << surface << " " << c.rayFlags << " " << c.objectFlags);
      SlabScene s;
      s.surface(surface);
      s.sh.objectFlags = c.objectFlags;
      StubContext ctx(0, c.depth, 7);
      ctx.rayFlags = c.rayFlags;
      LumoUtils::Ray ray = isecttest::rayFrom(ctx, Vector(-4, 0.5f, 0.5f), Vector(1, 0, 0));
      const int got = s.sh.intersect(ray, nullptr, nullptr);
      EXPECT_EQ(got, c.hidden ? 0 : (surface ? 1 : 2));
      if (c.hidden) {
        EXPECT_EQ(ray.hitPrimitive, nullptr);
      }
    }
  }
}

TEST(IntersectVisibility, TheProbeMarkerAnywhereInTheChainAndAMissingGridSize) {
  for (int marked = 0; marked < 3; ++marked) {
    for (bool surface : {false, true}) {
      SlabScene s;
      s.surface(surface);
      StubContext c0(0, 0, 7), c1(0, 1, 8), c2(0, 2, 9);
      c1.previous = &c0;
      c2.previous = &c1;
      StubContext* chain[3] = {&c2, &c1, &c0};
      chain[marked]->marker = Vector(-1, -2, -4);
      LumoUtils::Ray ray = isecttest::rayFrom(c2, Vector(-4, 0.5f, 0.5f), Vector(1, 0, 0));
      EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), surface ? 1 : 0) << marked;
    }
  }
  // Near misses of the marker are ordinary rays.
  SlabScene s;
  StubContext c(0, 0, 7);
  c.marker = Vector(-1, -2, -4.0001f);
  LumoUtils::Ray ray = isecttest::rayFrom(c, Vector(-4, 0.5f, 0.5f), Vector(1, 0, 0));
  EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), 2);

  for (bool surface : {false, true}) {
    SlabScene t;
    t.surface(surface);
    t.sh.flags &= ~VolumeFlag::kGridBound;
    StubContext d(0, 0, 7);
    LumoUtils::Ray r = isecttest::rayFrom(d, Vector(-4, 0.5f, 0.5f), Vector(1, 0, 0));
    EXPECT_EQ(t.sh.intersect(r, nullptr, nullptr), 0);
    EXPECT_EQ(t.sh.starts.load(), 0);
  }
}

// An infinite or NaN component anywhere in the origin or direction, or a zero direction, sees
// nothing in either mode, also when the ray has a record to go on from; tiny and negative-zero
// components are finite.
TEST(IntersectVisibility, ARayWithoutAUsableOriginOrDirectionSeesNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vector o(-4, 0.5f, 0.5f), d(1, 0, 0);
  for (bool surface : {false, true}) {
    for (int i = 0; i < 6; ++i) {
      for (float bad : {inf, -inf, nan}) {
        SCOPED_TRACE(::testing::Message() << surface << " component " << i << " " << bad);
        SlabScene s;
        s.surface(surface);
        StubContext ctx(0, 0, 7);
        Vector oi = o, di = d;
        float* f = i < 3 ? &oi.x : &di.x;
        f[i % 3] = bad;
        LumoUtils::Ray ray = isecttest::rayFrom(ctx, oi, di);
        EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), 0);
        EXPECT_EQ(ray.hitPrimitive, nullptr);
        EXPECT_EQ(s.sh.starts.load(), 0);
      }
    }
    SlabScene s;
    s.surface(surface);
    StubContext ctx(0, 0, 7);
    LumoUtils::Ray zero = isecttest::rayFrom(ctx, o, Vector(0, 0, 0));
    EXPECT_EQ(s.sh.intersect(zero, nullptr, nullptr), 0);
    LumoUtils::Ray tiny = isecttest::rayFrom(ctx, o, Vector(1, 1e-39f, -0.0f));
    EXPECT_EQ(s.sh.intersect(tiny, nullptr, nullptr), surface ? 1 : 2);
  }
  // After a volumetric hit the record is there to go on from, and the ray still sees nothing.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(::testing::Message() << "stored record, component " << i);
    SlabScene s;
    StubContext ctx(0, 0, 7);
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, o, d);
    ASSERT_EQ(s.sh.intersect(ray, nullptr, nullptr), 2);
    isecttest::continueBehind(ray);
    float* f = i < 3 ? &ray.origin.x : &ray.direction.x;
    const float kept = f[i % 3];
    f[i % 3] = inf;
    EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), 0);
    EXPECT_EQ(s.sh.resumes.load(), 0);
    f[i % 3] = kept;
    EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), 2);
    EXPECT_EQ(s.sh.resumes.load(), 1);
  }
}

// Rays along a face (inverse direction +-1e18) and rays that only touch the box.
TEST(IntersectSlab, ParallelRaysAreClippedAndTouchingRaysEnter) {
  struct Case {
    Vector origin, direction;
    float tMax;
    bool entered;
    float hit;  // 0: no hit
  } cases[] = {
      {{-4, 0.5f, 0.5f}, {1, 0, 0}, 1e18f, true, 2.3f},
      {{-4, 1.9f, -1.9f}, {1, -0.0f, 0}, 1e18f, true, 2.3f},
      {{-4, 2.1f, 0.5f}, {1, 0, 0}, 1e18f, false, 0},
      {{-4, 0.5f, -2.1f}, {1, 0, -0.0f}, 1e18f, false, 0},
      {{0.5f, 0.5f, 5}, {0, 0, -1}, 1e18f, true, 3.3f},
      // The box ends where the closest hit so far lies: entry 2, within 1.000001 of it.
      {{-4, 0.5f, 0.5f}, {1, 0, 0}, 2.0f * (1 - 4.8e-7f), true, 0},
      {{-4, 0.5f, 0.5f}, {1, 0, 0}, 2.0f * (1 - 3e-6f), false, 0},
      // Through the box's edge x = -2, y = 2 only.
      {{-3, 1, 0.5f}, {1, 1, 0}, 1e18f, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.origin.x << "," << c.origin.y << "," << c.origin.z
                                      << " tMax " << c.tMax);
    SlabScene s;
    StubContext ctx(0, 0, 7);
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, c.origin, c.direction, 0, c.tMax);
    const int got = s.sh.intersect(ray, nullptr, nullptr);
    EXPECT_EQ(s.sh.starts.load(), c.entered ? 1 : 0);
    EXPECT_EQ(got, c.hit > 0 ? 2 : 0);
    if (c.hit > 0) {
      EXPECT_NEAR(ray.tHit, c.hit, 1e-5f);
    }
  }
}

// One visible sample per call: the entry plus one step, then one step each; the record's ray
// weight is q^(k-1) after the k-th, and the march ends at the box.
TEST(IntersectVolumetric, EachCallStopsAtTheNextSampleOfTheStoredMarch) {
  SlabScene s;
  StubContext ctx(0, 0, 7);
  ctx.currentObject = &s.sh;
  // Entry at world x = -2 (t 2), exit at x = 2 (t 6): 8 cells, 13 samples 0.6 cells apart.
  LumoUtils::Ray ray = isecttest::rayFrom(ctx, Vector(-4, 0.5f, -0.3f), Vector(1, 0, 0));
  const int n = 13;
  const double q = s.slab.q(s.slab.step);  // a step of 0.6 cells is 0.6 world units here
  for (int k = 1; k <= n; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(s.sh.intersect(ray, nullptr, nullptr), 2);
    EXPECT_NEAR(ray.tHit, 2.0f + k * s.dt(), 1e-4f);
    EXPECT_EQ(ray.hitPrimitive, static_cast<LumoUtils::GenericPrimitive*>(&s.sh));
    EXPECT_EQ(ray.hitObject, static_cast<void*>(&s.sh));
    const RayData* r = s.sh.stored(ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->march.opacity.r, 1 - q, 1e-4);
    EXPECT_NEAR(r->march.emission.g, s.slab.E.g * (1 - q), 1e-4);
    EXPECT_NEAR(r->illuminator.rayWeight.r, std::pow(q, k - 1), 1e-3 * std::pow(q, k - 1));
    EXPECT_EQ(r->illuminator.sampleOffset, k - 1);
    EXPECT_NEAR(r->exitDistance, 6.0, 1e-5);
    EXPECT_EQ(r->march.flags & RayMarchContext::kShading, RayMarchContext::kShading);
    // The illuminator set up for this context and shader at the first call.
    EXPECT_EQ(r->illuminator.context, &ctx);
    EXPECT_EQ(r->illuminator.shader, &s.sh);
    EXPECT_NE(r->illuminator.rayKindFlags & VolumeShader::Illuminator::kRayThisVolume, 0);
    EXPECT_NE(r->illuminator.elementFlags & VolumeShaderLumo::IlluminatorLumo::kElementShader, 0);
    isecttest::continueBehind(ray);
  }
  EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), 0);
  EXPECT_EQ(s.sh.starts.load(), 1);
  EXPECT_EQ(s.sh.resumes.load(), n);
  // The march never steps on beyond the box (ray maximum 1e18).
  EXPECT_EQ(s.sh.samples.load(), n);
}

// A march that traces rays of its own (lighting, say) stores their records deeper in the same
// thread's list, which grows under it: the ray still goes on sample by sample from where it was.
TEST(IntersectVolumetric, AListGrowingUnderTheMarchKeepsTheRecordMarched) {
  struct GrowingShader : IntersectShader {
    int depth = 3;
    int marchRay(RayMarchContext& ctx, Illuminator& il, float time, bool start,
                 LumoUtils::Color* diffuse) override {
      if (!start && depth < 64) {
        StubContext deeper(0, depth, 99);
        depth = depth * 2 + 1;
        VolumeShaderLumo::storeRayData(rayData[0], deeper, RayData());
      }
      return IntersectShader::marchRay(ctx, il, time, start, diffuse);
    }
  };
  const int64_t blocks = lumostub::liveBlocks();
  {
    Slab slab;
    GrowingShader sh;
    isecttest::makeSlab(sh, slab, 2.0f, Vector(4, 4, 4));
    ASSERT_TRUE(host::beginVolumeRender(sh, nullptr, 1));
    StubContext ctx(0, 0, 7);
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, Vector(-4, 0.5f, -0.3f), Vector(1, 0, 0));
    const double q = slab.q(slab.step);
    for (int k = 1; k <= 13; ++k) {
      SCOPED_TRACE(k);
      const VolumeShaderLumo::RayDataEntry* before = sh.rayData[0].lists[0]->entries;
      ASSERT_EQ(sh.intersect(ray, nullptr, nullptr), 2);
      if (k > 1 && k < 6) {
        EXPECT_NE(sh.rayData[0].lists[0]->entries, before) << "the list grew during the march";
      }
      EXPECT_NEAR(ray.tHit, 2.0f + k * slab.step / 2.0f, 1e-4f);
      const RayData* r = sh.stored(ctx);
      ASSERT_NE(r, nullptr);
      EXPECT_NEAR(r->march.opacity.r, 1 - q, 1e-4);
      EXPECT_NEAR(r->illuminator.rayWeight.r, std::pow(q, k - 1), 1e-3 * std::pow(q, k - 1));
      EXPECT_EQ(r->march.restartCount, k - 1);
      EXPECT_EQ(sh.rayData[0].lists[0]->retired, nullptr);
      isecttest::continueBehind(ray);
    }
    EXPECT_EQ(sh.intersect(ray, nullptr, nullptr), 0);
    host::endVolumeRender(sh);
  }
  EXPECT_EQ(lumostub::liveBlocks(), blocks);
}

// The stored record as found: past its box exit, nothing visible, in front of a nearer hit, or
// under another key.
TEST(IntersectVolumetric, StoredRecordRules) {
  struct Case {
    const char* what;
    uint32_t storedKey, key;
    float t;        // the stored entry parameter
    float opacity;  // of the stored sample
    float tMin, tMax;
    int expect;     // result; for 2 the hit is at t
    int starts, resumes;
  } cases[] = {
      {"at the exit", 5, 5, 6.0f, 0.2f, 1.0f, 1e18f, 0, 0, 0},
      {"ahead, visible", 5, 5, 3.0f, 0.2f, 1.0f, 1e18f, 2, 0, 0},
      {"ahead, nothing seen", 5, 5, 3.0f, 0.0f, 1.0f, 1e18f, 0, 0, 0},
      {"behind a nearer hit", 5, 5, 3.0f, 0.2f, 1.0f, 2.5f, 0, 0, 0},
      {"reached: resumed", 5, 5, 3.0f, 0.2f, 3.0f, 1e18f, 2, 0, 1},
      {"key 0 takes it", 5, 0, 3.0f, 0.2f, 1.0f, 1e18f, 2, 0, 0},
      {"another key: new march", 5, 6, 3.0f, 0.2f, 1.0f, 1e18f, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlabScene s;
    StubContext first(0, 2, c.storedKey);
    LumoUtils::Ray ray = isecttest::rayFrom(first, Vector(-4, 0.5f, 0.5f), Vector(1, 0, 0));
    ASSERT_EQ(s.sh.intersect(ray, nullptr, nullptr), 2);
    RayData rec = *s.sh.stored(first);
    rec.march.t = c.t;
    rec.march.opacity = LumoUtils::AColor(c.opacity, c.opacity, c.opacity, 0);
    rec.march.emission = LumoUtils::AColor(0.0f);
    VolumeShaderLumo::storeRayData(s.sh.rayData[0], first, rec);
    s.sh.starts = 0;
    StubContext ctx(0, 2, c.key);
    LumoUtils::Ray again = isecttest::rayFrom(ctx, Vector(-4, 0.5f, 0.5f), Vector(1, 0, 0), c.tMin,
                                              c.tMax);
    EXPECT_EQ(s.sh.intersect(again, nullptr, nullptr), c.expect);
    if (c.expect && !c.starts && !c.resumes) {
      EXPECT_FLOAT_EQ(again.tHit, c.t);
    }
    EXPECT_EQ(s.sh.starts.load(), c.starts);
    EXPECT_EQ(s.sh.resumes.load(), c.resumes);
  }
}

// Camera rays through the slab: every hit is one sample, composited by the renderer, so each
// pixel is E (1 - q^n) and its alpha 1 - q^n; each ray marches once from the box and resumes.
TEST(IntersectVolumetric, AUniformSlabThroughTheRenderer) {
  IntersectShader sh;
  Slab slab;
  isecttest::makeSlab(sh, slab, 2.0f, Vector(4, 4, 4));
  lumostub::Renderer r;
  r.settings().imageWidth = r.settings().imageHeight = 25;
  lumostub::CameraSetup cam;
  cam.position = Vector(0, -10, 0);
  cam.fov = 0.3f;
  r.setCamera(cam);
  ASSERT_TRUE(host::beginVolumeRender(sh, &r.core(), 1));
  r.addGenerator(&sh.geomGenerator);
  ASSERT_TRUE(r.render(nullptr, 1)) << r.lastError();
  // The middle ray runs along y through 8 cells: 13 samples 0.6 world units apart.
  const double T = std::pow(slab.q(slab.step), 13);
  const float* p = r.beauty().pixel(12, 12);
  // The core's opacity comes from a fast exponential: 1e-3 relative.
  EXPECT_NEAR(p[0], slab.E.r * (1 - T), 1e-3 * slab.E.r);
  EXPECT_NEAR(p[1], slab.E.g * (1 - T), 1e-3 * slab.E.g);
  EXPECT_NEAR(p[2], slab.E.b * (1 - T), 1e-3 * slab.E.b);
  EXPECT_NEAR(p[3], 1 - T, 1e-3);
  const int64_t rays = r.stats().cameraRays;
  EXPECT_EQ(rays, 625);
  EXPECT_EQ(sh.starts.load(), rays);
  EXPECT_EQ(sh.resumes.load(), 13 * rays);
  r.removeGenerator(&sh.geomGenerator);
  host::endVolumeRender(sh);
}

// Heat haze: a ray spawned from a hit goes on with the march of the ray that spawned it; a
// short stretch of box is pulled back by a hundredth of a step and skipped below two.
TEST(IntersectHeatHaze, ASpawnedRayGoesOnWithItsParentsMarch) {
  for (bool haze : {true, false}) {
    SCOPED_TRACE(haze);
    SlabScene s;
    if (haze) s.sh.flags |= VolumeFlag::kSingleStep;
    StubContext parent(0, 0, 5), child(0, 1, 9);
    child.previous = &parent;
    LumoUtils::Ray ray = isecttest::rayFrom(parent, Vector(-4, 0.5f, 0.5f), Vector(1, 0, 0));
    ASSERT_EQ(s.sh.intersect(ray, nullptr, nullptr), 2);
    RayData rec = *s.sh.stored(parent);
    rec.march.threshold = 0.375f;
    rec.march.restartCount = 4;
    VolumeShaderLumo::storeRayData(s.sh.rayData[0], parent, rec);

    LumoUtils::Ray bent = isecttest::rayFrom(child, Vector(-1, -4, 0.5f), Vector(0.1f, 1, 0));
    ASSERT_EQ(s.sh.intersect(bent, nullptr, nullptr), 2);
    EXPECT_EQ(s.sh.starts.load(), haze ? 1 : 2);
    EXPECT_EQ(s.sh.resumes.load(), haze ? 1 : 0);
    const RayData* got = s.sh.stored(child);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->march.threshold, haze ? 0.375f : 0.0f);
    EXPECT_EQ(got->march.restartCount, 0);
    EXPECT_EQ(got->illuminator.context, &child);
  }
}

TEST(IntersectHeatHaze, ShortStretchesArePulledBackAndSkipped) {
  struct Case {
    float cells;  // grid length of the ray inside the box, in steps
    bool shadow;
    bool marched;
    float pulledBack;  // of the exit parameter, in steps
  } cases[] = {
      {0.015f, false, false, 0},
      {0.035f, false, true, 0.01f},
      {0.9f, false, true, 0.01f},
      {2.0f, false, true, 0},
      {0.015f, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cells << " " << c.shadow);
    SlabScene s;
    s.sh.flags |= VolumeFlag::kSingleStep;
    StubContext ctx(0, 0, 5);
    if (c.shadow) ctx.rayFlags = LumoUtils::kRayShadow;
    // From inside the box up to its face at x = 2; grid direction (2, 0, 0).
    const float world = c.cells * s.slab.step / 2;
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, Vector(2 - world, 0.5f, 0.5f), Vector(1, 0, 0));
    s.sh.intersect(ray, nullptr, nullptr);
    EXPECT_EQ(s.sh.starts.load(), c.marched ? 1 : 0);
    if (c.marched) {
      EXPECT_NEAR(s.sh.lastTEnd.load(), world - c.pulledBack * s.slab.step * 0.5f, 2e-6f);
    }
  }
}

// The illuminator's probe for the media around a point sees an isosurface volume around it, not
// a volumetric one; an ordinary ray sees both.
TEST(IntersectProbe, TheProbeHitsAnIsosurfaceVolumeOnly) {
  for (bool surface : {true, false}) {
    SCOPED_TRACE(surface);
    IntersectShader sh;
    isecttest::makeLiquid(sh, 16, [](float x, float y, float z) {
      return 5 - std::sqrt((x - 8) * (x - 8) + (y - 8) * (y - 8) + (z - 8) * (z - 8));
    });
    sh.bindChannel(VolumeShader::kSlotOpacity, [](int, int, int) { return 0.5f; });
    sh.renderParams.smoketransp = -0.6931472f;
    sh.flags |= VolumeFlag::kDiffuse;
    if (!surface) sh.flags &= ~VolumeFlag::kIsosurface;
    lumostub::Renderer r;
    sh.rendererContext = &r.core();
    ASSERT_TRUE(host::beginVolumeRender(sh, &r.core(), 1));
    r.addGenerator(&sh.geomGenerator);
    r.prepare();
    {
      lumostub::ShadingSession session(r, 0);
      LumoContext* ctx = session.cameraRay(Vector(8, -10, 8), Vector(0, 1, 0));
      ASSERT_NE(ctx, nullptr);
      VolumeShaderLumo::IlluminatorLumo il(ctx, false);
      il.setShader(&sh);
      il.findEnclosingVolumes(Vector(8.5f, 7.5f, 8), *ctx);
      if (surface) {
        ASSERT_EQ(il.enclosingVolumes.count, 1);
        EXPECT_EQ(il.enclosingVolumes.items[0].medium, static_cast<void*>(&r.core()));
        EXPECT_EQ(il.enclosingVolumes.items[0].count, 1);
      } else {
        EXPECT_EQ(il.enclosingVolumes.count, 0);
      }
      ctx->release();
      // A camera ray hits either.
      LumoContext* camera = session.cameraRay(Vector(8, -10, 8), Vector(0, 1, 0), 1);
      ASSERT_NE(camera, nullptr);
      EXPECT_TRUE(camera->rayServer->findNextHit(*camera));
      EXPECT_EQ(camera->hit.primitive, static_cast<LumoUtils::GenericPrimitive*>(&sh));
      camera->release();
    }
    r.removeGenerator(&sh.geomGenerator);
    host::endVolumeRender(sh);
  }
}
