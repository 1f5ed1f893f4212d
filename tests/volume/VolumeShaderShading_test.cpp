// Point shading and lighting: the cache and direct lighting paths with their outputs, emission
// per fire mode, the normal through the grid transform, velocity, diffuse and the rules that
// leave a sample unlit.
#include <gtest/gtest.h>

#include <cmath>

#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "VolumeShaderFixtures.h"
#include "volume/ISolGridLightCache.h"
#include "volume/Illuminator.h"
#include "volume/RayMarchContext.h"
#include "volume/VolumeFlags.h"
#include "volume/VolumeSample.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;
using Illum = VolumeShader::Illuminator;

namespace {

// A cache that answers one colour and counts its lookups.
class FixedCache : public VolumeShader::ISolGridLightCache {
 public:
  Color light{0.0f};
  int lookups = 0;
  void clear() override {}
  // Reports success without reserving anything, since lookup needs no storage.
  bool allocateGridLightCache(VolumeShader*, const int*) override { return true; }
  // The answer ignores the position and does not call the illuminator, so a test can tell the
  // cached path from the direct one by the two counters.
  Color& lookup(Color& out, VolumeShader*, const Vector&, Illum&) override {
    ++lookups;
    out = light;
    return out;
  }
};

// Opacity a linear field of the grid position; emission and diffuse fixed colours.
class ShadeShader : public vstest::TestVolumeShader {
 public:
  float opacityBase = 0.5f;
  Vector opacityGradient{0, 0, 0};
  Color emissionColour{1.0f, 2.0f, 3.0f};
  Color diffuseColour{0.2f, 0.4f, 0.6f};
  Vector velocity{0, 0, 0};
  // Starts at a number that is no interpolation used here, so a call that never passes an explicit
  // one is noticed.
  int lastInterpolation = -99;
  int samples = 0;

  float opacityAt(const Vector& p) const {
    return opacityBase + opacityGradient.x * p.x + opacityGradient.y * p.y +
           opacityGradient.z * p.z;
  }
  // Ignores the request, the time and the interpolation: the opacity field goes into value 3, and
  // both the position and the texture coordinates are the point itself.
  void sample(const Vector& p, VolumeSample& out, int, DisplacementSample*, float,
              int interpolation) override {
    ++samples;
    // The -1 calls, such as the one in Scene::shade, are skipped so that they do not overwrite the
    // interpolation that was passed explicitly.
    if (interpolation != -1) lastInterpolation = interpolation;
    for (float& v : out.values) v = 0.0f;
    out.values[3] = opacityAt(p);
    out.rgb = Color(0.0f);
    out.gridPos = p;
    out.texCoords = p;
  }
  // Opacity is value 3 times the length w, the same on all three channels: 0.5 over a step of 0.5
  // gives 0.25.
  Color& getOpacity(Color& out, const VolumeSample& s, float w) override {
    out = Color(s.values[3] * w);
    return out;
  }
  Color& getEmission(Color& out, const VolumeSample&, float w) override {
    out = Color(emissionColour.r * w, emissionColour.g * w, emissionColour.b * w);
    return out;
  }
  Color& getDiffuseColor(Color& out, const VolumeSample&) override {
    out = diffuseColour;
    return out;
  }
  Vector getVelocity(const Vector&) override { return velocity; }
  // This body runs before the base destructor, which therefore finds no cache to release. In Scene
  // the cache member has already been destroyed by then, so only the pointer may be touched.
  ~ShadeShader() override { lightCache = nullptr; }  // a FixedCache is the test's own
};

struct Scene {
  ShadeShader shader;
  vstest::TestIlluminator illum;
  RayMarchContext ctx{};
  FixedCache cache;

