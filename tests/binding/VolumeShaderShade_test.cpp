// The shading of a volume hit: the transparent and surface cases, the stored record's colour
// and alpha, the gate of the first-sample lighting, heat haze through a spawned ray, the light
// select of the grid light cache, the gamma compensation and its exponential; and pictures of
// an emissive box and a smoke slab between a point light and the ground through the renderer.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include <lumo/LumoContext.h>
#include <lumostub/Renderer.h>

#include "IntersectHelpers.h"
#include "ShadeScenes.h"
#include "lumo/GammaCompensation.h"
#include "volume/FastMath.h"

namespace {

using isecttest::Slab;
using isecttest::StubContext;
using isecttest::Vector;
using LumoUtils::AColor;
using LumoUtils::LumoContext;
using LumoUtils::simd::Color3f;
using RayData = VolumeShaderLumo::RayData;
using Illum = VolumeShader::Illuminator;

// The real shading, with the surface shading counted and canShade settable.
class ShadeShader : public bindtest::TestLumoShader {
 public:
  bool allowed = true;
  int surfaceCalls = 0, bindCalls = 0;
  bool canShade(LumoContext&) override { return allowed; }
  void shadeSurface(LumoContext&) override { ++surfaceCalls; }
  void bindContext(LumoContext&) override { ++bindCalls; }
};

// 64 colours from the heap.
struct TestAllocator : LumoUtils::LightingResultsAllocator {
  Color3f* newLightingResults() override { return new Color3f[64](); }
  void freeLightingResults(Color3f* r) override { delete[] r; }
};

// Counts the lighting's child contexts (none is given, so the light is 0); a spawned ray sees
// the background colour through its ray server.
struct ShadeContext : StubContext, LumoUtils::RayServer {
  int lightCalls = 0, spawns = 0;
  Color3f spawnWeight{0, 0, 0, 0}, background{0.2f, 0.4f, 0.8f, 0};
  uint64_t spawnFlags = 0;
  Vector seenDirection{0, 0, 0};
  struct Child : StubContext {
    void release() override {}
  } child;

  ShadeContext() { rayServer = this; }
  LumoContext* spawnAt(int, const Vector&, const Color3f&) override {
    ++lightCalls;
    return nullptr;
  }
  LumoContext* spawn(int, const Color3f& w, uint64_t f, const Vector&, int) override {
    ++spawns;
    spawnWeight = w;
    spawnFlags = f;
    child.previous = this;
    child.startPoint = hitPoint;
    child.rayServer = this;
    return &child;
  }
  bool findNextHit(LumoContext&) override { return false; }
  void traceContext(LumoContext& c) override {
    seenDirection = c.rayDirection;
    c.resultColor = background;
  }
};

// A shader over the slab of the intersection tests (world box [-2, 2]^3) with its thread lists.
struct ShadeScene {
  Slab slab;
  ShadeShader sh;
  ShadeScene() {
    sh.setSize(slab.n, slab.n, slab.n);
    sh.flags = VolumeFlag::kGridBound | VolumeFlag::kEmission;
    sh.objectFlags = 0;
    bindtest::setGrid(sh, bindtest::scaling(2.0f, Vector(4, 4, 4)),
                      bindtest::scaling(2.0f, Vector(4, 4, 4)), false);
    sh.computeMotionBBox(false);
    EXPECT_TRUE(host::beginVolumeRender(sh, nullptr, 1));
  }
  ~ShadeScene() { host::endVolumeRender(sh); }

