// The base illuminator: construction defaults, the fallback generator's sequence, the slots'
// base answers, the outputs by flag bit, the emission attenuation helper and the seed guard.
#include "volume/Illuminator.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "volume/SavedValueGuard.h"

namespace {

// Smallest concrete illuminator: illuminate hands the given colour straight back, and
// attenuateByMedia notes its distance and halves red only, so a test can see that it was called
// and with what.
class TestIlluminator : public VolumeShader::Illuminator {
 public:
  // Stays -1 until attenuateByMedia is called.
  float attenuatedAt = -1.0f;
  LumoUtils::Color& illuminate(LumoUtils::Color& out, const LumoUtils::Vector&,
                               const LumoUtils::Color& colour, VolumeShader::LightSampleArray*,
                               LumoUtils::LightingResult*) override {
    out = colour;
    return out;
  }
  void attenuateByMedia(LumoUtils::AColor& colour, float distance) override {
    attenuatedAt = distance;
    colour.r *= 0.5f;
  }
};

// The generator as written: a 32-bit LCG scaled into [0, 1).
float referenceRandom(uint32_t& seed) {
  // Unsigned arithmetic wraps modulo 2^32. From the default seed 7 the sum is 7724619060, which
  // wraps to 3429651764.
  seed = seed * 1103515245u + 12345u;
  // The largest state divides to exactly 1.0, so the last factor is what keeps the result below 1.
  // State 3429651764 gives about 0.79853.
  return float(double(seed) / 4294967295.0) * 0.99999899f;
}

}  // namespace

TEST(Illuminator, ConstructedDefaults) {
  TestIlluminator il;
  EXPECT_EQ(il.seed, 7u);
  EXPECT_EQ(il.timeScale, 1.0f);
  EXPECT_EQ(il.screenX, -1.0f);
  EXPECT_EQ(il.screenY, -1.0f);
  EXPECT_EQ(il.rayWeight.r + il.rayWeight.g + il.rayWeight.b + il.rayWeight.a, 4.0f);
  EXPECT_EQ(il.elementFlags | il.rayKindFlags | il.rayTypeFlags | il.sampleOffset, 0);
  EXPECT_EQ(il.shader, nullptr);
  for (const LumoUtils::AColor& e : il.elements) EXPECT_EQ(e.r + e.g + e.b + e.a, 0.0f);
}

TEST(Illuminator, FallbackGeneratorStartsAtTheSeededValue) {
  TestIlluminator il;
  EXPECT_NEAR(il.getRandom(), 0.79853f, 1e-5f);
  EXPECT_EQ(il.seed, 3429651764u);
  uint32_t seed = 3429651764u;
  for (int i = 0; i < 1000; ++i) {
    const float r = il.getRandom();
    // Exact equality holds because both sides do the same arithmetic. referenceRandom advances its
    // own seed by reference, so the two sequences move in step.
    EXPECT_EQ(r, referenceRandom(seed));
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, 1.0f);
  }
  il.seed = 0xFFFFFFFFu - 12344u;  // the next state is the largest
  EXPECT_LT(il.getRandom(), 1.0f);
}

TEST(Illuminator, BaseSlotsAnswerNothing) {
  TestIlluminator il;
  VolumeShader s;
  EXPECT_EQ(il.getRayDepth(), 0);
  il.setShader(&s);
  EXPECT_EQ(il.shader, &s);
  il.beginShade();
  il.endShade();
  EXPECT_FALSE(il.isRayWeightZero());
  // The nonzero starting values show that getRayKind really writes both outputs.
  int caustics = 5, reflect = 5, depth = 0;
  float weight = 0.0f;
  il.getRayKind(caustics, reflect);
  EXPECT_EQ(caustics, 0);
  EXPECT_EQ(reflect, 0);
  RayMarchContext rec;
  const LumoUtils::Vector v(0, 0, 1);
  EXPECT_TRUE(il.traceThroughCutter(nullptr, 0.0f, 0, &rec, nullptr, nullptr, nullptr, nullptr,
                                    v, caustics, depth, weight));
  LumoUtils::AColor w(1.0f);
  uint8_t addEnv = 1, second = 0;
  LumoUtils::Color c1(0.0f), c2(0.0f);
  EXPECT_FALSE(il.traceSecondaryRays(false, false, 1.0f, 1.0f, v, v, v, v, 0, 1, 0.0f, 0x20,
                                     0.0f, &rec, nullptr, nullptr, 0.5f, 1.0f, 0.0f, w, addEnv,
                                     second, c1, c2));
  VolumeShader::Illuminator::CameraParams cam{};
  il.getCameraParams(cam);
  EXPECT_EQ(cam.valid, 0);
  il.scaleLightResults(0.5f, 0.5f, 0.1f);
  il.addLightResult(LumoUtils::AColor(1.0f));
}

TEST(Illuminator, OutputsInFlagOrder) {
  TestIlluminator il;
  // Bits 0 to 11 select elements[0] to elements[11], and bits 12 to 14 the three separate outputs.
  // Zero, several bits at once (3, -1) or a higher bit (0x8000) give null, so a caller with an
  // unchecked flag must test the pointer.
  for (int n = 0; n < 12; ++n) EXPECT_EQ(il.output(1 << n), &il.elements[n]) << n;
  EXPECT_EQ(il.output(0x1000), &il.marchNormal);
  EXPECT_EQ(il.output(0x2000), &il.sampleDepth);
  EXPECT_EQ(il.output(0x4000), &il.sampleTag);
  EXPECT_EQ(il.output(0), nullptr);
  EXPECT_EQ(il.output(3), nullptr);
  EXPECT_EQ(il.output(0x8000), nullptr);
  EXPECT_EQ(il.output(-1), nullptr);
}

TEST(Illuminator, EmissionAttenuationUsesTheSegmentPosition) {
  TestIlluminator il;
  RayMarchContext seg;
  seg.t = 2.5f;
  seg.emission = LumoUtils::AColor(1.0f, 1.0f, 1.0f, 0.0f);
  // The helper takes the distance from seg.t and passes it to the virtual attenuateByMedia. The
  // colour is changed in place, so seg.emission.r goes from 1 to 0.5.
  il.attenuateEmission(seg.emission, seg);
  EXPECT_EQ(il.attenuatedAt, 2.5f);
  EXPECT_EQ(seg.emission.r, 0.5f);
}

TEST(SavedValueGuard, PutsFlagsAndSeedBackWhenAnExceptionPasses) {
  TestIlluminator il;
  il.rayKindFlags = 0x40;
  // The top bit is set, so the guard has to bring back all 32 bits, including a value above
  // INT32_MAX.
  il.seed = 0x80000001u;
  try {
    // The guards must live inside the try block: unwinding destroys them before the handler is
    // entered, and that is when the old values are written back. They hold addresses, so il has to
    // outlive them.
    SavedValueGuard flags(&il.rayKindFlags);
    SavedValueGuard seed(&il.seed);
    il.rayKindFlags |= 6;
    il.seed = 99;
    throw std::runtime_error("lighting failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(il.rayKindFlags, 0x40);
  EXPECT_EQ(il.seed, 0x80000001u);
}
