// Many threads sampling one shader and looking its properties up get what one thread gets,
// and the test shader's texture counters add up across them.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "TestVolumeShader.h"
#include "Watchdog.h"

using LumoUtils::Color;
using LumoUtils::Vector;
using vstest::TestVolumeShader;

namespace {

const int kThreads = 8;

// Appends twelve floats per point in a fixed order, emission, diffuse, opacity and the gradient of
// channel 2, so that two runs over the same points can be compared element by element.
std::vector<float> shadeAll(TestVolumeShader& sh, const std::vector<Vector>& ps) {
  std::vector<float> r;
  r.reserve(ps.size() * 12);
  for (const Vector& p : ps) {
    VolumeSample s;
    sh.sample(p, s, 0x7f, nullptr, 0.3f, -1);
    Color e, d, o;
    sh.getEmission(e, s, 0.5f);
    sh.getDiffuseColor(d, s);
    sh.getOpacity(o, s, 0.5f);
    Vector g;
    sh.sampleGradient(g, p, nullptr, 2, 0.3f);
    for (float v : {e.r, e.g, e.b, d.r, d.g, d.b, o.r, o.g, o.b, g.x, g.y, g.z}) r.push_back(v);
  }
  return r;
}

}  // namespace

TEST(VolumeShaderSamplingMT, ThreadsGetWhatOneThreadGets) {
  soltest::withWatchdog([] {
    TestVolumeShader sh;
    sh.setSize(16, 12, 10);
    for (int c = 0; c <= 6; ++c)
      ASSERT_TRUE(sh.bindChannel(c, [c](int x, int y, int z) {
        // The modulo keeps each cell between 0 and 0.05 x 16 = 0.8, and the factor c + 1 gives
        // every channel its own pattern.
        return 0.05f * float((x * (c + 1) + y * 3 + z * 7) % 17);
      }));
    sh.flags |= VolumeFlag::kEmission | VolumeFlag::kEmissionModulated |
                VolumeFlag::kOpacityModulated | VolumeFlag::kDiffuseTexture;
    sh.renderParams.smoketransp = -3.0f;
    sh.renderParams.moblur = 1;
    sh.renderParams.shutterLength = 1.0f;
    sh.renderParams.frameDuration = 0.1f;
    sh.velocityBase = Vector(1.0f, -2.0f, 0.5f);
    sh.setTexture(0, TestVolumeShader::linear(0.5f, Vector(1.0f, 0.5f, 0.25f)));
    sh.setTexture(1, TestVolumeShader::vector(Vector(0.1f, 0.2f, 0.3f), 0.5f, true));
    sh.setTexture(2, TestVolumeShader::constant(0.8f, 0.9f, 1.0f));

    std::mt19937 rng(7);
    // The range reaches past the 16 x 12 x 10 grid at both ends, so positions outside it can be
    // drawn too.
    std::uniform_real_distribution<float> u(-1.0f, 17.0f);
    std::vector<Vector> ps;
    for (int i = 0; i < 2000; ++i) ps.emplace_back(u(rng), u(rng), u(rng));
    const std::vector<float> want = shadeAll(sh, ps);
    const int callsAlone = sh.totalTextureCalls();
    // With a count of zero the closing check would hold trivially, as 0 x 9 is 0.
    ASSERT_GT(callsAlone, 0);

    // Sized before the first thread starts, so each thread assigns only its own element and the
    // outer vector never reallocates.
    std::vector<std::vector<float>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] { got[t] = shadeAll(sh, ps); });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], want) << "thread " << t;
    // The run alone and the eight threads make nine equal runs; a lost increment would leave the
    // sum short.
    EXPECT_EQ(sh.totalTextureCalls(), callsAlone * (kThreads + 1));
  });
}
