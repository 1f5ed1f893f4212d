// A simulator node rendered by the renderer stand-in through its render object: the host's
// shader, its instance, the preparation of the cache frame and the shader core. Alpha is 0
// wherever the camera ray misses the grid's world box and above 0 through the smoke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <lumo/VectorMath.h>
#include <lumo/lumalloc.h>
#include <lumostub/Renderer.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/maxheap.h>
#include <max/object.h>

#include "HostFrames.h"
#include "LosslessCubeFrame.h"
#include "LinkedExports.h"
#include "LumoLibrary.h"
#include "RenderDataRig.h"
#include "SimulatorBaseObject.h"
#include "SimulatorNode.h"
#include "SimulatorParams.h"
#include "TempDir.h"
#include "max/SimulatorLayout.h"
#include "max/SolLumoExports.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "PinholeRays.h"
#include "FrontCamera.h"

namespace {

using LumoUtils::Vector;

constexpr int kSize = 64;
constexpr float kFov = 0.35f;
const Vector kEye(0.125f, -4.0f, 0.125f);

// The world box of the sample grid: world = (grid - origin) / 4 over 0..resolution cells.
void worldBox(Vector& lo, Vector& hi) {
  const float* t = hosttest::kGridTransform;
  lo = Vector((0 - t[9]) / t[0], (0 - t[10]) / t[4], (0 - t[11]) / t[8]);
  hi = Vector((hosttest::kResX - t[9]) / t[0], (hosttest::kResY - t[10]) / t[4], (hosttest::kResZ - t[11]) / t[8]);
}

using hosttest::linkedShaderExports;

// Renders the smoke frame through the scene once on the given thread count, with the entry
// points of table (which outlives the node: its destructor destroys the render object).
std::vector<float> renderSmoke(const host::LumoExports& table, const std::string& pattern, int threads) {
  host::SimulatorNode sim("Fire01");
  sim.cachePattern = pattern;
  sim.settings.setInt("rendMode", 1);
  sim.settings.setInt("rendstep", 25);
  sim.settings.setInt("rendshadstep", 100);
  sim.settings.setFloat("gridreduct", 100.0f);
  sim.settings.setFloat("smoketransp", 0.5f);
  sim.settings.setInt("darg", 2);
  sim.setRenderLibrary(&table);
  IVolumeShader3dsMax* shader = table.createVolumeShaderLumoMax(sim.sceneNode(), simBaseObject(sim.params()));
  EXPECT_NE(shader, nullptr);
  sim.simulator().volumeShaders.appendItem(shader);

  soltest::FrontCamera camera(kFov, kEye);

  lumostub::Renderer renderer;
  renderer.settings().imageWidth = kSize;
  renderer.settings().imageHeight = kSize;
  renderer.settings().numThreads = threads;
  lumostub::SceneRender run(renderer);
  lumostub::SceneRenderSetup setup;
  setup.camera = &camera.node;
  setup.threads = threads;
  EXPECT_TRUE(run.run(setup)) << run.lastError();
  std::vector<float> image = run.frameImages().empty() ? std::vector<float>() : run.frameImages()[0];
  table.destroyRenderSpecificData(sim.params());
  sim.simulator().volumeShaders.count = 0;
  table.deleteVolumeShaderLumoMax1(shader);
  return image;
}

void expectSmokeImage(const host::LumoExports& table) {
  rdtest::HostScope host;
  rdtest::LogFile log("simrender");
  maxstub::setTicksPerFrame(160);
  rdtest::ProbabilisticScope atmospheric(false);
  const std::string pattern = hosttest::writeSmokeFrame(soltest::makeTempDir("simrender"), 0);
  const std::vector<float> image = renderSmoke(table, pattern, 1);
  // Counted from after the first render: the process keeps a block it makes once.
  const int64_t renderer = lumostub::liveBlocks(), maxHeap = maxstub::maxHeapLiveBlocks();
  ASSERT_EQ(image.size(), size_t(kSize) * kSize * 4) << log.text();
  Vector lo, hi;
  worldBox(lo, hi);
  int inside = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const float a = image[(size_t(y) * kSize + size_t(x)) * 4 + 3];
      if (!soltest::rayMeetsBox(kEye, soltest::pinholeRay(x, y, kSize, kFov), lo, hi)) {
        ASSERT_EQ(a, 0.0f) << x << "," << y;
      } else {
        ++inside;
      }
    }
  EXPECT_GT(inside, kSize * kSize / 20);
  EXPECT_LT(inside, kSize * kSize);
  // The centre of the box.
  const int cx = kSize / 2, cy = kSize / 2;
  EXPECT_GT(image[(size_t(cy) * kSize + size_t(cx)) * 4 + 3], 0.0f) << log.text();

  EXPECT_EQ(renderSmoke(table, pattern, 1), image) << "the same over two runs";
  EXPECT_EQ(renderSmoke(table, pattern, 4), image) << "the same on four threads";
  EXPECT_EQ(lumostub::liveBlocks(), renderer);
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), maxHeap);
}

