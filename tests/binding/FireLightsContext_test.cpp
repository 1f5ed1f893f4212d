// Fire lights through a renderer context: caustic photons from a scripted generator (the pick,
// the origin on the light's sphere, the direction, the power, the time warp, the photon fields)
// and the light-done call of direct lighting.
#include <gtest/gtest.h>
#include <cmath>
#include <lumo/BRDFSampler.h>
#include <lumo/LumoContext.h>
#include <lumo/SequenceData.h>
#include <vector>
#include "lumo/FireLightsLumo.h"
#include "RaylessContext.h"

namespace {

// The address of ownerObject is what a photon's context must name as its light, and active
// switches the whole light off.
class TestFireLights : public FireLightsLumo {
 public:
  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return &ownerObject; }
  bool isActive(const LumoUtils::LumoContext&) override { return active; }
  int ownerObject = 0;
  bool active = true;
};

// Hands out the scripted numbers in order.
class ScriptedRandom : public LumoUtils::RandomGenerator {
 public:
  // Past the end it returns 0.5 and leaves next alone, so next counts the scripted numbers used
  // and not the calls made.
  float getRandom() override { return next < values.size() ? values[next++] : 0.5f; }
  std::vector<float> values;
  size_t next = 0;
};

class TestSequence : public LumoUtils::SequenceData {
 public:
  // The condition covers both the id and hasShape, so the shape is handed out for that one id only
  // while a test enables it. The pointer refers to a member and is valid as long as the sequence
  // is.
  PluginInterface* getInterface(uint32_t id) override { return id == 0x77CFB2B2 && hasShape ? &shape : nullptr; }
  LumoUtils::TimeSamplingShape shape;
  bool hasShape = false;
};

class PhotonContext : public soltest::RaylessContext {
 public:
  // Records the arguments, then lets the base context do the real set-up, since the tests read the
  // ray's origin and direction from the context afterwards.
  void setupRay(const LumoUtils::Vector& o, const LumoUtils::Vector& d, double t, float mn, float mx,
                const LumoUtils::simd::Color3f& w) override {
    ++setups;
    time = t, minD = mn, maxD = mx, weight = w;
    LumoUtils::LumoContext::setupRay(o, d, t, mn, mx, w);
  }
  int setups = 0;
  // Starts at -1, a value no test expects, so a time or distance of 0 is known to have been passed
  // in.
  double time = -1;
  float minD = -1, maxD = -1;
  LumoUtils::simd::Color3f weight{0, 0, 0, 0};
};

// Wires a context to its own sequence and random numbers. The pointers lead to members, so an
// instance must stay where it was built. Without time sampling an emission uses five numbers, with
// it six.
struct Photon {
  TestSequence sequence;
  ScriptedRandom random;
  PhotonContext context;
  Photon(std::vector<float> u, bool timeSampling) {
    random.values = std::move(u);
    sequence.random = &random;
    sequence.timeSampling = timeSampling;
    context.sequence = &sequence;
  }
};

void addLight(FireLightsLumo& fl, LumoUtils::Color c, LumoUtils::Vector p, float radius) {
  // A failed ASSERT returns from this helper only; the calling test would carry on without the
  // light.
  ASSERT_TRUE(fl.lights.appendItem(FireLightProps{c, p, radius}));
}

