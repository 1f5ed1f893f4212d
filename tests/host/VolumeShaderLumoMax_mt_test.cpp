// Render threads sample a volume shader's texture maps, velocity, host objects and texture
// coordinates at once: every thread sees what one thread sees.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <lumo/LumoContext.h>
#include <max/imtl.h>

#include "RenderDataRig.h"
#include "Watchdog.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "RaylessContext.h"

namespace {

using Context = soltest::RaylessContext;

// Per point: the map's colour, the velocity and the texture coordinates.
std::vector<float> sampleAll(VolumeShaderLumoMax& shader, int n) {
  std::vector<float> out;
  Context c;
  for (int i = 0; i < n; ++i) {
    // The periods 7, 11 and 13 share no factor, so the points repeat only after 1001 steps.
    const LumoUtils::Vector p(0.37f * float(i % 7), 0.21f * float(i % 11), 0.13f * float(i % 13));
    const LumoUtils::AColor a = shader.SampleTexture(VolumeRenderData::kDiffuseTexture, p, p);
    const LumoUtils::Vector v = shader.getVelocity(p);
    c.hitPoint = p;
    float uvw[4];
    shader.renderInstance->getUVWCoords(uvw, c);
    out.insert(out.end(), {a.r, a.g, a.b, v.x, v.y, v.z, uvw[0], uvw[1], uvw[2]});
    // An extra -1 makes this vector longer, so a thread that gets a different answer here fails
    // the comparison.
    if (shader.getHostObject(0) != shader.renderData.node || !shader.hasTexture(1)) out.push_back(-1);
  }
  return out;
}

TEST(VolumeShaderLumoMaxMT, RenderThreadsSampleAsOneThreadDoes) {
  soltest::withWatchdog([] {
    maxstub::Node node(u"fire", 7);
    VolumeShaderLumoMax shader(&node, nullptr);
    shader.gridSize[0] = shader.gridSize[1] = shader.gridSize[2] = 4;
    maxstub::ProbeMap map(maxstub::ProbeMap::kBoxRelative);
    shader.renderData.textures[VolumeRenderData::kDiffuseTexture] = &map;
    rdtest::Frame f(4);
    for (int ch = 4; ch <= 6; ++ch) f.addChannel(ch, float(ch));
    shader.setChannel(f.frame, VolumeShader::kSlotVelocity, f.frame->getChannel(4));
    shader.renderParams.play_speed = 1;
    shader.renderParams.mbmult = 0.5f;
    const int n = 2000;
    const std::vector<float> one = sampleAll(shader, n);
    // Sized before the threads start: each writes only its own element and the outer vector never
    // moves.
    std::vector<std::vector<float>> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[size_t(t)] = sampleAll(shader, n); });
    for (std::thread& t : threads) t.join();
    // Compared exactly, without a tolerance: the same steps on the same input have to give the
    // same floats.
    for (const std::vector<float>& s : seen) EXPECT_EQ(s, one);
    // Runs after every thread has joined and while the frame still exists.
    shader.releaseChannels();
  });
}

}  // namespace