  Scene() {
    const int size[3] = {8, 8, 8};
    shader.setGridSize(size);
    // The shader's own cache is released before the pointer is replaced, as nothing else would
    // refer to it afterwards.
    delete shader.lightCache;
    shader.lightCache = &cache;
    // Starts without any feature, so each test switches on just the flags it is about.
    shader.flags = 0;
    ctx.shader = &shader;
    ctx.samplePos = Vector(3.25f, 4.5f, 2.0f);
    ctx.stepLength = 0.5f;
    // Three different channels make a swapped or averaged opacity visible. Their mean is 1.75 / 3,
    // which the velocity test relies on.
    ctx.opacity = AColor(0.5f, 0.25f, 1.0f, 1.0f);
    ctx.emission = AColor(0.0f);
    ctx.invOpacity = 4.0f;
  }
  // Outputs 1 to 0x4000 filled with distinct values.
  void fillOutputs() {
    for (int n = 0; n < 15; ++n) {
      // Output 1 starts at (0.1, 0.2, 0.3) and output 0x4000 at (1.5, 3, 4.5). The alpha of 7 lets
      // tests see that shading leaves alpha alone.
      const float v = 0.1f * float(n + 1);
      *illum.output(1 << n) = AColor(v, 2 * v, 3 * v, 7.0f);
    }
  }
  AColor& out(int flag) { return *illum.output(flag); }
  // Samples the point first and then calls shadeSample directly, bypassing the choice of
  // interpolation made in shadePoint. The context has to be set up before this call.
  void shade(bool stochastic = false, float fade = 1.0f) {
    VolumeSample s;
    shader.sample(ctx.samplePos, s, 7, nullptr, 0.0f, -1);
    VolumeShader::shadeSample(&shader, ctx, illum, 0.0f, stochastic, fade, s);
  }
};

// Alpha is left out on purpose; tests that care about it check it themselves.
void expectRgb(const AColor& c, const Color& e, float tol = 1e-6f) {
  EXPECT_NEAR(c.r, e.r, tol);
  EXPECT_NEAR(c.g, e.g, tol);
  EXPECT_NEAR(c.b, e.b, tol);
}

Color mul(const Color& a, const Color& b) { return Color(a.r * b.r, a.g * b.g, a.b * b.b); }
Color rgb(const AColor& a) { return Color(a.r, a.g, a.b); }

}  // namespace

TEST(VolumeShaderLighting, BothPathsWriteTheirOutputsByTheFormulas) {
  const struct Case {
    bool cache;
    Color o, d, l;
    int wanted;
  } cases[] = {
      {true, {0.5f, 0.25f, 1.0f}, {0.2f, 0.4f, 0.6f}, {2.0f, 3.0f, 4.0f}, 0xFF},
      {true, {0.5f, 0.25f, 1.0f}, {0.2f, 0.4f, 0.6f}, {2.0f, 3.0f, 4.0f}, 0x0A},
      {false, {0.5f, 0.25f, 1.0f}, {0.2f, 0.4f, 0.6f}, {2.0f, 3.0f, 4.0f}, 0xFF},
      {false, {0.5f, 0.25f, 1.0f}, {0.0f, 0.4f, 0.0f}, {2.0f, 3.0f, 4.0f}, 0xFF},  // d = 0
      {false, {0.5f, 0.25f, 1.0f}, {0.2f, 0.4f, 0.6f}, {2.0f, 3.0f, 4.0f}, 0x04},
      {false, {0.5f, 0.25f, 1.0f}, {0.2f, 0.4f, 0.6f}, {2.0f, 3.0f, 4.0f}, 0x00},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "cache " << k.cache << " wanted " << k.wanted);
    Scene s;
    s.fillOutputs();
    s.illum.elementFlags = k.wanted;
    s.cache.light = k.l;
    s.illum.lightBase = k.l;
    s.ctx.opacity = AColor(k.o.r, k.o.g, k.o.b, 1.0f);
    // Several formulas use the earlier content of outputs 0x10 to 0x80, so it has to be saved
    // before the call overwrites it.
    AColor before[8];
    for (int n = 0; n < 8; ++n) before[n] = s.out(1 << n);
    AColor acc(1.0f, 1.0f, 1.0f, 5.0f);
    VolumeShader::computeLighting(&s.shader, k.cache, s.ctx.samplePos, s.illum, s.ctx, k.d, acc);

    // The light reflected by the diffuse colour, (0.4, 1.2, 2.4) in the first case. It is what the
    // accumulator gains, whatever outputs are wanted.
    const Color c = mul(k.d, k.l);
    Color e[8];
    bool written[8];
    // Index n stands for output 1 << n. Outputs keep their old value unless their bit is wanted.
    for (int n = 0; n < 8; ++n) e[n] = rgb(before[n]), written[n] = (k.wanted >> n) & 1;
    if (k.cache) {
      // On the cached path outputs 4 and 8 are opacity times light, (1, 0.75, 4), and 1 and 2 are
      // diffuse times light. The other four already hold light and are scaled in place, by diffuse
      // for 0x10 and 0x40 and by opacity for 0x20 and 0x80.
      e[2] = mul(k.o, k.l), e[3] = mul(k.o, k.l), e[0] = c, e[1] = c;
      e[4] = mul(e[4], k.d), e[5] = mul(e[5], k.o), e[6] = mul(e[6], k.d), e[7] = mul(e[7], k.o);
      EXPECT_EQ(s.cache.lookups, 1);
      expectRgb(s.illum.diffuseGiven, k.d);
    } else {
      e[7] = mul(rgb(before[7]), k.o);
      // The direct path scales output 0x80 even when its bit is not wanted, so the mask is
      // overridden here, including for the case with no wanted output.
      written[7] = true;
      // Output 0x40 is subtracted as it stood, without the diffuse colour. The result may be
      // negative: red is 0.4 - 0.7 = -0.3.
      e[0] = Color(c.r - before[6].r, c.g - before[6].g, c.b - before[6].b);
      e[1] = c;
      auto div = [](float o, float cc, float d) {
        // Dividing by diffuse recovers opacity times light, 0.5 x 0.4 / 0.2 = 1. The comparison is
        // strict, so a zero diffuse channel fails it and yields 0 instead of a division by zero,
        // as does a quotient of 1e18 or more.
        return std::fabs(o * cc) < std::fabs(d) * 1e18f ? o * cc / d : 0.0f;
      };
      const Color e8(div(k.o.r, c.r, k.d.r), div(k.o.g, c.g, k.d.g), div(k.o.b, c.b, k.d.b));
      e[3] = e8;
      // Uses the already scaled output 0x80, so e[7] must be computed first: for red, 1 - 0.8 x
      // 0.5 = 0.6.
      e[2] = Color(e8.r - e[7].r, e8.g - e[7].g, e8.b - e[7].b);
      EXPECT_EQ(s.illum.illuminateCalls, 1);
      EXPECT_EQ(s.cache.lookups, 0);
    }
    for (int n = 0; n < 8; ++n) {
      SCOPED_TRACE(testing::Message() << "output " << (1 << n));
      expectRgb(s.out(1 << n), written[n] ? e[n] : rgb(before[n]));
      EXPECT_EQ(s.out(1 << n).a, 7.0f);
    }
    expectRgb(acc, Color(1.0f + c.r, 1.0f + c.g, 1.0f + c.b));
    EXPECT_EQ(acc.a, 5.0f);
  }
}

