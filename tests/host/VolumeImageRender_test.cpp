// The host camera's image against closed forms: an emissive cube seen face-on, a smoke sphere
// in front of the light, a diffuse slab lit from behind the camera through the light cache; the
// PNG read back; the shadow ray's own illuminator; the sample shader fill from a cache frame.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <lumostub/ImageFiles.h>
#include "DistantLightIlluminator.h"
#include "HostFrames.h"
#include "SampleShaderFill.h"
#include "TPFrameLoader.h"
#include "TempDir.h"
#include "VolumeCamera.h"
#include "VolumeImageRender.h"
#include "VolumeImageScene.h"
#include "cache/FrameDataArray.h"
#include "cache/SolvaneFrameData.h"
#include "volume/ISolGridLightCache.h"
#include "volume/SolGridLightCacheBasic.h"

namespace {

using LumoUtils::Color;
using LumoUtils::Vector;
using hosttest::ImageScene;

Vector sub(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector cross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float maxAbs(const Vector& v) { return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))); }

const float* pixel(const std::vector<float>& rgba, int w, int x, int y) { return &rgba[(size_t(y) * w + x) * 4]; }

TEST(VolumeImageRender, EmissiveCubeFaceOn) {
  const int n = 8;
  ImageScene scene(n, n, n);
  const Color E(0.8f, 0.5f, 0.2f);
  for (Color& c : scene.ramp) c = E;
  const float rho = 1.0f, s = -2.0f;
  scene.shader.flags |= VolumeFlag::kEmission;
  scene.shader.renderParams.smoketransp = s;
  scene.shader.renderParams.shadingRequest = 1;
  ASSERT_TRUE(scene.shader.bindChannel(VolumeShader::kSlotEmission, [](int, int, int) { return 0.5f; }));
  ASSERT_TRUE(scene.shader.bindChannel(VolumeShader::kSlotOpacity, [&](int, int, int) { return rho; }));

  const Vector centre = ImageScene::toWorld(Vector(4, 4, 4));
  const host::VolumeCamera camera(sub(centre, Vector(0, 0, 6)), centre, Vector(0, 1, 0), 30.0f, 40, 40);
  const Color bg(0.1f, 0.2f, 0.3f);
  host::VolumeImageRender render(scene.shader, camera, host::DistantLight(), bg);
  std::vector<float> rgba;
  ASSERT_TRUE(render.render(1, rgba));

  const double lo[3] = {0, 0, 0}, hi[3] = {n, n, n};
  const float base = scene.shader.renderParams.rendstep;
  int inside = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const Vector o = ImageScene::toGridPoint(camera.position());
      const Vector d = ImageScene::toGridVector(camera.pixelDirection(x, y));
      const float* p = pixel(rgba, 40, x, y);
      double t0, t1;
      if (!hosttest::clipBox(o, d, lo, hi, t0, t1)) {
        EXPECT_EQ(p[0], bg.r);
        EXPECT_EQ(p[1], bg.g);
        EXPECT_EQ(p[2], bg.b);
        ++outside;
        continue;
      }
      // Samples at t0 + k dt, k = 1, 2, ... while inside; each of world length w.
      const double m = maxAbs(d), dt = base / m;
      const double steps = (t1 - t0) / dt;
      if (steps - std::floor(steps) < 1e-3 || std::ceil(steps) - steps < 1e-3 || t1 - t0 < 1e-3) continue;
      const double w = base / m * std::sqrt(dot(d, d)) / hosttest::kCellsPerUnit;
      const double T = std::pow(std::exp(double(s) * rho * w), std::floor(steps));
      const double want[3] = {E.r * (1 - T) + T * bg.r, E.g * (1 - T) + T * bg.g, E.b * (1 - T) + T * bg.b};
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[c], 1e-4 + 1e-4 * want[c]) << x << "," << y;
      ++inside;
    }
  EXPECT_GT(inside, 400);
  EXPECT_GT(outside, 100);
}

