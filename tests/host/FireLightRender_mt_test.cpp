// A fire node lighting the ground through its fire light on real render threads: the host's
// steps make the fire-light node, the scene run asks the host's object for the library's light,
// gives it its samplers at render begin and samples it, and the lighting preparation fills it
// each frame. The ground in front of the fire is lit by "lightsmult" alone, and all threads
// render the image of one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <lumostub/Renderer.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/object.h>

#include "HotCube.h"
#include "LumoLibrary.h"
#include "RegisteredThreadManager.h"
#include "RenderDataRig.h"
#include "SimulatorNode.h"
#include "TempDir.h"
#include "VolumeRenderHost.h"
#include "Watchdog.h"
#include "max/SolLumoExports.h"

namespace {

host::LumoExports linkedExports() {
  host::LumoExports table;
  table.createRenderSpecificData = &createRenderSpecificData;
  table.destroyRenderSpecificData = &destroyRenderSpecificData;
  table.createVolumeShaderLumoMax = &createVolumeShaderLumoMax;
  table.deleteVolumeShaderLumoMax1 = &deleteVolumeShaderLumoMax1;
  table.createFireLightsBaseLumoMax = &createFireLightsBaseLumoMax;
  return table;
}

constexpr int kSize = 24;

// The hot cube seen from the front over a white ground, no light but the fire's; the image
// of one frame and what the frame's steps found.
std::vector<float> renderFire(const std::string& cache, float lightsmult, int threads,
                              LumoUtils::ThreadManager* manager, host::VolumeFrameStep* step) {
  maxstub::setTicksPerFrame(160);
  const host::LumoExports table = linkedExports();  // outlives the node, which holds it
  host::SimulatorNode node("Hot01");
  node.cachePattern = cache;
  host::NodeSettings& s = node.settings;
  s.setInt("rendMode", 1);
  s.setInt("earg", 1);
  s.setFloat("emult", 1.0f);
  s.setInt("sarg", 2);
  s.setInt("darg", 2);
  s.setInt("rendstep", 50);
  s.setInt("rendshadstep", 100);
  s.setFloat("gridreduct", 100.0f);
  s.setFloat("smoketransp", 0.5f);
  s.setFloat("skiptransp", 0.99f);
  s.setInt("al_enable", 1);
  s.setInt("selfshadow", 1);
  s.setFloat("radmult", 1.0f);
  s.setFloat("lightsmult", lightsmult);
  s.setFloat("lightsmultself", 1.0f);
  s.setInt("subdivs", 2);
  s.setInt("csubdivs", 1);
  s.setFloat("al_cutoff", 1e-6f);
  s.setInt("al_decay", 2);
  maxstub::CameraObject cameraObject(0.6f);
  maxstub::Node camera(u"Camera01", 9001);
  camera.setObjectRef(&cameraObject);
  camera.setObjTM(Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(1, -6, 1)));

  host::VolumeRenderHost host(table);
  if (!host.addNode(node)) return {};
  lumostub::Renderer renderer;
  renderer.settings().imageWidth = renderer.settings().imageHeight = kSize;
  renderer.setGroundPlane(lumostub::GroundPlane{true, -0.5f, LumoUtils::simd::Color3f(1, 1, 1, 1)});
  host.applySettings(renderer, {threads, false});
  lumostub::SceneRender run(renderer);
  lumostub::SceneRenderSetup setup;
  setup.camera = &camera;
  setup.frames = {0};
  setup.threadManager = manager;
  setup.threads = threads;
  setup.hostFrameSteps = [&](TimeValue t) {
    const std::vector<host::VolumeFrameStep> steps = host.frameSteps(t);
    if (!steps.empty()) *step = steps[0];
  };
  const bool ok = run.run(setup);
  host.release();
  if (!ok || run.frameImages().empty()) return {};
  return run.frameImages()[0];
}

float groundAt(const std::vector<float>& image, int x, int y) {
  const float* p = &image[(size_t(y) * kSize + size_t(x)) * 4];
  return p[0] + p[1] + p[2];
}

TEST(FireLightRenderMT, TheFireLightsTheGroundAndAllThreadsGiveTheOneThreadImage) {
  soltest::withWatchdog([] {
    rdtest::HostScope scope;
    rdtest::LogFile log("firelight_render");
    soltest::RegisteredThreadManager threads;
    const std::string cache = hosttest::writeHotCube(soltest::makeTempDir("firelight_render"));
    host::VolumeFrameStep one, all, dark;
    const std::vector<float> a = renderFire(cache, 4.0f, 1, nullptr, &one);
    const std::vector<float> b = renderFire(cache, 4.0f, 4, threads.manager, &all);
    const std::vector<float> c = renderFire(cache, 0.0f, 4, threads.manager, &dark);
    ASSERT_EQ(a.size(), size_t(kSize) * kSize * 4);
    ASSERT_EQ(b.size(), a.size());
    ASSERT_EQ(c.size(), a.size());
    EXPECT_GE(one.fireLights, 1);
    EXPECT_EQ(all.fireLights, one.fireLights);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    // The bottom row sees the ground in front of the grid: lit by the fire light for other
    // objects only.
    for (int x : {2, kSize / 2, kSize - 3}) {
      EXPECT_GT(groundAt(a, x, kSize - 1), 0.0f) << x;
      EXPECT_EQ(groundAt(c, x, kSize - 1), 0.0f) << x;
    }
    EXPECT_TRUE(maxstub::createdNodes().empty());
    EXPECT_FALSE(log.has("[ERROR]")) << log.text();
  }, 120);
}

}  // namespace
