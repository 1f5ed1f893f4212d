// Atmospheric shading from many threads at once: every thread shades its own rays through the
// same instances (two overlapping slabs, one of them cut by a shared box cutter); the results
// equal a one-thread run bit for bit.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "AtmosphereScene.h"
#include "BoxFaceTree.h"
#include "Watchdog.h"
#include "volume/AtmosphericShading.h"
#include "volume/VolumeFlags.h"

using LumoUtils::Color;
using LumoUtils::Vector;

namespace {

// The 8 x 8 x 8 grid starts at z = at. With x, y and z in 0..7 the density factor runs from 0.3 to
// 2.4, so every cell absorbs and no opacity turns negative.
void makeLitSlab(vstest::AtmosShader& s, float at, float density) {
  vstest::placeShader(s, 8, 8, 8, Vector(0, 0, at));
  s.record = false;
  s.bindChannel(VolumeShader::kSlotOpacity,
                [&](int x, int y, int z) { return density * (1.0f + 0.1f * float(x + y - z)); });
  s.bindChannel(VolumeShader::kSlotRed, [](int x, int, int) { return 0.1f * float(x); });
  s.bindChannel(VolumeShader::kSlotGreen, [](int, int y, int) { return 0.1f * float(y); });
  s.bindChannel(VolumeShader::kSlotBlue, [](int, int, int z) { return 0.1f * float(z); });
  s.flags = VolumeFlag::kGridBound | VolumeFlag::kEmission | VolumeFlag::kDiffuse |
            VolumeFlag::kJitter;
  s.renderParams.sampler = 1;
  s.renderParams.rendstep = 0.4f;
  s.renderParams.rendshadstep = 0.7f;
  s.renderParams.shadingRequest = 0x71;
  s.renderParams.diffuseColor = Color(0.6f, 0.5f, 0.4f);
}

struct Result {
  int n;
  Color colour, alpha;
};

// The illuminator is local and seeded from the ray index, so random draws depend on i alone, not
// on which thread runs the ray or when.
Result shadeRay(VolumeShader* const* shaders, int i) {
  vstest::TestIlluminator illum;
  illum.seed = uint32_t(1000 + i);
  illum.lightBase = Color(0.8f, 0.7f, 0.6f);
  // x and y stay within 0.5..7.5 at both ends while z goes from -1 to 16, so each ray crosses both
  // slabs.
  const Vector start(0.5f + 0.11f * float(i % 64), 0.5f + 0.05f * float(i % 128), -1.0f);
  const Vector end(7.5f - 0.1f * float(i % 64), 7.5f - 0.05f * float(i % 128), 16.0f);
  Result r;
  // Shadow rays pass no colour pointer, so theirs keeps this value in both runs.
  r.colour = Color(0.25f);
  const int kind = i % 3;  // colour, stochastic colour, shadow
  r.n = shadeAtmosphericSegments(nullptr, start, end, kind == 2 ? nullptr : &r.colour, r.alpha,
                                 illum, 0.0f, shaders, 2, false, 1.0f, kind == 1 ? 3 : 0);
  return r;
}

}  // namespace

TEST(AtmosphericShadingMT, ThreadsShadeTheirRaysAsOneThreadDoes) {
  soltest::withWatchdog([] {
    vstest::AtmosShader a, b;
    makeLitSlab(a, 0.0f, 0.15f);
    makeLitSlab(b, 4.5f, 0.25f);
    vstest::BoxFaceTree cutter(Vector(2, 2, 5), Vector(6, 6, 9));
    b.cutter = &cutter;
    // Keeps b outside the box: a ray through its middle meets b before z = 5 and again after z =
    // 9.
    b.flags |= VolumeFlag::kInvertCutter;
    VolumeShader* shaders[2] = {&a, &b};

    const int kRays = 512, kThreads = 8;
    // Sized up front, so threads write separate elements without a lock.
    std::vector<Result> want(kRays), got(kRays);
    for (int i = 0; i < kRays; ++i) want[i] = shadeRay(shaders, i);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // A stride of 8 over three ray kinds gives each thread all of them: thread 0 takes rays 0,
        // 8, 16, of kinds 0, 2, 1.
        for (int i = t; i < kRays; i += kThreads) got[i] = shadeRay(shaders, i);
      });
    for (std::thread& t : threads) t.join();

    int shaded = 0;
    for (int i = 0; i < kRays; ++i) {
      EXPECT_EQ(got[i].n, want[i].n) << i;
      EXPECT_EQ(got[i].colour.r, want[i].colour.r) << i;
      EXPECT_EQ(got[i].colour.b, want[i].colour.b) << i;
      EXPECT_EQ(got[i].alpha.g, want[i].alpha.g) << i;
      if (want[i].alpha.g > 0.0f) ++shaded;
    }
    // Guards against a pass in which both runs agree only because nothing was shaded.
    EXPECT_GT(shaded, kRays / 2);
  });
}
