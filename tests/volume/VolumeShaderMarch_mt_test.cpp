// Both marches under many rendering threads: the same rays through one shader with the grid
// light cache filling as they go give what one thread gives, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "MarchScene.h"
#include "TestIlluminator.h"
#include "Watchdog.h"
#include "volume/ISolGridLightCache.h"
#include "volume/VolumeFlags.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;

namespace {

// Marches a fixed set of rays through a lit smoke ball, first on one thread and then on eight
// threads sharing another shader, and demands identical bits. Each result holds the outcome of
// both marches for one ray: the composited colour, transmittance and step count, then the
// stochastic stop. The scene and its light cache must be set up before any thread starts, since
// from then on the shader is shared while each march keeps its own context and illuminator.
struct RayResult {
  Color C, T;
  int steps;
  Color stopEmission;
  float stopT;
  int stopped;
};

struct Ray {
  Vector origin, direction;
};

std::vector<Ray> rays(int n) {
  std::vector<Ray> out;
  uint32_t r = 99;
  auto next = [&] {
    // Unsigned wrap-around keeps the sequence the same on every run. The top 24 bits fit a float
    // exactly, so values lie in [0, 1).
    r = r * 1664525u + 1013904223u;
    return float(r >> 8) / float(1 << 24);
  };
  for (int i = 0; i < n; ++i) {
    const Vector o(-1.0f, 1.0f + 14.0f * next(), 1.0f + 14.0f * next());
    // With x advancing by 1 per unit of t, a ray from x = -1 marched to t = 18 ends at x = 17,
    // beyond the 16 cells.
    const Vector d(1.0f, 0.6f * next() - 0.3f, 0.6f * next() - 0.3f);
    out.push_back({o, d});
  }
  return out;
}

// A smoke ball of radius 6 in a 16^3 grid, emissive and diffuse, lit through the light cache.
void makeBall(vstest::MarchShader& s) {
  // Samples would be recorded in the shader itself, which the threads share.
  s.record = false;
  vstest::makeScene(s, 16, 16, 16, [](int x, int y, int z) {
    const float dx = x - 7.5f, dy = y - 7.5f, dz = z - 7.5f;
    return dx * dx + dy * dy + dz * dz < 36.0f ? 1.5f : 0.0f;
  });
  s.bindChannel(VolumeShader::kSlotRed, [](int x, int, int) { return 0.05f * x; });
  s.flags |= VolumeFlag::kEmission | VolumeFlag::kDiffuse | VolumeFlag::kLightCache |
             VolumeFlag::kJitter | VolumeFlag::kNotGeometry;
  s.renderParams.shadingRequest = 0x70;
  s.renderParams.diffuseColor = Color(0.5f, 0.6f, 0.7f);
  s.renderParams.rendstep = 0.4f;
  s.renderParams.rendshadstep = 0.4f;
  ASSERT_NE(s.lightCache, nullptr);
  ASSERT_TRUE(s.lightCache->allocateGridLightCache(&s, s.gridSize));
}

RayResult march(vstest::MarchShader& s, const Ray& ray, uint32_t seed) {
  vstest::TestIlluminator illum;
  illum.seed = seed;
  illum.lightBase = Color(1.0f, 0.8f, 0.6f);
  illum.lightGradient[0] = Vector(0.05f, 0.0f, 0.0f);
  RayResult out;
  RayMarchContext ctx =
      vstest::makeRay(s, ray.origin, ray.direction, 0.0f, 18.0f, RayMarchContext::kShading);
  const vstest::Composite c = vstest::composite(s, ctx, illum);
  out.C = c.C;
  out.T = c.T;
  out.steps = c.steps;
  // The first march has used up its context, so the second starts from a new one on the same
  // segment.
  ctx = vstest::makeRay(s, ray.origin, ray.direction, 0.0f, 18.0f, RayMarchContext::kShading);
  // Set after the composite, because a jittered march stores its own random value here.
  illum.rayRandom = 0.4f;
  out.stopped = s.marchRayStochastic(ctx, illum, 0.0f, true);
  // A ray that passes through leaves emission as it was.
  out.stopEmission = out.stopped ? Color(ctx.emission.r, ctx.emission.g, ctx.emission.b)
                                 : Color(0.0f);
  out.stopT = ctx.t;
  return out;
}

// Comparing bytes is stricter than ==: 0.0 and -0.0 differ, while a NaN matches the same NaN.
bool same(const RayResult& a, const RayResult& b) {
  return std::memcmp(&a.C, &b.C, sizeof(Color)) == 0 &&
         std::memcmp(&a.T, &b.T, sizeof(Color)) == 0 && a.steps == b.steps &&
         std::memcmp(&a.stopEmission, &b.stopEmission, sizeof(Color)) == 0 &&
         std::memcmp(&a.stopT, &b.stopT, sizeof(float)) == 0 && a.stopped == b.stopped;
}

}  // namespace

TEST(VolumeShaderMarchMT, ThreadsMarchingTheSameRaysGiveWhatOneThreadGives) {
  soltest::withWatchdog([] {
    const std::vector<Ray> rs = rays(64);
    std::vector<RayResult> one(rs.size());
    {
      vstest::MarchShader s;
      makeBall(s);
      for (size_t i = 0; i < rs.size(); ++i) one[i] = march(s, rs[i], uint32_t(i + 1));
    }
    int lit = 0;
    for (const RayResult& r : one) lit += r.C.r > 0.0f && r.T.r < 1.0f;
    // Without enough rays that both gain light and lose transmittance, the comparison could pass
    // on empty results.
    ASSERT_GT(lit, 10);

    vstest::MarchShader shared;
    makeBall(shared);
    const int threads = 8;
    // Sized in advance so that each thread writes only to its own row and needs no lock.
    std::vector<std::vector<RayResult>> got(threads, std::vector<RayResult>(rs.size()));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (size_t k = 0; k < rs.size(); ++k) {
          // Each thread covers all 64 rays but starts 8 further on than the one before, so the
          // cache fills in different orders: thread 3 at k = 50 takes ray (50 + 24) % 64 = 10.
          const size_t i = (k + size_t(t) * rs.size() / threads) % rs.size();
          got[t][i] = march(shared, rs[i], uint32_t(i + 1));
        }
      });
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < threads; ++t)
      for (size_t i = 0; i < rs.size(); ++i) EXPECT_TRUE(same(got[t][i], one[i])) << t << " " << i;
  });
}