// A ball of density 1 (its rim spread over one cell) centred in a 32-cell grid. Emission is on
// with a black ramp (fire mode 0), since a ray requests the opacity channel only with emission
// or diffuse.
struct SphereScene : ImageScene {
  static constexpr float kRadius = 12.0f;
  SphereScene() : ImageScene(32, 32, 32) {
    shader.flags |= VolumeFlag::kEmission;
    shader.renderParams.smoketransp = -0.5f;
    shader.bindChannel(VolumeShader::kSlotOpacity, [](int x, int y, int z) {
      const float r = std::sqrt(float((x - 16) * (x - 16) + (y - 16) * (y - 16) + (z - 16) * (z - 16)));
      return std::min(1.0f, std::max(0.0f, kRadius + 0.5f - r));
    });
  }
};

TEST(VolumeImageRender, SmokeSphereInFrontOfTheLight) {
  SphereScene scene;
  const float s = scene.shader.renderParams.smoketransp;
  const Vector centre = ImageScene::toWorld(Vector(16, 16, 16));
  const host::VolumeCamera camera(sub(centre, Vector(0, 0, 20)), centre, Vector(0, 1, 0), 25.0f, 48, 48);
  // Seen towards the light: the light's colour is the background.
  const Color light(1.0f, 0.9f, 0.8f);
  host::DistantLight l;
  l.colour = light;
  l.towardLight = Vector(0, 0, 1);
  host::VolumeImageRender render(scene.shader, camera, l, light);
  std::vector<float> rgba;
  ASSERT_TRUE(render.render(1, rgba));
  int checked = 0, clear = 0;
  // The march's sum of steps against the integral: two steps at the ends, in the log.
  const double stepWorld = scene.shader.renderParams.rendstep / hosttest::kCellsPerUnit;
  const double tolerance = std::fabs(s) * 2.0 * stepWorld;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      const Vector dir = camera.pixelDirection(x, y);
      const Vector toCentre = sub(centre, camera.position());
      const Vector c = cross(toCentre, dir);
      const double dCells = std::sqrt(dot(c, c)) * hosttest::kCellsPerUnit;
      const float* p = pixel(rgba, 48, x, y);
      if (std::fabs(dCells - SphereScene::kRadius) < 2.0) continue;
      if (dCells > SphereScene::kRadius) {
        // Clear space: the light unchanged (up to the density 0 cells of the grid).
        EXPECT_EQ(p[0], light.r);
        EXPECT_EQ(p[2], light.b);
        ++clear;
        continue;
      }
      const double R = SphereScene::kRadius;
      const double chord = 2.0 * std::sqrt(R * R - dCells * dCells) / hosttest::kCellsPerUnit;
      const double T = std::exp(double(s) * chord);
      EXPECT_NEAR(std::log(p[0] / light.r), std::log(T), tolerance) << x << "," << y;
      EXPECT_NEAR(std::log(p[2] / light.b), std::log(T), tolerance) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 300);
  EXPECT_GT(clear, 300);
}

// Through the light cache, and directly: without the cache the camera lights each sample itself
// from the diffuse colour output, as a renderer does.
TEST(VolumeImageRender, DiffuseSlabLitFromBehindTheCamera) {
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache ? "light cache" : "direct");
    const int nz = 12;
    ImageScene scene(8, 8, nz);
    const float rho = 1.0f, s = -0.4f;
    const Color colour(0.9f, 0.7f, 0.5f), light(1.0f, 0.8f, 0.6f);
    VolumeShader& sh = scene.shader;
    sh.renderParams.smoketransp = s;
    sh.renderParams.diffuseColor = colour;
    sh.flags |= VolumeFlag::kDiffuse;
    if (cache) {
      sh.flags |= VolumeFlag::kLightCache;
      ASSERT_TRUE(sh.lightCache && sh.lightCache->allocateGridLightCache(&sh, sh.gridSize));
    }
    ASSERT_TRUE(scene.shader.bindChannel(VolumeShader::kSlotOpacity, [&](int, int, int) { return rho; }));

    const Vector front = ImageScene::toWorld(Vector(4, 4, 0));
    const host::VolumeCamera camera(sub(front, Vector(0, 0, 50)), front, Vector(0, 1, 0), 2.0f, 8, 8);
    host::DistantLight l;
    l.colour = light;
    l.towardLight = Vector(0, 0, -1);
    host::VolumeImageRender render(sh, camera, l, Color(0.0f));
    std::vector<float> rgba;
    ASSERT_TRUE(render.render(1, rgba));

    // Camera and shadow transmittance both e^(-sigma z) at depth z: the integral of
    // sigma e^(-2 sigma z) over the slab.
    const double sigma = -double(s) * rho, L = double(nz) / hosttest::kCellsPerUnit;
    const double k = (1.0 - std::exp(-2.0 * sigma * L)) / 2.0;
    const double want[3] = {colour.r * light.r * k, colour.g * light.g * k, colour.b * light.b * k};
    // First order in the camera step (sigma w per step); the cache blends cells a quarter unit
    // apart.
    const double w = sh.renderParams.rendstep / hosttest::kCellsPerUnit;
    const double relative = 2.0 * sigma * w;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(pixel(rgba, 8, x, y)[c], want[c], relative * want[c]) << x << "," << y << " channel " << c;
  }
}

