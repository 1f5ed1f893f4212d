// A fire node lighting the ground through its fire light on real render threads: the host's
// steps make the fire-light node, the scene run asks the host's object for the library's light,
// gives it its samplers at render begin and samples it, and the lighting preparation fills it
// each frame. The ground in front of the fire is lit by "lightsmult" alone, all threads render
// the image of one thread, and the fire's own volume is lit by its fire lights only while no
// self-illumination map lights it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <lumostub/Renderer.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/object.h>

#include "HotCube.h"
#include "LinkedExports.h"
#include "LumoLibrary.h"
#include "RegisteredThreadManager.h"
#include "RenderDataRig.h"
#include "SimulatorNode.h"
#include "TempDir.h"
#include "VolumeRenderHost.h"
#include "Watchdog.h"
#include "FireLightObject.h"
#include "max/FireLightsLumoMax.h"
#include "max/SolLumoExports.h"
#include "max/VolumeRenderData.h"
#include "FrontCamera.h"

namespace {

using hosttest::linkedFireExports;

constexpr int kSize = 24;

// The fire light the preparation filled for the host's first shader, or null.
FireLightsLumoMax* preparedLight(const host::VolumeRenderHost& host) {
  const VolumeRenderData* rd = host.shaders().empty() ? nullptr : host.shaders()[0]->getRenderData();
  if (!rd || rd->fireLightNodes.count < 1) return nullptr;
  ::Object* object = rd->fireLightNodes.items[rd->fireLightNodes.count - 1]->GetObjectRef();
  return object ? static_cast<host::FireLightObject*>(object)->lights() : nullptr;
}

// The hot cube seen from the front over a white ground, no light but the fire's; the image
// of one frame and what the frame's steps found. selfMult, when at least 0, replaces the fire
// light's multiplier for the fire's own volume after the preparation.
std::vector<float> renderFire(const std::string& cache, float lightsmult, int threads,
                              LumoUtils::ThreadManager* manager, host::VolumeFrameStep* step, int selfshadow = 1,
                              float selfMult = -1.0f) {
  maxstub::setTicksPerFrame(160);
  const host::LumoExports table = linkedFireExports();  // outlives the node, which holds it
  host::SimulatorNode node("Hot01");
  node.cachePattern = cache;
  host::NodeSettings& s = node.settings;
  hosttest::hotCubeFireSettings(s);
  s.setTriple("simple_color", 0.55f, 0.55f, 0.6f);
  s.setFloat("brdfscatter", 0.25f);
  s.setFloat("brdfscatternogi", 0.25f);
  s.setInt("al_enable", 1);
  s.setInt("selfshadow", selfshadow);
  s.setFloat("radmult", 1.0f);
  s.setFloat("lightsmult", lightsmult);
  s.setFloat("lightsmultself", 1.0f);
  s.setInt("subdivs", 2);
  s.setInt("csubdivs", 1);
  s.setFloat("al_cutoff", 1e-6f);
  s.setInt("al_decay", 2);
  soltest::FrontCamera camera(0.6f, LumoUtils::Vector(1, -6, 1));

  host::VolumeRenderHost host(table);
  if (!host.addNode(node)) return {};
  lumostub::Renderer renderer;
  renderer.settings().imageWidth = renderer.settings().imageHeight = kSize;
  renderer.setGroundPlane(lumostub::GroundPlane{true, -0.5f, LumoUtils::simd::Color3f(1, 1, 1, 1)});
  host.applySettings(renderer, {threads, false});
  lumostub::SceneRender run(renderer);
  lumostub::SceneRenderSetup setup;
  setup.camera = &camera.node;
  setup.frames = {0};
  setup.threadManager = manager;
  setup.threads = threads;
  setup.hostFrameSteps = [&](TimeValue t) {
    const std::vector<host::VolumeFrameStep> steps = host.frameSteps(t);
    if (!steps.empty()) *step = steps[0];
    FireLightsLumoMax* light = preparedLight(host);
    if (light && selfMult >= 0.0f) light->selfMult = selfMult;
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

// The fire's own volume: lit by its fire lights with the multiplier for itself, except while
// it is lit by its self-illumination map ("selfshadow" 2), when its fire lights give it nothing;
// other objects get theirs either way.
TEST(FireLightRenderMT, TheFiresOwnVolumeGetsNothingFromItsFireLightsWhileLitByItsMap) {
  soltest::withWatchdog([] {
    rdtest::HostScope scope;
    rdtest::LogFile log("firelight_self");
    const std::string cache = hosttest::writeHotCube(soltest::makeTempDir("firelight_self"));
    for (int selfshadow : {1, 2}) {
      host::VolumeFrameStep step;
      const std::vector<float> dim = renderFire(cache, 4.0f, 1, nullptr, &step, selfshadow, 0.0f);
      const std::vector<float> bright = renderFire(cache, 4.0f, 1, nullptr, &step, selfshadow, 1000.0f);
      ASSERT_EQ(dim.size(), size_t(kSize) * kSize * 4) << selfshadow;
      ASSERT_EQ(bright.size(), dim.size()) << selfshadow;
      EXPECT_EQ(step.selfIllumination, selfshadow == 2);
      // The upper half of the picture sees only the volume and the background.
      int brighter = 0, changed = 0;
      for (int y = 0; y < kSize / 2; ++y)
        for (int x = 0; x < kSize; ++x) {
          const float a = groundAt(dim, x, y), b = groundAt(bright, x, y);
          brighter += b > a + 1e-3f;
          changed += a != b;
        }
      if (selfshadow == 2)
        EXPECT_EQ(changed, 0) << "the map's volume ignores its fire lights";
      else
        EXPECT_GT(brighter, kSize) << "the volume is lit by its fire lights";
      // The ground in front: lit by the other multiplier only.
      for (int x : {2, kSize / 2, kSize - 3}) {
        EXPECT_GT(groundAt(dim, x, kSize - 1), 0.0f) << selfshadow << " " << x;
        EXPECT_EQ(groundAt(dim, x, kSize - 1), groundAt(bright, x, kSize - 1)) << selfshadow << " " << x;
      }
    }
    EXPECT_FALSE(log.has("[ERROR]")) << log.text();
  }, 120);
}

}  // namespace
