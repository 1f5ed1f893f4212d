// The demo's sample fire and liquid rendered through the dlopen'd render-side library as the
// demo does it: the host's steps, the render object and instance, the preparation at frame
// begin, the binding and the shader core. Alpha is exactly 0 wherever the camera ray misses the
// grid's world box and above 0 along the fire's core and at the liquid sphere's centre, both
// found from the samples' closed-form fields; images repeat over runs and thread counts, and
// every block comes back once the library is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <lumo/VectorMath.h>
#include <lumo/lumalloc.h>
#include <lumostub/Renderer.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/maxheap.h>
#include <max/object.h>

#include "DemoSequences.h"
#include "DemoVolumeRender.h"
#include "LumoLibrary.h"
#include "max/SolLumoExports.h"
#include "SimulatorNode.h"
#include "TempDir.h"
#include "VolumeRenderHost.h"
#include "WinThreadManager.h"
#include "cache/FrameDataArray.h"
#include "PinholeRays.h"
#include "FrontCamera.h"

namespace {

using LumoUtils::Vector;

constexpr int kSize = 64;
constexpr int kTicks = 160;
constexpr float kFov = 0.5f;  // across the width

// The pixel whose centre ray passes nearest to p.
void projectPixel(const Vector& eye, const Vector& p, int& x, int& y) {
  const float s = std::tan(kFov * 0.5f);
  const float d = p.y - eye.y;
  x = int(std::floor(((p.x - eye.x) / d / s + 1) * 0.5f * kSize));
  y = int(std::floor((1 - (p.z - eye.z) / d / s) * 0.5f * kSize));
}

struct Sample {
  std::string pattern;
  int frames;
  void (*settings)(host::SimulatorNode&);
  Vector eye;
};

// One render of the sample at a scene frame (played at full speed: the cache frame of that
// number) on threads render threads.
std::vector<float> render(const host::LumoExports& library, const Sample& sample, int sceneFrame,
                          LumoUtils::ThreadManager* manager, int threads) {
  host::SimulatorNode node("Sample01");
  node.cachePattern = sample.pattern;
  node.settings.setInt("frmblend", 1);
  node.settings.setFloat("play_speed", 1.0f);
  node.settings.setInt("inplength", sample.frames - 1);
  sample.settings(node);
  demo::PlainMaterial material;
  auto* sceneNode = static_cast<maxstub::Node*>(node.sceneNode());
  sceneNode->material = &material;
  soltest::FrontCamera camera(kFov, sample.eye);

  lumostub::Renderer renderer;
  renderer.settings().imageWidth = renderer.settings().imageHeight = kSize;
  host::VolumeRenderHost host(library);
  EXPECT_TRUE(host.addNode(node));
  host.applySettings(renderer, {threads, false});
  lumostub::SceneRender run(renderer);
  lumostub::SceneRenderSetup setup;
  setup.camera = &camera.node;
  setup.threadManager = manager;
  setup.threads = threads;
  setup.frames = {sceneFrame * kTicks};
  setup.hostFrameSteps = [&](TimeValue t) { host.frameSteps(t); };
  EXPECT_TRUE(run.run(setup)) << run.lastError();
  host.release();
  sceneNode->material = nullptr;
  return run.frameImages().empty() ? std::vector<float>() : run.frameImages()[0];
}

// The demo's fire settings without additional lights.
void unlitFireSettings(host::SimulatorNode& node) {
  demo::fireRenderSettings(node);
  node.settings.setInt("al_enable", 0);
}

float alphaAt(const std::vector<float>& image, int x, int y) {
  return image[(size_t(y) * kSize + size_t(x)) * 4 + 3];
}

// Alpha exactly 0 wherever the ray misses the world box; returns the pixels whose ray meets it.
int expectNothingBesideTheBox(const std::vector<float>& image, const Vector& eye, const Vector& lo, const Vector& hi) {
  int inside = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      if (soltest::rayMeetsBox(eye, soltest::pinholeRay(x, y, kSize, kFov), lo, hi)) {
        ++inside;
        continue;
      }
      EXPECT_EQ(alphaAt(image, x, y), 0.0f) << x << "," << y;
      if (alphaAt(image, x, y) != 0.0f) return inside;
    }
  return inside;
}

