// The host's particle displacement through the liquid shader: collected particles move with the
// liquid's displaced surface (the texture's vector, grid cells to world), nothing moves without
// a prepared displacement, and the host source leaves no stale index list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "CachedParticleSource.h"
#include "LiquidScene.h"

using LumoUtils::Vector;
using vstest::TestVolumeShader;
using namespace lqtest;


TEST(LiquidDisplacement, ParticlesMoveWithTheDisplacedSurface) {
  // (r, g, b) = (0.2, -0.4, 0.6) + 0.01 x the grid position: the grid position shows where the
  // point was looked up.
  Liquid liquid(TestVolumeShader::vector(Vector(0.2f, -0.4f, 0.6f), 0.01f, true));
  LiquidDisplacement d(&liquid);
  ASSERT_EQ(d.enabled, 1);
  Points src;
  src.p = {Vector(1, 2, 3), Vector(-0.5f, 4, 0.25f)};
  Collector c;
  c.source = &src;
  c.displacement = &d;
  c.run(2, 1);
  ASSERT_EQ(c.spheres.count, 2);
  ASSERT_EQ(c.negDisplacements.count, 2);
  for (int i = 0; i < 2; ++i) {
    const Vector& w = src.p[size_t(i)];
    const Vector g(2 * w.x + 1, 2 * w.y, 2 * w.z);
    // The surface shows moved by displmul x the texture (in cells); half that in world units.
    const Vector move(0.75f * (0.2f + 0.01f * g.x), 0.75f * (-0.4f + 0.01f * g.y), 0.75f * (0.6f + 0.01f * g.z));
    const Vector& p = c.spheres.items[i].position;
    EXPECT_NEAR(p.x, w.x + move.x, 1e-5f) << i;
    EXPECT_NEAR(p.y, w.y + move.y, 1e-5f) << i;
    EXPECT_NEAR(p.z, w.z + move.z, 1e-5f) << i;
    EXPECT_NEAR(c.negDisplacements.items[i].x, -move.x, 1e-5f) << i;
    EXPECT_NEAR(c.negDisplacements.items[i].z, -move.z, 1e-5f) << i;
  }
}

TEST(LiquidDisplacement, NothingMovesWithoutAPreparedDisplacement) {
  const TestVolumeShader::Texture tex = TestVolumeShader::constant(0.2f, 0.3f, 0.4f);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    bool liquid, flag;
    float displmul;
    TestVolumeShader::Texture texture;
    uint8_t enabled;
  };
  const Case cases[] = {
      {"no liquid", false, true, 1.0f, tex, 0},
      {"displacement not prepared", true, false, 1.0f, tex, 0},
      {"multiplier 0", true, true, 0.0f, tex, 0},
      {"texture not finite", true, true, 1.0f, TestVolumeShader::constant(inf, 0.0f, 0.0f), 1},
  };
  for (const Case& k : cases) {
    Liquid liquid(k.texture, k.displmul);
    if (!k.flag) liquid.flags &= ~uint32_t(VolumeFlag::kDisplaced);
    LiquidDisplacement d(k.liquid ? &liquid : nullptr);
    EXPECT_EQ(d.enabled, k.enabled) << k.what;
    Vector out(9, 9, 9);
    EXPECT_EQ(d.displace(&out, 2, Vector(1, 1, 1), -1.0f, 0), &out) << k.what;
    EXPECT_EQ(out.x, 0.0f) << k.what;
    EXPECT_EQ(out.y, 0.0f) << k.what;
    EXPECT_EQ(out.z, 0.0f) << k.what;
  }
}

TEST(LiquidDisplacement, TransformsAreTheLiquidGridsAtTheGivenTime) {
  Liquid liquid(TestVolumeShader::constant(0.0f, 0.0f, 0.0f));
  LiquidDisplacement d(&liquid);
  const float w2d[4][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0}};
  const float d2w[3][3] = {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(d.worldToDisplacement[r][k], w2d[r][k]) << r << k;
      if (r < 3) {
        EXPECT_FLOAT_EQ(d.displacementToWorld[r][k], d2w[r][k]) << r << k;
      }
    }
}

TEST(CachedParticleSource, PreparingACollectionEmptiesAStaleIndexList) {
  CachedParticleSource none(nullptr, -1);
  SOLUtils::SolArray<int> list;
  for (int i : {7, 900, -3}) list.appendItem(i);
  bool single = true;
  EXPECT_EQ(none.prepareCollection(nullptr, 0, 0, &single, &list), 0);
  EXPECT_EQ(list.count, 0);
  EXPECT_FALSE(single);
}
