// The demo's liquid particles through the dlopen'd render-side library: as spheres (mode 0) the
// picture has alpha above 0 at the projected centre of every particle of the sample's closed
// form and exactly 0 wherever the camera ray misses the box of all spheres; it is the same over
// two runs and on one and on all threads; releasing the frame, the delete export and the
// library's release export bring both heaps and the frame registry back to their start. In
// "geommode" 0 the host builds the particles through the atmospheric export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <lumo/VectorMath.h>
#include <lumo/lumalloc.h>
#include <max/maxheap.h>

#include "DefaultThreadCount.h"
#include "DemoParticles.h"
#include "DemoSequences.h"
#include "HostGlobals.h"
#include "LumoLibrary.h"
#include "RegisteredThreadManager.h"
#include "SimulatorNode.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "cache/FrameDataArray.h"
#include "PinholeRays.h"

namespace {

using LumoUtils::Vector;

constexpr int kTicksPerFrame = 160;
constexpr int kFrame = 2;
constexpr int kWidth = 80, kHeight = 60;

// Particle p of the liquid sample in frame f: 64 points on a sphere of radius 2.5 around
// (6, 6, 8 - 0.8 f), eight rings of eight.
Vector liquidParticle(int p, int f) {
  const double u = (p % 8) / 8.0 * 2.0 * M_PI, v = (p / 8) / 8.0 * M_PI;
  return Vector(float(6.0 + 2.5 * std::sin(v) * std::cos(u)), float(6.0 + 2.5 * std::sin(v) * std::sin(u)),
                float(8.0 - 0.8 * f + 2.5 * std::cos(v)));
}

// The pinhole ray through the centre of pixel (x, y): the field of view runs across the width.
Vector pixelRay(const lumostub::CameraSetup& c, int x, int y) {
  using namespace LumoUtils;
  const Vector f = normalize(c.target - c.position);
  const Vector r = normalize(cross(f, c.up));
  const Vector u = cross(r, f);
  const float t = std::tan(c.fov * 0.5f);
  const float sx = (2 * (x + 0.5f) / kWidth - 1) * t, sy = (1 - 2 * (y + 0.5f) / kHeight) * t * kHeight / kWidth;
  return normalize(f + r * sx + u * sy);
}

// The pixel whose centre ray passes nearest to p.
void project(const lumostub::CameraSetup& c, const Vector& p, int& x, int& y) {
  using namespace LumoUtils;
  const Vector f = normalize(c.target - c.position);
  const Vector r = normalize(cross(f, c.up));
  const Vector u = cross(r, f);
  const Vector d = p - c.position;
  const float t = std::tan(c.fov * 0.5f);
  const float sx = dot(d, r) / dot(d, f) / t, sy = dot(d, u) / dot(d, f) / (t * kHeight / kWidth);
  x = int(std::floor((sx + 1) * 0.5f * kWidth));
  y = int(std::floor((1 - sy) * 0.5f * kHeight));
}

// The library loaded as the host loads it, with the host's records handed over.
class HostedLibrary {
 public:
  HostedLibrary() {
    ok = lib.open(std::string(SOL_BINARY_DIR) + "/lumo_render_max/libsolvanefx_lumo.so");
    if (!ok) return;
    lib.exports().solLumoPassGlobals(nullptr, &globals, getFrameRegistry(), nullptr);
    lib.exports().solLumoInitLumoSpecificGlobals();
  }
  // The release export.
  void release() {
    if (!ok) return;
    lib.exports().solLumoReleaseLumoSpecificGlobals();
    lib.exports().solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
    ok = false;
  }
  ~HostedLibrary() { release(); }