  // Stores a record for c: march colour E and opacity A, shading (or a shadow ray), the
  // illuminator serving c and lighting a diffuse sample.
  void store(LumoContext& c, const AColor& E, const AColor& A, bool shading = true) {
    RayData r;
    r.march.flags = shading ? uint32_t(RayMarchContext::kShading) : 0u;
    r.march.emission = E;
    r.march.opacity = A;
    r.march.samplePos = Vector(4, 4, 4);
    r.illuminator.setContext(&c, false);
    r.illuminator.setShader(&sh);
    r.illuminator.elements[8] = AColor(0.5f, 0.5f, 0.5f, 0);  // the sample's diffuse output
    if (edit) edit(r);
    VolumeShaderLumo::storeRayData(sh.rayData[c.index64], c, r);
  }
  std::function<void(RayData&)> edit;
};

void junk(LumoContext& c) {
  c.resultColor = c.resultAlpha = c.resultTransparency = c.resultAlphaTransparency =
      Color3f(7, 7, 7, 7);
}

void expectColour(const Color3f& c, float r, float g, float b, float tol = 1e-6f) {
  EXPECT_NEAR(c.r, r, tol);
  EXPECT_NEAR(c.g, g, tol);
  EXPECT_NEAR(c.b, b, tol);
}

TEST(Shade, TransparentWhenRefusedSurfaceModeAndNothingWithoutARecord) {
  ShadeScene s;
  ShadeContext c;
  s.store(c, AColor(1, 1, 1, 0), AColor(0.5f, 0.5f, 0.5f, 0.5f));
  junk(c);
  s.sh.allowed = false;
  s.sh.shade(c);
  expectColour(c.resultColor, 0, 0, 0);
  EXPECT_EQ(c.resultColor.a, 0);
  expectColour(c.resultTransparency, 1, 1, 1);
  expectColour(c.resultAlpha, 0, 0, 0);
  expectColour(c.resultAlphaTransparency, 1, 1, 1);
  EXPECT_EQ(s.sh.surfaceCalls, 0);

  s.sh.allowed = true;
  s.sh.flags |= VolumeFlag::kIsosurface;
  junk(c);
  s.sh.shade(c);
  EXPECT_EQ(s.sh.surfaceCalls, 1);
  EXPECT_EQ(c.resultAlpha.r, 7) << "surface hits are the derived class's";
  s.sh.flags &= ~VolumeFlag::kIsosurface;

  for (uint32_t key : {9u, 0u}) {
    ShadeContext other;
    other.traceDepth = key ? 0 : 3;  // another key, or a depth without a record
    other.rayKey = key;
    c.rayKey = 5;
    junk(other);
    s.sh.shade(other);
    EXPECT_EQ(other.resultColor.r, 7);
    EXPECT_EQ(other.resultAlpha.r, 7);
    EXPECT_EQ(s.sh.bindCalls, 0);
  }
}

TEST(Shade, ColourAndAlphaOfTheRecordAndShadowRaysWithoutColour) {
  for (bool shading : {true, false}) {
    SCOPED_TRACE(shading ? "camera ray" : "shadow ray");
    ShadeScene s;
    ShadeContext c;
    s.store(c, AColor(0.3f, 0.2f, 0.1f, 0), AColor(0.25f, 0.5f, 1.25f, 0.5f), shading);
    junk(c);
    s.sh.shade(c);
    if (shading)
      expectColour(c.resultColor, 0.3f, 0.2f, 0.1f);
    else
      expectColour(c.resultColor, 0, 0, 0);
    expectColour(c.resultAlpha, 0.25f, 0.5f, 1.25f);
    expectColour(c.resultTransparency, 0.75f, 0.5f, 0);
    expectColour(c.resultAlphaTransparency, 0.75f, 0.5f, 0);
    EXPECT_EQ(s.sh.bindCalls, 1);
    EXPECT_EQ(c.lightCalls, 0) << "an emissive volume is not lit";
  }
}

TEST(Shade, TheFirstSampleLightingGate) {
  struct Row {
    const char* what;
    std::function<void(ShadeScene&, RayData&)> change;
    bool shading;
    int lit;
  } rows[] = {
      {"all hold", [](ShadeScene&, RayData&) {}, true, 1},
      {"shadow ray", [](ShadeScene&, RayData&) {}, false, 0},
      {"not diffuse", [](ShadeScene& s, RayData&) { s.sh.flags &= ~VolumeFlag::kDiffuse; }, true, 0},
      {"caustics ray", [](ShadeScene&, RayData& r) { r.illuminator.rayKindFlags |= Illum::kRayCaustics; },
       true, 0},
      {"caustics ray, caustics received",
       [](ShadeScene& s, RayData& r) {
         r.illuminator.rayKindFlags |= Illum::kRayCaustics;
         s.sh.objectFlags |= ObjectFlag::kCausticsReceive;
       },
       true, 1},
      {"mean opacity below skiptransp", [](ShadeScene& s, RayData&) { s.sh.renderParams.skiptransp = 0.31f; },
       true, 0},
      {"mean opacity at skiptransp", [](ShadeScene& s, RayData&) { s.sh.renderParams.skiptransp = 0.3f; },
       true, 1},
      {"grid light cache", [](ShadeScene& s, RayData&) { s.sh.flags |= VolumeFlag::kLightCache; }, true, 0},
      {"secondary diffuse bounce",
       [](ShadeScene&, RayData& r) { r.illuminator.rayKindFlags |= Illum::kRayIndirect; }, true, 0},
      {"pass 3", [](ShadeScene&, RayData& r) { r.illuminator.rayKindFlags |= Illum::kRaySecondary; },
       true, 0},
      {"no diffuse colour",
       [](ShadeScene&, RayData& r) { r.illuminator.elements[8] = AColor(1e-6f, 0, 0, 0); }, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ShadeScene s;
    s.sh.flags = (s.sh.flags | VolumeFlag::kDiffuse) & ~VolumeFlag::kLightCache;
    s.sh.renderParams.skiptransp = 0.01f;
    ShadeContext c;
    s.edit = [&](RayData& r) { row.change(s, r); };
    // Mean opacity (0.2 + 0.3 + 0.4) / 3 = 0.3.
    s.store(c, AColor(0.1f, 0.1f, 0.1f, 0), AColor(0.2f, 0.3f, 0.4f, 0), row.shading);
    s.sh.shade(c);
    EXPECT_EQ(c.lightCalls, row.lit);
  }
}

TEST(Shade, HeatHazeSeesTheBentRayBehindTheVolume) {
  for (float slope : {0.0f, 0.2f}) {
    SCOPED_TRACE(slope);
    ShadeScene s;
    s.sh.flags |= VolumeFlag::kSingleStep;
    s.sh.renderParams.rendstep = 0.5f;
    s.sh.renderParams.hhfactor = 1.0f;
    ASSERT_TRUE(s.sh.bindChannel(VolumeShader::kSlotSurface,
                                 [&](int x, int, int) { return slope * float(x); }));
    ShadeContext c;
    c.unitDirection = c.rayDirection = Vector(0, 1, 0);
    c.hitPoint = Vector(0.1f, -1.0f, 0.2f);
    c.lightSelect.enabled = 0;
    const AColor A(0.25f, 0.5f, 1.5f, 0.5f);
    s.store(c, AColor(0.3f, 0.2f, 0.1f, 0), A);
    s.sh.shade(c);
    ASSERT_EQ(c.spawns, 1);
    EXPECT_EQ(c.spawnFlags, 0x8000u);
    expectColour(c.spawnWeight, 0.75f, 0.5f, 0);
    expectColour(c.resultColor, 0.3f + 0.2f * 0.75f, 0.2f + 0.4f * 0.5f, 0.1f);
    expectColour(c.resultAlpha, 1, 1, 1);
    EXPECT_EQ(c.resultAlpha.a, 1);
    expectColour(c.resultTransparency, 0, 0, 0);
    expectColour(c.resultAlphaTransparency, 0, 0, 0);
    // The child starts at the hit and runs along the bent direction, unit length.
    const Vector& D = c.seenDirection;
    EXPECT_NEAR(std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z), 1.0f, 1e-6f);
    EXPECT_LT(std::fabs(D.z), 1e-3f) << "the gradient lies along x";
    if (slope == 0) {
      EXPECT_NEAR(D.y, 1.0f, 1e-6f) << "no gradient, no bend";
    } else {
      EXPECT_GT(D.x, 1e-3f) << "bent along the gradient";
    }
    EXPECT_EQ(c.child.rayOrigin.x, c.hitPoint.x);
    EXPECT_EQ(c.child.tMin, 0);
    EXPECT_EQ(c.child.tMax, 1e18f);
  }
}

TEST(Shade, LightSelectOfTheGridLightCache) {
  TestAllocator alloc;
  ShadeScene s;
  ShadeContext c;
  c.lightSelect.allocator = &alloc;
  c.lightSelect.enabled = (1ull << 1) | (1ull << 5) | (1ull << 9);
  c.lightSelectFilter = Color3f(0.5f, 1, 2, 1);
  const Color3f L(2, 3, 4, 0), C1(0.1f, 0.2f, 0.3f, 0), C5(1, 1, 1, 0), C3(9, 9, 9, 0);
  s.edit = [&](RayData& r) {
    VolumeShaderLumo::IlluminatorLumo& il = r.illuminator;
    il.cacheSelectValid = 1;
    il.selectColour = AColor(L.r, L.g, L.b, 0);
    il.cacheSelect.allocator = &alloc;
    il.cacheSelect.add(1, C1);
    il.cacheSelect.add(3, C3);  // not enabled on the context
    il.cacheSelect.add(5, C5);
  };
  s.store(c, AColor(0.1f, 0.1f, 0.1f, 0), AColor(0.5f, 0.5f, 0.5f, 0));
  for (int round = 1; round <= 2; ++round) {
    s.sh.shade(c);
    ASSERT_NE(c.lightSelect.colors, nullptr);
    EXPECT_EQ(c.lightSelect.mask, (1ull << 1) | (1ull << 5));
    const float k = float(round);
    expectColour(c.lightSelect.colors[1], k * 2 * 0.5f * 0.1f, k * 3 * 0.2f, k * 4 * 2 * 0.3f);
    expectColour(c.lightSelect.colors[5], k * 1.0f, k * 3, k * 8);
  }
  c.lightSelect.release();
}

// alpha (colour / alpha)^g with std::pow, in double.
double compensated(double colour, double alpha, double g) {
  return alpha * std::pow(colour / alpha, g);
}

TEST(Shade, GammaCompensation) {
  const Color3f alpha(0.5f, 0.25f, 1.0f, 0.75f);
  for (float g : {1.0f, 0.5f, 2.2f}) {
    SCOPED_TRACE(g);
    Color3f c(0.3f, 0.0f, 0.8f, 0.6f);
    GammaCompensation::apply(c, alpha, g);
    EXPECT_EQ(c.g, 0.0f) << "a colour of 0 stays 0";
    EXPECT_EQ(c.a, 0.6f);
    // fastLog's error scaled by g, then e^x's.
    EXPECT_NEAR(c.r, compensated(0.3, 0.5, g), 1e-5 * compensated(0.3, 0.5, g));
    EXPECT_NEAR(c.b, compensated(0.8, 1.0, g), 1e-5 * compensated(0.8, 1.0, g));
    if (g == 1.0f) {
      EXPECT_EQ(c.r, 0.3f);
      EXPECT_EQ(c.b, 0.8f);
    }
  }
  // Alpha summing below 1e-6 leaves the colour.
  Color3f c(0.3f, 0.2f, 0.1f, 0);
  GammaCompensation::apply(c, Color3f(3e-7f, 3e-7f, 3e-7f, 1), 0.5f);
  EXPECT_EQ(c.r, 0.3f);
  EXPECT_EQ(c.g, 0.2f);
  // A channel of alpha 0 comes out 0 and finite (colour 0 and colour > 0).
  Color3f z(0.0f, 0.4f, 0.2f, 0);
  GammaCompensation::apply(z, Color3f(0, 0, 0.5f, 0), 0.5f);
  EXPECT_EQ(z.r, 0.0f);
  EXPECT_EQ(z.g, 0.0f);
  EXPECT_TRUE(std::isfinite(z.r) && std::isfinite(z.g));
  EXPECT_NEAR(z.b, compensated(0.2, 0.5, 0.5), 1e-5);

  // Through the shading: the renderer's gamma 2 gives g = 0.5.
  ShadeScene s;
  s.sh.renderParams.invGamma = 0.5f;
  ShadeContext ctx;
  s.store(ctx, AColor(0.2f, 0, 0.05f, 0), AColor(0.8f, 0.5f, 0.1f, 0));
  s.sh.shade(ctx);
  EXPECT_NEAR(ctx.resultColor.r, compensated(0.2, 0.8, 0.5), 1e-5);
  EXPECT_EQ(ctx.resultColor.g, 0.0f);
  EXPECT_NEAR(ctx.resultColor.b, compensated(0.05, 0.1, 0.5), 1e-5);
}

TEST(Shade, TheExponentialAgainstStdExp) {
  std::vector<float> xs;
  for (float x = -100.0f; x <= 100.0f; x += 0.0137f) xs.push_back(x);
  for (float x : {-88.37626f, -87.33f, -87.0f, 0.0f, 1e-8f, -1e-8f, 88.0f, 88.37626f}) xs.push_back(x);
  for (size_t i = 0; i + 3 < xs.size(); i += 4) {
    const AColor e = GammaCompensation::clampedExp(AColor(xs[i], xs[i + 1], xs[i + 2], xs[i + 3]));
    const float got[4] = {e.r, e.g, e.b, e.a};
    for (int k = 0; k < 4; ++k) {
      const float x = xs[i + size_t(k)];
      const float clamped = std::fmin(std::fmax(x, -88.37626f), 88.37626f);
      const double want = std::exp(double(clamped));
      SCOPED_TRACE(x);
      ASSERT_TRUE(std::isfinite(got[k]));
      if (clamped >= -87.33f)
        EXPECT_NEAR(got[k], want, 4 * want * FLT_EPSILON);
      else
        EXPECT_NEAR(got[k], want, FLT_MIN);
    }
  }
  const AColor edges = GammaCompensation::clampedExp(AColor(-1e30f, 1e30f, 200.0f, -200.0f));
  EXPECT_EQ(edges.r, GammaCompensation::clampedExp(AColor(-88.37626f, 0, 0, 0)).r);
  EXPECT_EQ(edges.g, GammaCompensation::clampedExp(AColor(88.37626f, 0, 0, 0)).r);
  EXPECT_EQ(edges.b, edges.g);
  EXPECT_EQ(edges.a, edges.r);
}

}  // namespace