TEST(VolumeShaderLighting, DirectLightOfAZeroDiffuseChannelKeepsOutEightAtZero) {
  Scene s;
  s.illum.elementFlags = 8;
  // Even a light this strong times a diffuse of zero is zero, and the strict comparison 0 < 0 then
  // keeps red at zero.
  s.illum.lightBase = Color(1e30f, 1.0f, 1.0f);
  s.ctx.opacity = AColor(1.0f, 1.0f, 1.0f, 1.0f);
  AColor acc(0.0f);
  VolumeShader::computeLighting(&s.shader, false, s.ctx.samplePos, s.illum, s.ctx,
                                Color(0.0f, 0.5f, 1e-20f), acc);
  EXPECT_EQ(s.out(8).r, 0.0f);
  EXPECT_FLOAT_EQ(s.out(8).g, 1.0f);
  EXPECT_FLOAT_EQ(s.out(8).b, 1.0f) << "1e-20 x 1 stays below 1e18 x 1e-20";
}

TEST(VolumeShaderLighting, SelfIlluminationAddsOnlyWithTheLookupAndAMap) {
  const Color d(0.2f, 0.4f, 0.6f), l(2.0f, 3.0f, 4.0f);
  for (int lookupOn = 0; lookupOn < 2; ++lookupOn)
    for (int mapOn = 0; mapOn < 2; ++mapOn) {
      Scene s;
      s.illum.lightBase = l;
      s.shader.renderParams.selfIllumLookup = uint8_t(lookupOn);
      const int32_t size[3] = {8, 8, 8};
      if (mapOn) {
        ASSERT_TRUE(s.shader.selfIllumMap.allocate(size));
        // A constant map makes the looked-up glow 1.5 at any position, so interpolation does not
        // matter.
        for (int64_t i = 0; i < 512; ++i) s.shader.selfIllumMap.holder->values[i] = Color(1.5f);
        for (int i = 0; i < 3; ++i) s.shader.selfIllumMapSize[i] = 8;
      }
      AColor acc(0.0f);
      VolumeShader::computeLighting(&s.shader, false, s.ctx.samplePos, s.illum, s.ctx, d, acc);
      // The glow joins the light before the diffuse colour is applied: red becomes 0.2 x (2 + 1.5)
      // = 0.7 with both switches on and 0.4 otherwise.
      const float glow = lookupOn && mapOn ? 1.5f : 0.0f;
      expectRgb(acc, Color(d.r * (l.r + glow), d.g * (l.g + glow), d.b * (l.b + glow)), 1e-5f);
    }
}