// sRGB encoding written from the formula.
int srgbCode(float v) {
  v = std::min(1.0f, std::max(0.0f, v));
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(double(v), 1.0 / 2.4) - 0.055;
  return int(std::lround(s * 255.0));
}

TEST(VolumeImageRender, PngMatchesTheFloatImage) {
  SphereScene scene;
  const Vector centre = ImageScene::toWorld(Vector(16, 16, 16));
  const host::VolumeCamera camera(sub(centre, Vector(0, 0, 20)), centre, Vector(0, 1, 0), 25.0f, 24, 16);
  host::VolumeImageRender render(scene.shader, camera, host::DistantLight(), Color(0.9f, 0.5f, 0.05f));
  std::vector<float> rgba;
  ASSERT_TRUE(render.render(1, rgba));
  const std::string path = soltest::makeTempDir("volimage") + "/sphere.png";
  ASSERT_TRUE(lumostub::writePng(path, lumostub::ImageView{24, 16, rgba.data()}));
  int w = 0, h = 0;
  std::vector<unsigned char> codes;
  ASSERT_TRUE(lumostub::readPng(path, w, h, codes));
  ASSERT_EQ(w, 24);
  ASSERT_EQ(h, 16);
  for (size_t i = 0; i < codes.size(); ++i) {
    const int want = (i % 4 == 3) ? int(std::lround(rgba[i] * 255.0f)) : srgbCode(rgba[i]);
    EXPECT_LE(std::abs(int(codes[i]) - want), 1) << "byte " << i;
  }
}

TEST(VolumeImageRender, ShadowRaysLeaveTheCameraRaysRandomValue) {
  SphereScene scene;
  VolumeShader& sh = scene.shader;
  sh.renderParams.diffuseColor = Color(0.5f);
  sh.flags |= VolumeFlag::kDiffuse | VolumeFlag::kLightCache | VolumeFlag::kJitter;
  ASSERT_TRUE(sh.lightCache->allocateGridLightCache(&sh, sh.gridSize));
  host::DistantLight l;
  l.towardLight = Vector(1, 0.5f, 0.2f);
  host::DistantLightIlluminator illum(l, sh);
  illum.seed = 12345;
  GridRay ray;
  ray.setRay(Vector(16, 16, -1), Vector(0, 0, 1));
  ray.t = 1.0f;
  ray.tEnd = 33.0f;
  ray.step = 0.0f;
  RayMarchContext ctx;
  ctx.init(ray, &sh, true);
  ctx.flags = RayMarchContext::kShading;
  ASSERT_EQ(sh.marchRay(ctx, illum, 0.0f, true, nullptr), 1);
  const float random = illum.rayRandom;
  const uint32_t seed = illum.seed;
  auto* cache = static_cast<VolumeShader::SolGridLightCacheBasic*>(sh.lightCache);
  auto computed = [&] {
    int64_t c = 0;
    for (int64_t i = 0; i < cache->cellCount(); ++i) c += cache->isComputed(i);
    return c;
  };
  const int64_t before = computed();
  int calls = 0;
  while (sh.marchRay(ctx, illum, 0.0f, false, nullptr) && ++calls < 10000) {
    EXPECT_EQ(illum.rayRandom, random);
    EXPECT_EQ(illum.seed, seed);
  }
  EXPECT_GT(computed(), before) << "the march filled cache cells through shadow rays";
  EXPECT_EQ(illum.rayRandom, random);
}