namespace {

// Every camera ray is shaded sample by sample and composited by the renderer: E (1 - T) with
// alpha 1 - T, T the slab's transmittance.
TEST(ShadePicture, AUniformEmissiveBox) {
  shadetest::BoxScene s(false);
  ASSERT_TRUE(s.render(nullptr, 1)) << s.r.lastError();
  const double T = shadetest::slabTransmittance(s.slab);
  const float* p = s.r.beauty().pixel(12, 12);
  EXPECT_NEAR(p[0], s.slab.E.r * (1 - T), 1e-3 * s.slab.E.r);
  EXPECT_NEAR(p[1], s.slab.E.g * (1 - T), 1e-3 * s.slab.E.g);
  EXPECT_NEAR(p[2], s.slab.E.b * (1 - T), 1e-3 * s.slab.E.b);
  EXPECT_NEAR(p[3], 1 - T, 1e-3);
  const float* corner = s.r.beauty().pixel(0, 0);
  EXPECT_EQ(corner[3], 0.0f) << "the corner misses the box";
}

// Shadow rays keep the slab's opacity without colour: the ground under it gets the light
// through the slab and is seen through it again.
TEST(ShadePicture, ASmokeSlabBetweenAPointLightAndTheGround) {
  shadetest::BoxScene s(true);
  ASSERT_TRUE(s.render(nullptr, 1)) << s.r.lastError();
  const float* p = s.r.beauty().pixel(12, 12);
  const double want = s.groundPixel();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], want, 2e-3 * want);
  EXPECT_NEAR(p[3], 1.0f, 1e-6f);
}