TEST(VolumeShaderShading, EmissionPerFireModeAndOpacityUse) {
  const Color e(0.5f, 1.0f, 1.5f);  // emission colour over w = 0.5
  const Color o(0.5f, 0.25f, 1.0f);
  // inv matches invOpacity of the scene, and f is passed as the fade in every case although only
  // some of them use it.
  const float inv = 4.0f, f = 0.3f;
  // With fireOpacityUsed at 0 the emission is multiplied by the opacity, giving (0.25, 0.25, 1.5),
  // and neither inv nor the fade applies. With it at 1 and no kEmission, a stochastic sample is
  // multiplied by inv and a non-zero borderFade by f: red goes 0.5 x 4 x 0.3 = 0.6.
  const struct Case {
    uint32_t flags;
    int fireMode, rayFlags;
    float used;
    bool stochastic;
    float borderFade;
    Color expected;
  } cases[] = {
      {VolumeFlag::kEmission, 1, 0, 1.0f, false, 0.0f, {9, 9, 9}},  // the march's own
      {VolumeFlag::kEmission, 0, 0, 0.0f, false, 0.0f, mul(e, o)},
      {0, 1, 0, 0.0f, true, 1.0f, mul(e, o)},
      {0, 1, 0, 1.0f, false, 0.0f, e},
      {0, 1, 0, 1.0f, true, 0.0f, {e.r * inv, e.g * inv, e.b * inv}},
      {0, 1, 0, 1.0f, true, 1.0f, {e.r * inv * f, e.g * inv * f, e.b * inv * f}},
      {0, 1, 0, 1.0f, false, 1.0f, {e.r * f, e.g * f, e.b * f}},
      {VolumeFlag::kAdditionalLights, 0, Illum::kRaySecondary, 0.0f, false, 0.0f, {0, 0, 0}},
      {0, 0, Illum::kRaySecondary, 0.0f, false, 0.0f, mul(e, o)},
      {VolumeFlag::kAdditionalLights, 0, 0, 0.0f, false, 0.0f, mul(e, o)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << k.flags << " mode " << k.fireMode << " used "
                                    << k.used << " stochastic " << k.stochastic);
    Scene s;
    s.shader.flags = k.flags;
    s.shader.renderParams.fire_opacity_mode = k.fireMode;
    s.shader.renderParams.borderFade = k.borderFade;
    s.illum.rayKindFlags = k.rayFlags;
    s.illum.elementFlags = 0x200;
    s.ctx.fireOpacityUsed = k.used;
    // The nines mark a value from the march. They survive in the first case and must be replaced,
    // not added to, in the others.
    s.ctx.emission = AColor(9, 9, 9, 9);
    s.shade(k.stochastic, f);
    expectRgb(s.ctx.emission, k.expected, 1e-6f);
    expectRgb(s.out(0x200), k.expected, 1e-6f);
    // A camera ray of a geometry mode is not lit here; a secondary one is, with no diffuse.
    EXPECT_EQ(s.illum.illuminateCalls, k.rayFlags ? 1 : 0);
  }
}