TEST(VolumeImageRender, ShadowTransmittanceOfASlab) {
  // Cells at depth k behind the lit face: k / rendshadstep samples of the face's medium.
  ImageScene scene(4, 4, 10);
  scene.shader.flags |= VolumeFlag::kDiffuse;  // shadow rays read the opacity channel for diffuse
  scene.shader.renderParams.smoketransp = -0.8f;
  ASSERT_TRUE(scene.shader.bindChannel(VolumeShader::kSlotOpacity, [](int, int, int) { return 1.0f; }));
  host::DistantLight l;
  l.towardLight = Vector(0, 0, -2);
  host::DistantLightIlluminator illum(l, scene.shader);
  for (int k : {0, 1, 4, 9}) {
    const Color T = illum.transmittance(Vector(2, 2, float(k)), illum.gridDirection());
    // Exact but for the opacity's fast exponential.
    const double want = std::exp(-0.8 * k / hosttest::kCellsPerUnit);
    EXPECT_NEAR(T.g, want, 1e-3 * want) << k;
  }
}

TEST(SampleShaderFill, SmokeFrameBindsWhatItHas) {
  const std::string pattern = hosttest::writeSmokeFrame(soltest::makeTempDir("fill"), 5);
  host::TPFrameLoader loader;
  SolvaneFrameData* frame = nullptr;
  ASSERT_EQ(loader.loadFrame(&frame, 5, pattern.c_str(), nullptr, true, true, false, false, false), 0);
  const int refs = frame->refCount;
  {
    host::SampleShaderFill fill;
    VolumeShader shader;
    ASSERT_TRUE(fill.fill(shader, *frame));
    EXPECT_EQ(shader.gridSize[0], hosttest::kResX);
    EXPECT_EQ(shader.gridSize[2], hosttest::kResZ);
    EXPECT_FALSE(shader.renderChannels[VolumeShader::kSlotEmission].isPresent()) << "no Temperature in the frame";
    EXPECT_TRUE(shader.renderChannels[VolumeShader::kSlotOpacity].isPresent());
    EXPECT_EQ(shader.channelRemap[VolumeShader::kSlotOpacity].offset, 0.0f);
    EXPECT_EQ(shader.channelRemap[VolumeShader::kSlotOpacity].scale, 1.0f);
    EXPECT_EQ(frame->refCount, refs + 1);
    // World (0, 0, 0) is the grid's origin shift.
    LumoUtils::Transform w2g;
    shader.getWorldToGrid(0.0f, w2g);
    EXPECT_FLOAT_EQ(w2g.offs.x, hosttest::kGridTransform[9]);
    EXPECT_FLOAT_EQ(w2g.m.f[1].y, hosttest::kGridTransform[4]);
    EXPECT_FLOAT_EQ(shader.renderParams.gridUnitWorldSize[0], 0.25f);
    EXPECT_TRUE(shader.flags & VolumeFlag::kLightCache);
    EXPECT_TRUE(shader.flags & VolumeFlag::kJitter);
    shader.release();
    EXPECT_EQ(frame->refCount, refs);
  }
  loader.releaseFrame(frame);
  EXPECT_EQ(getFrameRegistry()->count, 0);
}