TEST(SimulatorRender, SmokeSeenThroughTheRenderObject) { expectSmokeImage(linkedShaderExports()); }

TEST(SimulatorRender, SmokeSeenThroughTheLoadedLibrary) {
  host::LumoLibrary lib;
  ASSERT_TRUE(lib.open(std::string(SOL_BINARY_DIR) + "/lumo_render_max/libsolvanefx_lumo.so")) << lib.error();
  expectSmokeImage(lib.exports());
}

// A liquid sphere of radius 5 cells in a 16^3 grid over the world cube -1..1: channel 1 is the
// liquid fraction, 1 inside, 0 outside, across one cell at the surface.
std::string writeLiquidFrame(const std::string& dir) {
  constexpr int n = 16;
  std::vector<float> liquid;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const float r = std::sqrt((x + 0.5f - 8) * (x + 0.5f - 8) + (y + 0.5f - 8) * (y + 0.5f - 8) +
                                  (z + 0.5f - 8) * (z + 0.5f - 8));
        liquid.push_back(std::clamp(0.5f + (5.0f - r), 0.0f, 1.0f));
      }
  const float transform[12] = {8, 0, 0, 0, 8, 0, 0, 0, 8, 8, 8, 8};
  hosttest::writeLosslessCubeFrame(dir + "/liquid_0000.kel", n, transform, {{1, &liquid}});
  return dir + "/liquid_####.kel";
}

TEST(SimulatorRender, LiquidSurfaceSeenThroughTheLoadedLibrary) {
  host::LumoLibrary lib;
  ASSERT_TRUE(lib.open(std::string(SOL_BINARY_DIR) + "/lumo_render_max/libsolvanefx_lumo.so")) << lib.error();
  const host::LumoExports& table = lib.exports();
  maxstub::setTicksPerFrame(160);
  rdtest::ProbabilisticScope atmospheric(false);
  const std::string pattern = writeLiquidFrame(soltest::makeTempDir("liquidrender"));
  host::SimulatorNode sim("Liquid01");
  sim.cachePattern = pattern;
  sim.settings.setInt("rendMode", 3);
  sim.settings.setInt("sarg", 1);
  sim.settings.setFloat("surflevel", 0.5f);
  sim.settings.setInt("rendstep", 25);
  sim.settings.setFloat("gridreduct", 100.0f);
  sim.settings.setInt("darg", 2);
  sim.setRenderLibrary(&table);
  IVolumeShader3dsMax* shader = table.createVolumeShaderLumoMax(sim.sceneNode(), simBaseObject(sim.params()));
  ASSERT_NE(shader, nullptr);
  sim.simulator().volumeShaders.appendItem(shader);
  const Vector eye(0, -4, 0);
  const float fov = 0.6f;
  soltest::FrontCamera camera(fov, eye);
  lumostub::Renderer renderer;
  renderer.settings().imageWidth = kSize;
  renderer.settings().imageHeight = kSize;
  renderer.settings().numThreads = 1;
  lumostub::SceneRender run(renderer);
  lumostub::SceneRenderSetup setup;
  setup.camera = &camera.node;
  setup.threads = 1;
  ASSERT_TRUE(run.run(setup)) << run.lastError();
  ASSERT_EQ(run.frameImages().size(), 1u);
  const std::vector<float>& image = run.frameImages()[0];
  int onSphere = 0;  // pixels whose ray meets the surface: the sphere of radius 5 / 8 at the origin
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const Vector d = soltest::pinholeRay(x, y, kSize, fov);
      if (!soltest::rayMeetsBox(eye, d, Vector(-1, -1, -1), Vector(1, 1, 1))) {
        ASSERT_EQ(image[(size_t(y) * kSize + size_t(x)) * 4 + 3], 0.0f) << x << "," << y;
      }
      const float b = LumoUtils::dot(eye, d), c = LumoUtils::dot(eye, eye) - 0.625f * 0.625f;
      onSphere += b * b - c > 0;
    }
  // The stand-in has no materials: a surface hit is shaded through the node's material, which
  // only counts the call and leaves the hit transparent, so a camera ray on the sphere meets its
  // front and may meet its back; rays beside it meet nothing (no lights, no shadow rays). The
  // bounds allow a tenth for the rim.
  const int calls = static_cast<VolumeShaderLumoMax*>(shader)->renderInstance->fullShadeCalls.load();
  EXPECT_GT(onSphere, 100);
  EXPECT_GE(calls, onSphere * 9 / 10);
  EXPECT_LE(calls, onSphere * 2 * 11 / 10);
  table.destroyRenderSpecificData(sim.params());
  sim.simulator().volumeShaders.count = 0;
  table.deleteVolumeShaderLumoMax1(shader);
}

}  // namespace