TEST(SampleRender, FireAndLiquidThroughTheLoadedLibrary) {
  maxstub::setTicksPerFrame(kTicks);
  const std::string dir = soltest::makeTempDir("samplerender");
  ASSERT_TRUE(demo::writeFireSequence(dir, 6));
  ASSERT_TRUE(demo::writeLiquidSequence(dir, 3));
  // The fire without the lighting passes: the self-illumination map splats its cells from all
  // of the library's threads, which leaves its sums repeatable only to a few ulps.
  const Sample fire{dir + "/fire_####.kel", 6, unlitFireSettings, Vector(0, -6, 1.2f)};
  const Sample liquid{dir + "/liquid_####.kel", 3, demo::liquidRenderSettings, Vector(0, -4, 0.6f)};
  // Loading runs the library's static set-up, which lasts as long as the process.
  host::LumoLibrary loaded;
  ASSERT_TRUE(loaded.open(SOL_LUMO_LIBRARY)) << loaded.error();
  // So do the library's log, opened by its first line, and the renderer 3ds Max makes current.
  loaded.exports().createRenderSpecificData(nullptr);
  GetCOREInterface()->GetCurrentRenderer(true);
  // And the host's frame registry keeps the storage it grew into.
  {
    host::SimulatorNode warm("Warm");
    warm.cachePattern = fire.pattern;
    warm.loadFrameForRenderTime(0, kTicks);
  }
  const int64_t live = lumostub::liveBlocks(), maxLive = maxstub::maxHeapLiveBlocks();
  const int frames = getFrameRegistry()->count;
  LumoUtils::ThreadManager* manager = LumoUtils::createWinThreadManager();
  ASSERT_NE(manager, nullptr);
  {
    const demo::DemoRenderLibrary library;
    ASSERT_NE(library.exports(), nullptr);
    const host::LumoExports& lib = *library.exports();

    // The fire at scene frame 3: cells of 0.1 around (8, 8, 0) over 16 x 16 x 24, its core at
    // (8 + 2 sin(0.4 f), 8, 4 + 0.5 f) in cells.
    const std::vector<float> image = render(lib, fire, 3, manager, 1);
    ASSERT_EQ(image.size(), size_t(kSize) * kSize * 4);
    const int inside = expectNothingBesideTheBox(image, fire.eye, Vector(-0.8f, -0.8f, 0), Vector(0.8f, 0.8f, 2.4f));
    EXPECT_GT(inside, kSize * kSize / 10);
    EXPECT_LT(inside, kSize * kSize);
    const float cx = 8 + 2 * std::sin(0.4f * 3), cz = 4 + 0.5f * 3;
    for (float dz : {-3.0f, 0.0f, 3.0f}) {
      int x = 0, y = 0;
      projectPixel(fire.eye, Vector((cx - 8) * 0.1f, 0, (cz + dz) * 0.1f), x, y);
      ASSERT_TRUE(x >= 0 && x < kSize && y >= 0 && y < kSize);
      EXPECT_GT(alphaAt(image, x, y), 0.0f) << "core at " << dz;
      EXPECT_GT(image[(size_t(y) * kSize + size_t(x)) * 4], 0.0f) << "the core glows at " << dz;
    }
    EXPECT_EQ(render(lib, fire, 3, manager, 1), image) << "the same over two runs";
    EXPECT_EQ(render(lib, fire, 3, manager, 0), image) << "the same on every thread";

    // The liquid at scene frame 1: a sphere of radius 3 cells around (6, 6, 8 - 0.8 f) over
    // 12^3 cells of 0.1 around (6, 6, 0).
    const std::vector<float> surface = render(lib, liquid, 1, manager, 1);
    ASSERT_EQ(surface.size(), size_t(kSize) * kSize * 4);
    expectNothingBesideTheBox(surface, liquid.eye, Vector(-0.6f, -0.6f, 0), Vector(0.6f, 0.6f, 1.2f));
    int x = 0, y = 0;
    projectPixel(liquid.eye, Vector(0, 0, (8 - 0.8f) * 0.1f), x, y);
    EXPECT_GT(alphaAt(surface, x, y), 0.0f) << "the sphere's centre";
    EXPECT_EQ(render(lib, liquid, 1, manager, 0), surface) << "the same on every thread";
  }
  LumoUtils::destroyWinThreadManager(manager);
  EXPECT_EQ(getFrameRegistry()->count, frames);
  // The library's threads say goodbye to the debugger as they end; the platform's capture of
  // those texts (the last 512) may have grown its list by one block.
  EXPECT_GE(lumostub::liveBlocks(), live);
  EXPECT_LE(lumostub::liveBlocks(), live + 1);
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), maxLive);
}

}  // namespace
