// The host camera on real threads: a lit, jittered fire-and-smoke scene whose light cache fills
// from many threads renders bit for bit the image of one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "FireRamp.h"
#include "RegisteredThreadManager.h"
#include "VolumeImageRender.h"
#include "VolumeImageScene.h"
#include "Watchdog.h"
#include "volume/ISolGridLightCache.h"

namespace {

using LumoUtils::Color;
using LumoUtils::Vector;

// A hot core in a smoke ball, lit from the side through the light cache, with jitter.
std::unique_ptr<hosttest::ImageScene> fireScene() {
  auto scene = std::make_unique<hosttest::ImageScene>(24, 24, 24);
  vstest::TestVolumeShader& s = scene->shader;
  host::FireRamp fire;
  fire.intensity = 8.0f;
  fire.fillColours(scene->ramp.data());
  s.flags |= VolumeFlag::kEmission | VolumeFlag::kDiffuse | VolumeFlag::kLightCache | VolumeFlag::kJitter;
  s.renderParams.fire_opacity_mode = 1;
  s.renderParams.smoketransp = -3.0f;
  s.renderParams.shadingRequest = 1;
  s.renderParams.diffuseColor = Color(0.6f, 0.6f, 0.65f);
  s.renderParams.stoptransp = 0.01f;
  if (!s.lightCache->allocateGridLightCache(&s, s.gridSize)) return nullptr;
  auto r2 = [](int x, int y, int z) { return float((x - 12) * (x - 12) + (y - 12) * (y - 12) + (z - 10) * (z - 10)); };
  s.bindChannel(VolumeShader::kSlotEmission, [&](int x, int y, int z) { return std::exp(-r2(x, y, z) / 12.0f); });
  s.bindChannel(VolumeShader::kSlotOpacity, [&](int x, int y, int z) { return std::exp(-r2(x, y, z) / 60.0f); });
  return scene;
}

std::vector<float> renderOn(int threads, int* used) {
  std::unique_ptr<hosttest::ImageScene> scene = fireScene();
  if (!scene) return {};
  const Vector centre = hosttest::ImageScene::toWorld(Vector(12, 12, 12));
  const host::VolumeCamera camera(Vector(centre.x, centre.y - 12.0f, centre.z + 2.0f), centre, Vector(0, 0, 1), 35.0f,
                                  64, 48);
  host::DistantLight light;
  light.towardLight = Vector(-1.0f, -0.3f, 0.8f);
  host::VolumeImageRender render(scene->shader, camera, light, Color(0.05f));
  std::vector<float> rgba;
  if (!render.render(threads, rgba)) return {};
  *used = render.threadCount;
  return rgba;
}

TEST(VolumeImageRenderMT, AllThreadsGiveTheOneThreadImage) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager threads;
    int one = 0, all = 0;
    const std::vector<float> a = renderOn(1, &one);
    const std::vector<float> b = renderOn(-1, &all);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(one, 1);
    EXPECT_GT(all, 1) << "the pool has more than one thread";
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    // Something was drawn: the fire glows above the background.
    float brightest = 0.0f;
    for (size_t i = 0; i < a.size(); i += 4) brightest = std::max(brightest, a[i]);
    EXPECT_GT(brightest, 0.3f);
    // A second run on all threads repeats itself too.
    const std::vector<float> c = renderOn(-1, &all);
    EXPECT_EQ(std::memcmp(b.data(), c.data(), b.size() * sizeof(float)), 0);
  }, 120);
}

}  // namespace
