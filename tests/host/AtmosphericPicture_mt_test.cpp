// A fire rendered as an atmospheric: a simulator node in render mode 0 with the renderer's
// instancing interface on, its instanced shader shaded by the renderer stand-in's atmospheric
// pass through the host atmospheric and the library's export. Alpha is exactly 0 wherever the
// camera ray misses the grid's world box (placed by the instancing transform) and above 0 along
// the fire's core; the picture is the same on one and on all threads, and both heaps are back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <lumo/InterfaceIds.h>
#include <lumo/VectorMath.h>
#include <lumo/lumalloc.h>
#include <lumostub/ImageFiles.h>
#include <lumostub/Renderer.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/maxheap.h>
#include <max/object.h>

#include "LumoLibrary.h"
#include "LosslessCubeFrame.h"
#include "RenderDataRig.h"
#include "SimulatorNode.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "WinThreadManager.h"
#include "max/SimulatorLayout.h"
#include "max/SolLumoExports.h"
#include "PinholeRays.h"
#include "FrontCamera.h"

namespace {

using LumoUtils::Vector;

constexpr int kSize = 48;
constexpr int kCells = 16;
constexpr float kFov = 0.5f;
const Vector kEye(0.0f, -6.0f, 0.0f);
// Where the instancing interface puts the simulator.
const Vector kPlace(0.4f, 0.0f, 0.2f);

// A fire over the world cube -1..1 (8 cells a unit): temperature and smoke in a Gaussian core
// along the z axis.
std::string writeFireFrame(const std::string& dir) {
  std::vector<float> temperature, smoke;
  for (int z = 0; z < kCells; ++z)
    for (int y = 0; y < kCells; ++y)
      for (int x = 0; x < kCells; ++x) {
        const float dx = x + 0.5f - 8, dy = y + 0.5f - 8;
        const float core = std::exp(-(dx * dx + dy * dy) / 4.0f);
        temperature.push_back(300.0f + 1500.0f * core);
        smoke.push_back(4.0f * core);
      }
  const float transform[12] = {8, 0, 0, 0, 8, 0, 0, 0, 8, 8, 8, 8};
  hosttest::writeLosslessCubeFrame(dir + "/fire_0000.kel", kCells, transform, {{1, &temperature}, {2, &smoke}});
  return dir + "/fire_####.kel";
}

host::LumoExports linkedExports() {
  host::LumoExports table;
  table.createRenderSpecificData = &createRenderSpecificData;
  table.destroyRenderSpecificData = &destroyRenderSpecificData;
  table.deleteVolumeShaderLumoMax1 = &deleteVolumeShaderLumoMax1;
  table.atmosVolumeShadeLumo = &atmosVolumeShadeLumo;
  table.setVolumeInstanceTreeMaxTransp = &setVolumeInstanceTreeMaxTransp;
  return table;
}

std::vector<float> renderFire(const host::LumoExports& table, const std::string& pattern,
                              LumoUtils::ThreadManager* manager, rdtest::ProbabilisticScope& atmospheric) {
  host::SimulatorNode sim("Fire01");
  sim.cachePattern = pattern;
  sim.settings.setInt("rendMode", 0);
  sim.settings.setInt("rendstep", 25);
  sim.settings.setInt("earg", 1);
  sim.settings.setFloat("gridreduct", 100.0f);
  sim.settings.setInt("darg", 2);
  sim.settings.setFloat("smoketransp", 0.5f);
  sim.setRenderLibrary(&table);
  atmospheric.atmospheric.reset();
  atmospheric.atmospheric.shadeExport = table.atmosVolumeShadeLumo;
  atmospheric.atmospheric.simulators = {sim.params()};

  soltest::FrontCamera camera(kFov, kEye);

  lumostub::Renderer renderer;
  renderer.settings().imageWidth = kSize;
  renderer.settings().imageHeight = kSize;
  lumostub::PointLight light;
  light.position = Vector(0, -6, 3);
  light.intensity = 40;
  renderer.addLight(light);
  // The renderer instances the scene: the simulator stands where the interface says.
  LumoUtils::Transform place = LumoUtils::Transform();
  place.m.f[0] = Vector(1, 0, 0);
  place.m.f[1] = Vector(0, 1, 0);
  place.m.f[2] = Vector(0, 0, 1);
  place.offs = kPlace;
  renderer.core().setInstancing(LumoUtils::kIdInstancing2018b, place);
  lumostub::SceneRender run(renderer);
  lumostub::SceneRenderSetup setup;
  setup.camera = &camera.node;
  setup.threadManager = manager;
  table.setVolumeInstanceTreeMaxTransp(sim.params());
  EXPECT_TRUE(run.run(setup)) << run.lastError();
  std::vector<float> image = run.frameImages().empty() ? std::vector<float>() : run.frameImages()[0];
  EXPECT_EQ(atmospheric.atmospheric.volumes.count, 1);
  atmospheric.atmospheric.reset();
  atmospheric.atmospheric.simulators.clear();
  table.destroyRenderSpecificData(sim.params());
  SOLUtils::SolArray<IVolumeShader3dsMax*>& shaders = sim.simulator().volumeShaders;
  for (int i = 0; i < shaders.count; ++i) table.deleteVolumeShaderLumoMax1(shaders.items[i]);
  shaders.count = 0;
  return image;
}

void expectFirePicture(const host::LumoExports& table) {
  soltest::withWatchdog([&] {
    rdtest::HostScope host;
    rdtest::LogFile log("atmospicture");
    maxstub::setTicksPerFrame(160);
    rdtest::ProbabilisticScope atmospheric(false);
    const std::string dir = soltest::makeTempDir("atmospicture");
    const std::string pattern = writeFireFrame(dir);
    const std::vector<float> image = renderFire(table, pattern, nullptr, atmospheric);
    const int64_t renderer = lumostub::liveBlocks(), maxHeap = maxstub::maxHeapLiveBlocks();
    ASSERT_EQ(image.size(), size_t(kSize) * kSize * 4) << log.text();
    lumostub::writePng(dir + "/atmospheric_fire.png", lumostub::ImageView{kSize, kSize, const_cast<float*>(image.data())});

    const Vector lo = Vector(-1, -1, -1) + kPlace, hi = Vector(1, 1, 1) + kPlace;
    int inside = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const float* p = &image[(size_t(y) * kSize + size_t(x)) * 4];
        if (!soltest::rayMeetsBox(kEye, soltest::pinholeRay(x, y, kSize, kFov), lo, hi)) {
          ASSERT_EQ(p[3], 0.0f) << x << "," << y;
          ASSERT_EQ(p[0], 0.0f) << x << "," << y;
        } else {
          ++inside;
        }
      }
    EXPECT_GT(inside, kSize * kSize / 10);
    EXPECT_LT(inside, kSize * kSize);
    // Along the core: the column of pixels whose rays pass the core's axis x = 0.4.
    const int coreX = int(std::floor((kPlace.x / -kEye.y / std::tan(kFov * 0.5f) + 1) * 0.5f * kSize));
    for (int y = kSize / 2 - 4; y <= kSize / 2 + 4; ++y) {
      const float* p = &image[(size_t(y) * kSize + size_t(coreX)) * 4];
      EXPECT_GT(p[3], 0.0f) << y << "\n" << log.text();
      EXPECT_LT(p[3], 1.0f) << y << ": the thin fire lets light through";
      EXPECT_GT(p[0], 0.0f) << y;
    }

    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(renderFire(table, pattern, nullptr, atmospheric), image) << "the same over two runs";
    EXPECT_EQ(renderFire(table, pattern, tm, atmospheric), image) << "the same on all threads";
    LumoUtils::destroyWinThreadManager(tm);
    EXPECT_EQ(lumostub::liveBlocks(), renderer);
    EXPECT_EQ(maxstub::maxHeapLiveBlocks(), maxHeap);
  });
}

TEST(AtmosphericPicture, FireShadedByTheAtmosphericPass) { expectFirePicture(linkedExports()); }

TEST(AtmosphericPicture, FireShadedThroughTheLoadedLibrary) {
  host::LumoLibrary lib;
  ASSERT_TRUE(lib.open(std::string(SOL_BINARY_DIR) + "/lumo_render_max/libsolvanefx_lumo.so")) << lib.error();
  expectFirePicture(lib.exports());
}

}  // namespace