TEST(FireLightsEmission, OriginDirectionAndPowerOfOnePhoton) {
  TestFireLights fl;
  fl.photonMult = 2.0f;
  addLight(fl, {1, 2, 3}, {1, 0, 0}, 1.0f);
  addLight(fl, {2, 2, 2}, {10, 20, 30}, 0.5f);
  fl.buildLightProbabilities();
  // u0 above the first cumulative picks the second light.
  const float u[] = {0.9f, 0.25f, 0.125f, 0.375f, 0.75f};
  // The lights weigh 2 x 1 = 2 and 2 x 0.25 = 0.5, so the first cumulative is 0.8 and 0.9 picks
  // the second, with probability 0.2. The next two numbers set the direction and the last two the
  // point on the sphere: z = -0.5 and phi = 135 degrees put the origin near (9.694, 20.306,
  // 29.75).
  Photon ph({u[0], u[1], u[2], u[3], u[4]}, false);
  fl.sampleEmission(ph.context, 3.0f);
  ASSERT_EQ(ph.context.setups, 1);
  const double p1 = 2.0 * 0.25, p0 = 2.0 * 1.0;  // mean x r^2
  const double prob = p1 / (p0 + p1);
  const double z = 1 - 2 * 0.75, s = std::sqrt(1 - z * z), phi = 2 * M_PI * 0.375;
  EXPECT_NEAR(ph.context.rayOrigin.x, 10 + 0.5 * s * std::cos(phi), 1e-5);
  EXPECT_NEAR(ph.context.rayOrigin.y, 20 + 0.5 * s * std::sin(phi), 1e-5);
  EXPECT_NEAR(ph.context.rayOrigin.z, 30 + 0.5 * z, 1e-5);
  const double dz = 1 - 2 * 0.25, ds = std::sqrt(1 - dz * dz), dphi = 2 * M_PI * 0.125;
  const LumoUtils::Vector d = ph.context.rayDirection;
  EXPECT_NEAR(d.x, ds * std::cos(dphi), 1e-6);
  EXPECT_NEAR(d.y, ds * std::sin(dphi), 1e-6);
  EXPECT_NEAR(d.z, dz, 1e-6);
  EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0, 1e-6);
  EXPECT_EQ(ph.context.time, 0.0);
  EXPECT_EQ(ph.context.minD, 0.0f);
  EXPECT_EQ(ph.context.maxD, 1e18f);
  EXPECT_EQ(ph.context.weight.r, 1.0f);
  EXPECT_EQ(ph.context.weight.a, 1.0f);
  EXPECT_EQ(ph.context.light, &fl.ownerObject);
  // Comes to 0.5 x 2 x 6 / 0.2 = 30. Dividing by the pick probability makes up for how seldom this
  // light is chosen, so a change to the pick weights must change the power with it.
  const double want = 2.0 * 0.25 * 2.0 * (3.0 * 2.0) / prob;  // colour r^2 2 e / p
  EXPECT_NEAR(ph.context.photonColor.r, want, want * 1e-5);
  EXPECT_NEAR(ph.context.photonColor.b, want, want * 1e-5);
  EXPECT_EQ(ph.context.photonScale, 0.0f);  // bit 26 clear
}

TEST(FireLightsEmission, TimeWarpFollowsTheShape) {
  // Below a and above 1 - a the warp follows a square root, and between them it is linear. For
  // shape 0.8 the pieces meet at u = 0.125, where both give 0.2. The three warped cases take one
  // input from each piece: 0.05 gives about 0.126, 0.95 about 0.874, and 0.5 stays 0.5.
  const double k = 0.8, a = 0.5 / k * (1 - k);  // a = 0.125
  ASSERT_NEAR(a, 0.125, 1e-12);
  const struct {
    bool hasShape;
    float shape;
    float u3;
    double want;
  } cases[] = {
      {false, 0, 0.3f, 0.3f},
      {true, 0.9999995f, 0.7f, 0.7f},
      {true, 0.8f, 0.05f, std::sqrt(2 * double(0.05f) * (1 - k) * k)},
      {true, 0.8f, 0.95f, 1 - std::sqrt(2 * (1 - double(0.95f)) * (1 - k) * k)},
      {true, 0.8f, 0.5f, ((1 - 2 * (1 - k)) * (double(0.5f) - a)) / (1 - 2 * a) + (1 - k)},
  };
  for (const auto& c : cases) {
    TestFireLights fl;
    addLight(fl, {1, 1, 1}, {0, 0, 0}, 1.0f);
    fl.buildLightProbabilities();
    Photon ph({0.5f, 0.5f, 0.5f, c.u3, 0.5f, 0.5f}, true);
    ph.sequence.hasShape = c.hasShape;
    ph.sequence.shape.shape = c.shape;
    fl.sampleEmission(ph.context, 1.0f);
    EXPECT_NEAR(ph.context.time, c.want, 1e-6) << c.u3;
    EXPECT_EQ(ph.random.next, 6u);  // u3 drawn between the direction and the origin
  }
}

TEST(FireLightsEmission, PickAgainstALinearScan) {
  TestFireLights fl;
  // Black lights repeat the cumulative before them and must be passed over. The weights sum to
  // 7.75, so u0 = 0.5 stands for 3.875; the first four lights reach 3.5, and the pick skips the
  // black lights 4 and 5 for light 6.
  const float colours[] = {0.5f, 0, 2, 1, 0, 0, 3, 0.25f, 1};
  for (int i = 0; i < 9; ++i) addLight(fl, {colours[i], colours[i], colours[i]}, {float(i), 0, 0}, 1.0f);
  fl.buildLightProbabilities();
  for (int j = 0; j <= 200; ++j) {
    const float u0 = j / 200.0f;
    // The first light whose cumulative is not below u0, else the last.
    int want = 8;
    for (int i = 0; i < 9; ++i) {
      if (u0 <= fl.lightProbs.items[i].cumulative) {
        want = i;
        break;
      }
    }
    EXPECT_EQ(fl.pickLight(u0), want) << u0;
  }
}