  host::LumoLibrary lib;
  HostGlobals globals;
  bool ok = false;
};

// The library's statics made once per process and the frame's particle channels, decoded on
// first use and kept with the frame, are there from the first render on; the render threads keep
// blocks of their own until they end. Counts start after a first render and end after the
// threads.
void firstRender(host::SimulatorNode& node, const demo::ParticlePictureSetup& setup) {
  soltest::RegisteredThreadManager threads;
  HostedLibrary library;
  ASSERT_TRUE(library.ok) << library.lib.error();
  demo::renderParticlePicture(node, "Liquid", library.lib.exports(), setup);
}

struct Counts {
  int64_t renderer = lumostub::liveBlocks();
  int64_t maxHeap = maxstub::maxHeapLiveBlocks();
  int frames = getFrameRegistry()->count;
};

void expectBack(const Counts& start, const char* what) {
  EXPECT_EQ(lumostub::liveBlocks(), start.renderer) << what << ": the renderer allocator";
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), start.maxHeap) << what << ": the 3ds Max heap";
  EXPECT_EQ(getFrameRegistry()->count, start.frames) << what << ": the frame registry";
}

// The liquid sample loaded at kFrame.
struct LiquidNode {
  LiquidNode() {
    const std::string dir = soltest::makeTempDir("demoparticles");
    EXPECT_TRUE(demo::writeLiquidSequence(dir, kFrame + 2));
    node.name = "Liquid";
    node.cachePattern = dir + "/liquid_####.kel";
    node.settings.setInt("frmblend", 0);
    node.settings.setFloat("play_speed", 1.0f);
    node.settings.setInt("inplength", kFrame + 1);
    node.settings.setInt("animmode", 0);
    node.settings.setInt("loadnearest", 0);
    node.loadFrameForRenderTime(kFrame * kTicksPerFrame, kTicksPerFrame);
  }
  host::SimulatorNode node;
};

demo::ParticlePictureSetup spheres(int threads) {
  demo::ParticlePictureSetup s;
  s.mode = 0;
  s.time = kFrame * kTicksPerFrame;
  s.width = kWidth;
  s.height = kHeight;
  s.threads = threads;
  s.ground = false;
  return s;
}

}  // namespace

TEST(DemoParticles, SpheresThroughTheLoadedLibrary) {
  soltest::withWatchdog([] {
    LiquidNode liquid;
    ASSERT_NE(liquid.node.loader.currentFrame, nullptr);
    firstRender(liquid.node, spheres(1));
    const Counts start;
    {
      soltest::RegisteredThreadManager threads;
      HostedLibrary library;
      ASSERT_TRUE(library.ok) << library.lib.error();
      const demo::ParticlePicture picture =
          demo::renderParticlePicture(liquid.node, "Liquid", library.lib.exports(), spheres(1));
      ASSERT_EQ(picture.rgba.size(), size_t(kWidth) * kHeight * 4) << picture.error;
      EXPECT_EQ(picture.particles, 64);
      EXPECT_EQ(picture.held, 64);
      auto alpha = [&](int x, int y) { return picture.rgba[(size_t(y) * kWidth + size_t(x)) * 4 + 3]; };

      Vector lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
      const float r = demo::kParticleRadius;
      for (int p = 0; p < 64; ++p) {
        const Vector c = liquidParticle(p, kFrame);
        lo = Vector(std::min(lo.x, c.x - r), std::min(lo.y, c.y - r), std::min(lo.z, c.z - r));
        hi = Vector(std::max(hi.x, c.x + r), std::max(hi.y, c.y + r), std::max(hi.z, c.z + r));
        int x, y;
        project(picture.camera, c, x, y);
        ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight) << "particle " << p << " at " << x << "," << y;
        EXPECT_GT(alpha(x, y), 0.0f) << "particle " << p << " at " << x << "," << y;
      }
      int inside = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          if (soltest::rayMeetsBox(picture.camera.position, pixelRay(picture.camera, x, y), lo, hi)) {
            ++inside;
            continue;
          }
          ASSERT_EQ(alpha(x, y), 0.0f) << x << "," << y;
        }
      EXPECT_GT(inside, kWidth * kHeight / 10);
      EXPECT_LT(inside, kWidth * kHeight * 9 / 10);

      const demo::ParticlePicture again =
          demo::renderParticlePicture(liquid.node, "Liquid", library.lib.exports(), spheres(1));
      EXPECT_EQ(again.rgba, picture.rgba) << "the same over two runs";
      const int all = std::max(2, getDefaultThreadCount());
      const demo::ParticlePicture threaded =
          demo::renderParticlePicture(liquid.node, "Liquid", library.lib.exports(), spheres(all));
      EXPECT_EQ(threaded.threads, all);
      EXPECT_EQ(threaded.rgba, picture.rgba) << "the same on " << all << " threads";
      library.release();
    }
    expectBack(start, "after the renders");
  });
}