TEST(VolumeShaderShading, TheNormalIsZeroInAUniformMediumAndPointsOutAlongAGradient) {
  {
    Scene s;
    s.illum.elementFlags = 0x1000;
    s.shader.renderParams.sampler = 1;
    s.ctx.opacity = AColor(0.25f, 0.25f, 0.25f, 1.0f);  // the uniform 0.5 over w = 0.5
    // Output 0x1000 starts at 1.3 or more per channel, so the zero expected next has to be
    // written.
    s.fillOutputs();
    s.shade();
    expectRgb(s.out(0x1000), Color(0.0f), 0.0f);
  }
  // worldToGrid: a scale of 2 and a rotation of 30 degrees about z; grid = W world.
  const float cs = std::cos(0.5235988f), sn = std::sin(0.5235988f);
  // The vectors are the columns of W, each of length 2. The offset must have no effect, since a
  // gradient is a direction and not a point.
  LumoUtils::Transform w;
  w.m.f[0] = Vector(2 * cs, 2 * sn, 0);
  w.m.f[1] = Vector(-2 * sn, 2 * cs, 0);
  w.m.f[2] = Vector(0, 0, 2);
  w.offs = Vector(1, 2, 3);
  for (int sampler : {0, 1}) {
    for (bool notGeometry : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sampler " << sampler << " flag 0x10 " << notGeometry);
      Scene s;
      s.shader.setTransforms(w, w, LumoUtils::Transform(w));
      s.shader.flags = notGeometry ? uint32_t(VolumeFlag::kNotGeometry) : 0u;
      s.shader.renderParams.sampler = sampler;
      s.shader.opacityBase = 0.1f;
      s.shader.opacityGradient = Vector(0.2f, 0.1f, -0.05f);
      s.illum.elementFlags = 0x1000;
      // The context has to carry the opacity of this field at the sample point, 1.1 x 0.5 = 0.55,
      // and not the scene's default; otherwise its differences to neighbouring samples would not
      // describe the field.
      const float c = s.shader.opacityAt(s.ctx.samplePos) * s.ctx.stepLength;
      s.ctx.opacity = AColor(c, c, c, 1.0f);
      s.shade();
      // The world gradient of the opacity is W^T G; the normal points against it.
      const Vector g = s.shader.opacityGradient;
      const Vector* cols = w.m.f;
      // Each component is a column of W dotted with G, about (-0.446, 0.027, 0.1) after the sign
      // change. Multiplying by W itself would turn the normal the wrong way about z.
      Vector n(-(cols[0].x * g.x + cols[0].y * g.y + cols[0].z * g.z),
               -(cols[1].x * g.x + cols[1].y * g.y + cols[1].z * g.z),
               -(cols[2].x * g.x + cols[2].y * g.y + cols[2].z * g.z));
      const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      // With kNotGeometry the normal is weighted by the opacity 0.55; without it the output has
      // unit length.
      const float k = notGeometry ? c : 1.0f;
      expectRgb(s.out(0x1000), Color(k * n.x / len, k * n.y / len, k * n.z / len), 2e-3f);
    }
  }
}

TEST(VolumeShaderShading, ZeroVelocityGivesAZeroVelocityOutput) {
  Scene s;
  s.fillOutputs();
  s.illum.elementFlags = 0x400;
  s.shade();
  expectRgb(s.out(0x400), Color(0.0f), 0.0f);
  // With no motion at all the projection onto the screen is skipped, yet the output is still
  // cleared from its earlier value.
  EXPECT_EQ(s.illum.projectCalls, 0);
}

TEST(VolumeShaderShading, DiffuseTakesDifmulOnlyWithScatteringOn) {
  for (int noscatter : {0, 1}) {
    Scene s;
    s.shader.flags = VolumeFlag::kDiffuse;
    s.shader.renderParams.difmul = 3.0f;
    s.shader.renderParams.noscatter = noscatter;
    s.illum.elementFlags = 0x100 | 0x800;
    s.shade();
    const Color d = mul(s.shader.diffuseColour, Color(0.5f, 0.25f, 1.0f));
    // The factor 3 applies when noscatter is 1, taking (0.1, 0.1, 0.6) to (0.3, 0.3, 1.8). Output
    // 0x800 stays the same in both runs.
    const float k = noscatter ? 3.0f : 1.0f;
    expectRgb(s.out(0x100), Color(d.r * k, d.g * k, d.b * k));
    expectRgb(s.out(0x800), Color(0.5f, 0.25f, 1.0f));  // white shader colour x opacity
  }
}