TEST(VolumeCamera, FramingKeepsTheBoxInTheImage) {
  Vector corners[8];
  for (int i = 0; i < 8; ++i) corners[i] = Vector((i & 1) ? 3.0f : -1.0f, (i & 2) ? 2.0f : 1.0f, (i & 4) ? 5.0f : 0.0f);
  const host::VolumeCamera cam =
      host::VolumeCamera::framing(corners, 8, Vector(0, 1, -0.3f), Vector(0, 0, 1), 30.0f, 64, 48);
  const float tanHalf = std::tan(15.0f * 3.14159265f / 180.0f);
  const Vector f = cam.viewAxis();
  const Vector r = cross(f, Vector(0, 0, 1));
  const float rl = std::sqrt(dot(r, r));
  const Vector right(r.x / rl, r.y / rl, r.z / rl), up = cross(right, f);
  for (const Vector& c : corners) {
    const Vector d = sub(c, cam.position());
    const float depth = dot(d, f);
    ASSERT_GT(depth, 0.0f);
    EXPECT_LE(std::fabs(dot(d, up) / depth), tanHalf);
    EXPECT_LE(std::fabs(dot(d, right) / depth), tanHalf * 64.0f / 48.0f);
  }
  // Pixel rays are unit length and symmetric about the view axis.
  const Vector a = cam.pixelDirection(0, 0), b = cam.pixelDirection(63, 47);
  EXPECT_NEAR(dot(a, a), 1.0f, 1e-5f);
  EXPECT_NEAR(dot(a, f), dot(b, f), 1e-5f);
}

}  // namespace

namespace {

// Smoke around a glowing core, no light but the fire's: with the self-illumination map the light
// cache cells take the map's light, and the lit smoke adds diffuse colour x map x opacity.
TEST(VolumeImageRender, SelfIlluminationMapLightsTheSmoke) {
  auto render = [](bool lookup, float* cellLight) {
    ImageScene scene(16, 16, 16);
    vstest::TestVolumeShader& sh = scene.shader;
    for (int k = 0; k < kRampEntries; ++k) scene.ramp[size_t(k)] = Color(40.0f * k / kRampEntries, 0.0f, 0.0f);
    sh.flags |= VolumeFlag::kEmission | VolumeFlag::kDiffuse | VolumeFlag::kLightCache;
    sh.renderParams.smoketransp = -2.0f;
    sh.renderParams.shadingRequest = 1;
    sh.renderParams.diffuseColor = Color(1.0f);
    sh.renderParams.self_illum_map_min_pow = 0.0f;
    sh.renderParams.selfIllumLookup = lookup ? 1 : 0;
    EXPECT_TRUE(sh.lightCache->allocateGridLightCache(&sh, sh.gridSize));
    sh.bindChannel(VolumeShader::kSlotEmission, [](int x, int y, int z) {
      return (std::abs(x - 8) <= 1 && std::abs(y - 8) <= 1 && std::abs(z - 8) <= 1) ? 1.0f : 0.0f;
    });
    sh.bindChannel(VolumeShader::kSlotOpacity, [](int, int, int) { return 0.5f; });
    EXPECT_FALSE(sh.calcSelfIllumination(1.0f, 1.0f, 1));
    EXPECT_TRUE(sh.selfIllumMap.isPresent());
    host::DistantLight dark;
    dark.colour = Color(0.0f);
    const Vector centre = ImageScene::toWorld(Vector(8, 8, 8));
    const host::VolumeCamera camera(sub(centre, Vector(0, 0, 10)), centre, Vector(0, 1, 0), 30.0f, 16, 16);
    host::VolumeImageRender r(sh, camera, dark, Color(0.0f));
    std::vector<float> rgba;
    EXPECT_TRUE(r.render(1, rgba));
    // A cache cell two cells off the core holds the map there.
    host::DistantLightIlluminator illum(dark, sh);
    Color l;
    sh.lightCache->lookup(l, &sh, Vector(11, 8, 8), illum);
    Color m;
    sh.getSelfIllumination(m, Vector(11, 8, 8));
    *cellLight = l.r;
    EXPECT_FLOAT_EQ(l.r, lookup ? m.r : 0.0f);
    return rgba;
  };
  float withMap = 0.0f, without = 0.0f;
  const std::vector<float> lit = render(true, &withMap), dark = render(false, &without);
  EXPECT_GT(withMap, 0.0f);
  EXPECT_EQ(without, 0.0f);
  // Every pixel through the smoke gains light; green stays black (the fire is pure red).
  int brighter = 0;
  for (size_t i = 0; i < lit.size(); i += 4) {
    EXPECT_GE(lit[i], dark[i]);
    brighter += lit[i] > dark[i] * 1.01f + 1e-6f;
    EXPECT_EQ(lit[i + 1], 0.0f);
  }
  EXPECT_GT(brighter, 100);
}

}  // namespace