// A diffuse slab whose samples the core leaves to the binding (no flag 0x10, no light cache),
// lit by one distant light along the view and no shadows: each sample reflects c I times its
// opacity, seen through the samples in front of it, c I (1 - T) in all.
TEST(ShadePicture, ADiffuseSlabOfAGeometryModeLitByOneLight) {
  shadetest::BoxScene s(false);
  s.sh.flags = VolumeFlag::kGridBound | VolumeFlag::kDiffuse;
  s.sh.renderParams.rgbDiffuse = 0;
  const LumoUtils::Color c(0.55f, 0.7f, 0.85f);
  s.sh.renderParams.diffuseColor = c;
  s.sh.renderParams.brdfscatter = s.sh.renderParams.brdfscatternogi = 1.0f;
  s.r.settings().shadows = false;
  lumostub::DistantLight light;
  light.direction = Vector(0, 1, 0);
  light.color = Color3f(1.0f, 0.95f, 0.9f, 1.0f);
  light.intensity = 2.0f;
  s.r.addLight(light);
  ASSERT_TRUE(s.render(nullptr, 1)) << s.r.lastError();
  const double T = shadetest::slabTransmittance(s.slab);
  const float* p = s.r.beauty().pixel(12, 12);
  const double want[3] = {c.r * 2.0 * (1 - T), c.g * 1.9 * (1 - T), c.b * 1.8 * (1 - T)};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], want[k], 1e-3 * want[k]) << "channel " << k;
  EXPECT_NEAR(p[3], 1 - T, 1e-3);
}

}  // namespace