// kNotGeometry or kLightCache makes a camera ray lit here. The cache serves it unless the ray is a
// direct light ray, and a caustics ray also needs the object to receive caustics.
TEST(VolumeShaderShading, WhichSamplesAreLitHere) {
  const struct Case {
    uint32_t flags;
    int rayFlags, objectFlags;
    bool lit, cached;
  } cases[] = {
      {VolumeFlag::kDiffuse, 0, 0, false, false},  // a camera ray: the renderer lights it
      {VolumeFlag::kDiffuse, Illum::kRayIndirect, 0, true, false},
      {VolumeFlag::kDiffuse, Illum::kRaySecondary, 0, true, false},
      {VolumeFlag::kDiffuse | VolumeFlag::kNotGeometry, 0, 0, true, false},
      {VolumeFlag::kDiffuse | VolumeFlag::kLightCache, 0, 0, true, true},
      {VolumeFlag::kDiffuse | VolumeFlag::kLightCache, Illum::kRayDirectLight, 0, true, false},
      {VolumeFlag::kDiffuse | VolumeFlag::kNotGeometry, Illum::kRayCaustics, 0, false, false},
      {VolumeFlag::kDiffuse | VolumeFlag::kNotGeometry, Illum::kRayCaustics,
       ObjectFlag::kCausticsReceive, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << k.flags << " ray " << k.rayFlags);
    Scene s;
    s.shader.flags = k.flags;
    s.shader.objectFlags = k.objectFlags;
    s.illum.rayKindFlags = k.rayFlags;
    // Illuminator and cache give the same light, so the expected emission depends on whether the
    // sample is lit and not on which path did it.
    s.illum.lightBase = Color(2.0f);
    s.cache.light = Color(2.0f);
    s.illum.elementFlags = 0x100;
    s.shade();
    const Color d = mul(s.shader.diffuseColour, Color(0.5f, 0.25f, 1.0f));
    expectRgb(s.out(0x100), d);
    // The sum shows that exactly one of the two paths ran, and just once.
    EXPECT_EQ(s.illum.illuminateCalls + s.cache.lookups, k.lit ? 1 : 0);
    EXPECT_EQ(s.cache.lookups, k.cached ? 1 : 0);
    const float lit = k.lit ? 2.0f : 0.0f;
    // Emission times opacity is there either way and light is added on top: red is 0.25 unlit and
    // 0.25 + 2 x 0.1 = 0.45 lit.
    expectRgb(s.ctx.emission, Color(0.5f * 0.5f + lit * d.r, 1.0f * 0.25f + lit * d.g,
                                    1.5f * 1.0f + lit * d.b));
  }
}

TEST(VolumeShaderShading, ShadePointSamplesNearestForSecondaryAndReducedRays) {
  for (int ray : {0, int(Illum::kRaySecondary), int(Illum::kRayReduced)}) {
    Scene s;
    s.shader.renderParams.sampler = 2;
    s.illum.rayKindFlags = ray;
    s.shader.shadePoint(s.ctx, s.illum, 0.0f, false);
    // The camera ray must receive the configured value 2 explicitly; passing -1 on would leave the
    // recorder at -99.
    EXPECT_EQ(s.shader.lastInterpolation, ray ? 0 : 2);
  }
}

TEST(VolumeShaderShading, VelocityIsTheWorldMotionOnScreenTimesTheOpacity) {
  Scene s;
  const float m[12] = {0, 2, 0, -2, 0, 0, 0, 0, 2, 1, 2, 3};  // scaled, turned about z
  const LumoUtils::Transform w = vstest::makeTransform(m);
  s.shader.setTransforms(w, w, w);
  s.shader.gridLinearMotion = Vector(0.5f, -0.25f, 1.0f);
  s.shader.gridAngularMotion.f[0] = Vector(0, 0.1f, 0);
  s.shader.gridAngularMotion.f[1] = Vector(-0.1f, 0, 0);
  s.shader.gridAngularMotion.f[2] = Vector(0, 0, 0);
  s.shader.velocity = Vector(1.0f, 2.0f, -1.0f);
  s.illum.timeScale = 2.0f;
  s.illum.elementFlags = 0x400;
  s.shade();
  // m = R (v s) + A p + l; with the test's screen differentials (1,0,0) and (0,1,0) the output
  // is (m.x, -m.y), times the mean opacity.
  const Vector* r = s.shader.gridToWorld[0].m.f;
  const Vector* a = s.shader.gridAngularMotion.f;
  // Only the medium's velocity is scaled by timeScale, (1, 2, -1) becoming (2, 4, -2); the motion
  // of the grid itself enters as it is. At this point its angular and linear parts add 0.05 to x
  // and 0.075 to y.
  const Vector v(2.0f, 4.0f, -2.0f), p = s.ctx.samplePos, l = s.shader.gridLinearMotion;
  const float mx = r[0].x * v.x + r[1].x * v.y + r[2].x * v.z + a[0].x * p.x + a[1].x * p.y +
                   a[2].x * p.z + l.x;
  const float my = r[0].y * v.x + r[1].y * v.y + r[2].y * v.z + a[0].y * p.x + a[1].y * p.y +
                   a[2].y * p.z + l.y;
  const float k = (0.5f + 0.25f + 1.0f) / 3.0f;
  expectRgb(s.out(0x400), Color(mx * k, -my * k, 0.0f), 1e-5f);
  // A motion of zero would let an output that was merely cleared pass the check on red.
  EXPECT_NE(mx, 0.0f);
  EXPECT_EQ(s.illum.projectCalls, 1);
}