TEST(FireLightsEmission, OneLightIsAlwaysPickedAndBlackLightsGiveNoPower) {
  TestFireLights one;
  addLight(one, {1, 1, 1}, {0, 0, 0}, 1.0f);
  one.buildLightProbabilities();
  for (float u0 : {0.0f, 0.5f, 0.999f}) EXPECT_EQ(one.pickLight(u0), 0);
  TestFireLights black;
  for (int i = 0; i < 4; ++i) addLight(black, {0, 0, 0}, {float(i), 0, 0}, 1.0f);
  black.buildLightProbabilities();
  // With no power at all, no cumulative reaches 0.25, so the search falls through to the last
  // light. The photon is still set up there, and its power must be a plain 0 although the pick has
  // no probability to divide by.
  EXPECT_EQ(black.pickLight(0.25f), 3);
  Photon ph({0.25f, 0.5f, 0.5f, 0.5f, 0.5f}, false);
  // Bit 26 asks for the extra photon fields, so it has to be set before the emission. The first
  // emission test leaves it clear and finds a scale of 0.
  ph.context.rayFlags = uint64_t(1) << 26;
  black.sampleEmission(ph.context, 1.0f);
  ASSERT_EQ(ph.context.setups, 1);
  EXPECT_NEAR(ph.context.rayOrigin.x, 3.0 - 1.0, 1e-6);  // z 0, phi pi: the sphere's -x point
  EXPECT_NEAR(ph.context.rayOrigin.z, 0.0, 1e-6);
  EXPECT_EQ(ph.context.photonColor.r, 0.0f);
  EXPECT_EQ(ph.context.photonColor.g, 0.0f);
  EXPECT_EQ(ph.context.photonColor.b, 0.0f);
  EXPECT_EQ(ph.context.photonScale, 1.0f);
  EXPECT_EQ(ph.context.photonBias, 0.5f);
  EXPECT_EQ(ph.context.photonFilter.r, 0.0f);
}

TEST(FireLightsEmission, NothingWhenInactiveOrWithoutLights) {
  TestFireLights none;
  Photon a({0.5f}, false);
  none.sampleEmission(a.context, 1.0f);
  EXPECT_EQ(a.context.setups, 0);
  // With no lights the random sequence must not advance either, so an empty fire leaves the
  // numbers of later draws unchanged.
  EXPECT_EQ(a.random.next, 0u);
  TestFireLights off;
  off.active = false;
  addLight(off, {1, 1, 1}, {0, 0, 0}, 1.0f);
  off.buildLightProbabilities();
  Photon b({0.5f}, false);
  off.sampleEmission(b.context, 1.0f);
  EXPECT_EQ(b.context.setups, 0);
  EXPECT_EQ(b.context.light, nullptr);
}

// Records the light-done calls.
class DoneBRDF : public LumoUtils::BRDFSampler {
 public:
  LumoUtils::simd::Color3f getDiffuseColor(LumoUtils::simd::Color3f&) override { return LumoUtils::simd::Color3f(0.0f); }
  LumoUtils::simd::Color3f getLightMult(LumoUtils::simd::Color3f&) override { return LumoUtils::simd::Color3f(0.0f); }
  LumoUtils::simd::Color3f eval(const LumoUtils::LumoContext&, const LumoUtils::Vector&, LumoUtils::simd::Color3f&,
                                LumoUtils::simd::Color3f&, float, int) override {
    // Black for any light, so a shaded point and a skipped one return the same colour. Only the
    // recorded calls tell them apart.
    return LumoUtils::simd::Color3f(0.0f);
  }
  void lightDone(int flag) override { done.push_back(flag); }
  std::vector<int> done;
};

TEST(FireLightsShading, SkipAndInactiveGiveBlackAndLightDoneFollowsBitSix) {
  const struct {
    int skip;
    bool active;
    uint8_t flagsByte;
    std::vector<int> done;
  } cases[] = {
      {1, true, 0x00, {}},     {1, true, 0x40, {1}}, {1, true, 0xBF, {}}, {0, false, 0x00, {}},
      {0, false, 0x40, {1}},   {0, true, 0x00, {0}}, {0, true, 0x40, {1}},
  };
  for (const auto& c : cases) {
    TestFireLights fl;
    fl.active = c.active;
    ASSERT_TRUE(fl.lights.appendItem(FireLightProps{{1, 1, 1}, {0, 0, 0}, 1.0f}));
    fl.buildLightPacks();
    fl.buildLightProbabilities();
    PhotonContext context;
    context.flagsByte = c.flagsByte;
    // Set to a value other than black, so that a write of the returned black into the context
    // would show.
    context.resultColor = LumoUtils::simd::Color3f(0.5f);
    DoneBRDF brdf;
    const LumoUtils::simd::Color3f r = fl.shadeDirect(context, &brdf, c.skip);
    EXPECT_EQ(r.r, 0.0f);
    EXPECT_EQ(r.g, 0.0f);
    EXPECT_EQ(r.b, 0.0f);
    EXPECT_EQ(brdf.done, c.done) << c.skip << c.active << int(c.flagsByte);
    EXPECT_EQ(context.resultColor.r, 0.5f);  // the context is not touched
  }
}

}  // namespace