TEST(DemoParticles, AtmosphericModeBuildsTheParticlesInTheHost) {
  soltest::withWatchdog([] {
    LiquidNode liquid;
    demo::ParticlePictureSetup setup = spheres(1);
    setup.geommode = 0;
    firstRender(liquid.node, setup);
    const Counts start;
    {
      soltest::RegisteredThreadManager threads;
      HostedLibrary library;
      ASSERT_TRUE(library.ok) << library.lib.error();
      const demo::ParticlePicture picture =
          demo::renderParticlePicture(liquid.node, "Liquid", library.lib.exports(), setup);
      EXPECT_TRUE(picture.error.empty()) << picture.error;
      EXPECT_EQ(picture.held, 64) << "built by the atmospheric export";
      library.release();
    }
    expectBack(start, "after the atmospheric frame");
  });
}

// As fog (mode 4) and as points (mode 3), "geommode" 1, the particles scatter the one light with
// their colour: the medium is grey and lit by one light of colour I without ground or GI, so
// every pixel that it covers is lit in the proportions of colour x I, never brighter than
// colour x I x alpha (the white scatter, a light of intensity 1 before any shadow), and black
// where it is clear.
TEST(DemoParticles, FogAndPointsScatterTheLightInTheParticlesColour) {
  soltest::withWatchdog([] {
    LiquidNode liquid;
    soltest::RegisteredThreadManager threads;
    HostedLibrary library;
    ASSERT_TRUE(library.ok) << library.lib.error();
    float k[3];
    for (int c = 0; c < 3; ++c) k[c] = demo::kParticleColour[c] * demo::kLightColour[c];
    const struct {
      int mode;
      int minCovered;  // pixels of alpha 0.05 or more
    } rows[] = {{4, kWidth * kHeight / 20}, {3, 20}};
    for (const auto& row : rows) {
      SCOPED_TRACE(testing::Message() << "mode " << row.mode);
      demo::ParticlePictureSetup setup = spheres(1);
      setup.mode = row.mode;
      const demo::ParticlePicture picture =
          demo::renderParticlePicture(liquid.node, "Liquid", library.lib.exports(), setup);
      ASSERT_EQ(picture.rgba.size(), size_t(kWidth) * kHeight * 4) << picture.error;
      if (row.mode == 4) {
        ASSERT_GT(picture.fogGrid[0], 0);
      }
      int covered = 0;
      for (int i = 0; i < kWidth * kHeight; ++i) {
        const float* p = &picture.rgba[size_t(i) * 4];
        SCOPED_TRACE(testing::Message() << "pixel " << i % kWidth << "," << i / kWidth);
        if (p[3] == 0.0f) {
          ASSERT_TRUE(p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f);
          continue;
        }
        for (int c = 0; c < 3; ++c) ASSERT_LE(p[c], k[c] * p[3] * 1.001f + 1e-6f) << "channel " << c;
        if (p[3] < 0.05f) continue;
        ++covered;
        ASSERT_GT(p[1], 1e-3f * p[3]) << "lit";
        EXPECT_NEAR(p[0] / p[1], k[0] / k[1], 1e-3f * k[0] / k[1]);
        EXPECT_NEAR(p[2] / p[1], k[2] / k[1], 1e-3f * k[2] / k[1]);
      }
      EXPECT_GE(covered, row.minCovered);
    }
    library.release();
  });
}
