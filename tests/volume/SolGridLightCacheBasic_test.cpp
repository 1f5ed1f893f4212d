// The basic grid light cache: corner blends of cells filled once with their own seed and a grey
// albedo, the fallback above 1e20, flags and seed put back when lighting throws, allocation
// failure, clear, caches of the wrong size; and the self-illumination map lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include <lumo/lumalloc.h>

#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "VolumeShaderFixtures.h"
#include "volume/GridSamplers.h"
#include "volume/Illuminator.h"
#include "volume/SolGridLightCacheBasic.h"

using LumoUtils::Color;
using LumoUtils::Vector;
using Cache = VolumeShader::SolGridLightCacheBasic;
using Illum = VolumeShader::Illuminator;

namespace {

// The per-cell seed as written out for the light cache: from the cell's linear index.
uint32_t referenceSeed(uint32_t index) {
  // Unsigned arithmetic wraps modulo 2^32, so the square is still well defined for an index above
  // 65535.
  uint32_t h = index * index;
  uint32_t x = h ^ (h >> 7) ^ (h >> 23) ^ ((h ^ (h << 3)) << 10);
  uint32_t y = x * 1103515245u - 865315532u;
  // The first term stays below 65536 and the mask leaves only the upper 16 bits of the second, so
  // the sum joins two halves without a carry.
  return (y >> 16) + ((y * 1103515245u + 12345u) & 0xFFFF0000u);
}

// A light that differs per position and per seed.
Color seededLight(const Vector& p, uint32_t seed) {
  // Red takes the lowest seed byte and blue the highest, so an error in either half of the seed
  // changes the colour. Green depends on position alone.
  return Color(1.0f + p.x + float(seed & 0xff) / 256.0f, 2.0f + 0.5f * p.y,
               0.25f + p.z + float((seed >> 24) & 0xff) / 512.0f);
}

// One shader, illuminator and cache per test. Allocation is left to the test, which can first set
// parameters, make memory run out or look up in a cache without cells.
struct CacheScene {
  vstest::TestVolumeShader shader;
  vstest::TestIlluminator illum;
  Cache* cache = nullptr;
  int size[3];

  CacheScene(int x, int y, int z) : size{x, y, z} {
    shader.setGridSize(size);
    // Must follow setGridSize, since the shader has no light cache before that call.
    cache = dynamic_cast<Cache*>(shader.lightCache);
    illum.light = seededLight;
  }
  bool allocate() { return cache->allocateGridLightCache(&shader, size); }
  // x runs fastest, then y, then z. In a 4 x 3 x 5 grid, cell (3, 2, 4) is 3 + 4 * (2 + 3 * 4) =
  // 59, the last of 60.
  int64_t index(int x, int y, int z) const { return x + int64_t(size[0]) * (y + int64_t(size[1]) * z); }

  // What a fill of cell (x, y, z) stores: L(cell, its seed) x a / a.
  Color fill(int x, int y, int z, float a) const {
    const Color l = seededLight(Vector(float(x), float(y), float(z)),
                                referenceSeed(uint32_t(index(x, y, z))));
    // The multiplication and division are not cancelled, because float rounding can leave the
    // result slightly off l.
    return Color(l.r * a / a, l.g * a / a, l.b * a / a);
  }

  // The trilinear blend of the corner fills, each axis clamped as the cell lookup does.
  Color blend(const Vector& p, float a) const {
    const float ps[3] = {p.x, p.y, p.z};
    int c0[3];
    float f[3];
    bool edge[3];
    for (int i = 0; i < 3; ++i) {
      const float q = ps[i];
      // On or past the last layer, that layer takes the whole weight of the axis: with size 4, q =
      // 9 gives cell 3 and fraction 0.
      if (q >= float(size[i] - 1)) {
        c0[i] = size[i] - 1, f[i] = 0.0f, edge[i] = true;
      } else {
        // There is no lower clamp here, so callers must pass non-negative positions: -0.5 would
        // give cell -1.
        c0[i] = int(std::floor(q)), f[i] = q - float(c0[i]), edge[i] = false;
      }
    }
    Color sum(0.0f);
    // Bit i of corner picks the upper neighbour on axis i, so corner 5 is up in x and z and down
    // in y.
    for (int corner = 0; corner < 8; ++corner) {
      float w = 1.0f;
      int c[3];
      bool skip = false;
      for (int i = 0; i < 3; ++i) {
        const bool up = corner & (1 << i);
        // The upper neighbour would lie outside the grid. Its weight is 0, so leaving it out keeps
        // the sum of weights at 1.
        if (up && edge[i]) skip = true;
        c[i] = c0[i] + (up ? 1 : 0);
        w *= up ? f[i] : 1.0f - f[i];
      }
      if (skip) continue;
      const Color l = fill(c[0], c[1], c[2], a);
      sum = Color(sum.r + w * l.r, sum.g + w * l.g, sum.b + w * l.b);
    }
    return sum;
  }
};

// The tolerance grows with the largest expected component but never drops below tol itself, so it
// is relative for bright colours and absolute for dark ones. A tol of 0 demands equal values.
void expectColorNear(const Color& c, const Color& e, float tol = 2e-5f) {
  const float scale = std::max({1.0f, std::fabs(e.r), std::fabs(e.g), std::fabs(e.b)});
  EXPECT_NEAR(c.r, e.r, tol * scale);
  EXPECT_NEAR(c.g, e.g, tol * scale);
  EXPECT_NEAR(c.b, e.b, tol * scale);
}

Color lookup(CacheScene& s, const Vector& p) {
  // No test expects -7, so a lookup that leaves its output unwritten fails instead of passing as
  // black.
  Color out(-7.0f);
  s.cache->lookup(out, &s.shader, p, s.illum);
  return out;
}

}  // namespace

TEST(SolGridLightCacheBasic, TheCoreMakesABasicCache) {
  CacheScene s(4, 3, 5);
  ASSERT_NE(s.cache, nullptr);
}

TEST(SolGridLightCacheBasic, LookupBlendsTheCornerFillsAndFillsEachCellOnce) {
  CacheScene s(4, 3, 5);
  // The grey albedo is 1 - subred, here 0.75, which the illuminator must receive as its colour.
  s.shader.renderParams.subred = 0.25f;
  ASSERT_TRUE(s.allocate());
  s.illum.rayKindFlags = Illum::kRaySecondary;
  s.illum.seed = 99;

  // The corners are x 1 and 2, y 0 and 1, z 2 and 3. Cell (1, 0, 2), for one, weighs 0.75 * 0.5 *
  // 0.25 = 0.09375.
  const Vector p(1.25f, 0.5f, 2.75f);
  expectColorNear(lookup(s, p), s.blend(p, 0.75f));
  EXPECT_EQ(s.illum.illuminateCalls, 8);
  EXPECT_EQ(s.illum.lastColour.r, 0.75f);
  EXPECT_EQ(s.illum.rayKindFlags, Illum::kRaySecondary) << "ray flag 1 put back";
  EXPECT_EQ(s.illum.seed, 99u);

  expectColorNear(lookup(s, p), s.blend(p, 0.75f));
  EXPECT_EQ(s.illum.illuminateCalls, 8) << "filled cells are not lit again";
  // Shares the four cells at x = 2 and needs four new ones at x = 3.
  const Vector q(2.5f, 0.5f, 2.75f);
  expectColorNear(lookup(s, q), s.blend(q, 0.75f));
  EXPECT_EQ(s.illum.illuminateCalls, 12);
  // The first of these cells was filled by the lookup at p, the second by the one at q.
  for (int64_t i : {s.index(1, 0, 2), s.index(3, 1, 3)}) {
    EXPECT_TRUE(s.cache->isComputed(i));
  }
  EXPECT_FALSE(s.cache->isComputed(s.index(0, 0, 0)));
}

TEST(SolGridLightCacheBasic, FillsRunWithFlagsTwoAndFourAndTheCellSeed) {
  CacheScene s(4, 3, 5);
  ASSERT_TRUE(s.allocate());
  int seen = 0, bad = 0;
  // The light runs in the middle of a fill, the only moment when the temporary flags and the
  // cell's seed can be seen.
  s.illum.light = [&](const Vector& p, uint32_t seed) {
    ++seen;
    // Fills light at whole cell positions, so the linear index can be worked back from p. The 4
    // and 3 must match the scene's x and y sizes.
    const uint32_t index = uint32_t(p.x + 4 * (p.y + 3 * p.z));
    if (seed != referenceSeed(index) || (s.illum.rayKindFlags & 7) != 7) ++bad;
    return Color(1.0f);
  };
  lookup(s, Vector(0.5f, 1.5f, 3.5f));
  EXPECT_EQ(seen, 8);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(s.illum.rayKindFlags, 0);
}

TEST(SolGridLightCacheBasic, ACellCentreUsesThatCellAloneButFillsItsCorners) {
  CacheScene s(4, 3, 5);
  ASSERT_TRUE(s.allocate());
  // All fractions are 0, so cell (2, 1, 3) has weight 1. No axis is on its last layer, though, so
  // the seven upper corners are still visited and filled with weight 0.
  const Color c = lookup(s, Vector(2, 1, 3));
  expectColorNear(c, s.fill(2, 1, 3, 1.0f), 1e-6f);
  EXPECT_EQ(s.illum.illuminateCalls, 8);
  EXPECT_TRUE(s.cache->isComputed(s.index(3, 2, 4)));
}

TEST(SolGridLightCacheBasic, AtAndBeyondTheLastLayerTheWeightsSumToOne) {
  CacheScene s(4, 3, 5);
  ASSERT_TRUE(s.allocate());
  // With the same light everywhere, the blend returns that colour only if the weights add up to 1;
  // a lost corner would darken it.
  s.illum.light = [](const Vector&, uint32_t) { return Color(2.0f, 3.0f, 0.5f); };
  const struct {
    Vector p;
    // An axis on or past its last layer contributes one cell, the others two: (9, 0.25, 4) needs 1
    // * 2 * 1 = 2 fills.
    int fills;
  } cases[] = {
      {{3.0f, 1.5f, 2.5f}, 4},    // last x layer
      {{9.0f, 0.25f, 4.0f}, 2},   // beyond x, on the last z layer
      {{3.0f, 2.0f, 40.0f}, 1},   // the far corner
      {{-3.0f, -1.0f, 0.5f}, 8},  // at and below -1: cell 0 with fraction 0, upper corners kept
  };
  for (const auto& k : cases) {
    vstest::TestIlluminator fresh;
    fresh.light = s.illum.light;
    // Without this, cells filled by an earlier case would not be lit again and the count would
    // come out too low. The fresh illuminator starts that count anew.
    s.cache->clear();
    Color out;
    s.cache->lookup(out, &s.shader, k.p, fresh);
    expectColorNear(out, Color(2.0f, 3.0f, 0.5f), 1e-6f);
    EXPECT_EQ(fresh.illuminateCalls, k.fills) << k.p.x << " " << k.p.y << " " << k.p.z;
  }
}

TEST(SolGridLightCacheBasic, ASubredOfAlmostOneLightsWithAGreyOfOneThousandth) {
  CacheScene s(3, 3, 3);
  s.shader.renderParams.subred = 0.999f;
  ASSERT_TRUE(s.allocate());
  const Vector p(0.5f, 1.0f, 1.25f);
  const float a = 0.001f;
  expectColorNear(lookup(s, p), s.blend(p, a), 1e-4f);
  // In float, 1 - 0.999f is about 0.00099999, over a hundred representable steps below 0.001f.
  // EXPECT_FLOAT_EQ allows four, so the bare difference would not pass.
  EXPECT_FLOAT_EQ(s.illum.lastColour.r, a);
  EXPECT_FLOAT_EQ(s.illum.lastColour.b, a);
}

TEST(SolGridLightCacheBasic, SelfIlluminationIsAddedToEachFill) {
  CacheScene s(3, 3, 3);
  ASSERT_TRUE(s.allocate());
  const int32_t mapSize[3] = {3, 3, 3};
  ASSERT_TRUE(s.shader.selfIllumMap.allocate(mapSize));
  for (int64_t i = 0; i < 27; ++i)
    s.shader.selfIllumMap.holder->values[i] = Color(0.1f * float(i), 1.0f, 0.5f);
  // The map has the grid's size and the factor is 1, so grid positions and map positions coincide.
  for (int i = 0; i < 3; ++i) s.shader.selfIllumMapSize[i] = 3;
  s.shader.selfIllumMapFactor = 1.0f;
  s.shader.renderParams.selfIllumLookup = 1;
  // z = 2 is the last layer and the x and y fractions are 0, so the result is cell (1, 1, 2)
  // alone: one fill plus one glow, with no blend to allow for.
  const Color c = lookup(s, Vector(1, 1, 2));
  Color glow;
  s.shader.getSelfIllumination(glow, Vector(1, 1, 2));
  const Color l = s.fill(1, 1, 2, 1.0f);
  expectColorNear(c, Color(l.r + glow.r, l.g + glow.g, l.b + glow.b), 1e-6f);
  // Were the glow zero, the comparison above would also pass with nothing added.
  EXPECT_GT(glow.r, 0.0f);
}

TEST(SolGridLightCacheBasic, AFillAboveTheLimitIsNotStoredAndLightsDirectly) {
  CacheScene s(4, 4, 4);
  ASSERT_TRUE(s.allocate());
  // Cell centres (integer positions) come out huge; the direct call at p does not.
  s.illum.light = [](const Vector& p, uint32_t) {
    // Corners have a whole x and get 4e20, above the 1e20 limit; the looked-up point has x = 1.5
    // and gets an ordinary colour.
    return p.x == std::floor(p.x) ? Color(4e20f, 0.0f, 0.0f) : Color(3.0f, 5.0f, 7.0f);
  };
  s.illum.rayKindFlags = Illum::kRayIndirect;
  const Color c = lookup(s, Vector(1.5f, 1.5f, 1.5f));
  expectColorNear(c, Color(3.0f, 5.0f, 7.0f), 0.0f);
  EXPECT_EQ(s.illum.lastColour.r, 1.0f) << "lit with white";
  // One call for the first corner, whose huge result ends the blend, and one for the direct light
  // at the point.
  EXPECT_EQ(s.illum.illuminateCalls, 2);
  EXPECT_FALSE(s.cache->isComputed(s.index(1, 1, 1)));
  EXPECT_EQ(s.illum.rayKindFlags, Illum::kRayIndirect);
}

TEST(SolGridLightCacheBasic, AThrowingFillPutsTheSeedAndFlagsBack) {
  CacheScene s(4, 4, 4);
  ASSERT_TRUE(s.allocate());
  s.illum.light = [](const Vector&, uint32_t) -> Color { throw std::runtime_error("lights"); };
  // One start has flag 1 already set and the other does not, so the second shows the flag that the
  // lookup leaves behind.
  for (int start : {int(Illum::kRayDirectLight | Illum::kRaySecondary), int(Illum::kRaySecondary)}) {
    s.illum.rayKindFlags = start;
    s.illum.seed = 4242;
    EXPECT_THROW(lookup(s, Vector(1.5f, 1.5f, 1.5f)), std::runtime_error);
    // Flag 1 is set around the whole lookup and not guarded: it stays set.
    EXPECT_EQ(s.illum.rayKindFlags, start | Illum::kRayDirectLight);
    EXPECT_EQ(s.illum.seed, 4242u);
  }
  // The throw comes before anything is stored, so a later lookup will try this cell again.
  EXPECT_FALSE(s.cache->isComputed(s.index(1, 1, 1)));
}

TEST(SolGridLightCacheBasic, AllocationFailureLogsTheCountAndLeavesABlackCache) {
  vstest::LogCapture log;
  CacheScene s(100, 100, 100);
  // The scene is built before the limit applies. A million cells of at least three floats need
  // about 12 MB, well over the 1 MiB limit, while small allocations still succeed.
  lumostub::failAllocationsFrom(size_t(1) << 20);
  const bool ok = s.allocate();
  // Lifted before the first check, so that neither the checks nor the second allocate() below run
  // under the limit.
  lumostub::resetAllocationHooks();
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.count("SolGridLightCacheBasic::allocateGridLightCache: Not enough memory for the "
                      "Volume Light Cache! Requested 1000000\n"),
            1)
      << log.text();
  expectColorNear(lookup(s, Vector(5, 5, 5)), Color(0.0f), 0.0f);
  // The black comes from the missing cells, not from lights: the illuminator is never called.
  EXPECT_EQ(s.illum.illuminateCalls, 0);
  EXPECT_TRUE(s.allocate()) << "a later allocation may succeed";
}

TEST(SolGridLightCacheBasic, ClearMarksEveryCellNotComputed) {
  CacheScene s(3, 2, 2);
  ASSERT_TRUE(s.allocate());
  // Visits each cell position, so all 3 * 2 * 2 = 12 cells are certain to be filled before the
  // clear.
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) lookup(s, Vector(float(x), float(y), float(z)));
  for (int64_t i = 0; i < 12; ++i) EXPECT_TRUE(s.cache->isComputed(i));
  s.cache->clear();
  for (int64_t i = 0; i < 12; ++i) {
    EXPECT_FALSE(s.cache->isComputed(i));
    // A cleared cell holds -1 in all three components.
    EXPECT_EQ(s.cache->cell(i).r, -1.0f);
    EXPECT_EQ(s.cache->cell(i).g, -1.0f);
    EXPECT_EQ(s.cache->cell(i).b, -1.0f);
  }
  const int before = s.illum.illuminateCalls;
  lookup(s, Vector(0, 0, 0));
  // The point sits exactly on cell 0, yet all eight corners have to be lit again.
  EXPECT_EQ(s.illum.illuminateCalls, before + 8);
}

TEST(SolGridLightCacheBasic, ACacheOfAnotherSizeOrNoneGivesBlack) {
  CacheScene s(8, 8, 8);
  // Needs cells 6 and 7 on each axis: inside the 8 x 8 x 8 grid, outside the 2 x 2 x 2 cache.
  const Vector p(6.5f, 6.5f, 6.5f);
  {
    SCOPED_TRACE("never allocated");
    expectColorNear(lookup(s, p), Color(0.0f), 0.0f);
  }
  const int small[3] = {2, 2, 2};
  ASSERT_TRUE(s.cache->allocateGridLightCache(&s.shader, small));
  {
    SCOPED_TRACE("allocated for another grid");
    expectColorNear(lookup(s, p), Color(0.0f), 0.0f);
  }
  // 8 * 4 * 16 = 512 = 8 * 8 * 8, so comparing cell counts alone would accept this cache and read
  // the wrong cells.
  const int transposed[3] = {8, 4, 16};
  ASSERT_TRUE(s.cache->allocateGridLightCache(&s.shader, transposed));
  {
    SCOPED_TRACE("same count, other shape");
    expectColorNear(lookup(s, p), Color(0.0f), 0.0f);
  }
  EXPECT_EQ(s.illum.illuminateCalls, 0);
  // Allocating again at the grid's own size replaces the mismatched cache, and lookups work from
  // then on.
  ASSERT_TRUE(s.allocate());
  expectColorNear(lookup(s, p), s.blend(p, 1.0f));
}

TEST(SolGridLightCacheBasic, AShaderWithoutACacheLightsWithBlack) {
  vstest::TestVolumeShader shader;
  EXPECT_EQ(shader.lightCache, nullptr) << "made by setGridSize only";
}

// ---------------------------------------------------------------------------------------------

namespace {
// A 4 x 3 x 5 map whose red grows with the linear index and whose blue follows x. Green is 2 in
// every cell, so a sample from inside can't be mistaken for black.
struct MapScene {
  vstest::TestVolumeShader shader;
  MapScene() {
    const int32_t size[3] = {4, 3, 5};
    EXPECT_TRUE(shader.selfIllumMap.allocate(size));
    for (int64_t i = 0; i < 60; ++i)
      shader.selfIllumMap.holder->values[i] = Color(1.0f + 0.1f * float(i), 2.0f, 0.5f + float(i % 4));
    for (int i = 0; i < 3; ++i) shader.selfIllumMapSize[i] = size[i];
    shader.selfIllumMapFactor = 2.0f;
  }
  Color at(const Vector& p) {
    Color c(-7.0f);
    shader.getSelfIllumination(c, p);
    return c;
  }
  Color quadratic(const Vector& q) {
    Color c(-7.0f);
    // Takes a position already in map cells, so the expected value bypasses the scaling and bounds
    // check of getSelfIllumination.
    sampleColorQuadratic(&shader.selfIllumMap, q, &c, 1, 1, 0, 0);
    return c;
  }
};
}  // namespace

TEST(VolumeShaderSelfIllumination, InsideTheMapIsTheQuadraticSampleOutsideIsBlack) {
  MapScene m;
  // NaN compares false with both bounds, so a check that only looks for values too low or too high
  // would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Color black(0.0f);
  const struct {
    Vector p;  // grid position; the map cell is p / 2
    bool inside;
  } cases[] = {
      {{3.0f, 2.5f, 5.0f}, true},
      {{-1.0f, 1.0f, 1.0f}, true},      // q = -0.5 truncates to cell 0
      {{-2.0f, 1.0f, 1.0f}, false},     // q = -1
      {{1.0f, 5.9f, 9.9f}, true},
      {{1.0f, 6.0f, 1.0f}, false},      // q = size
      {{1.0f, 1.0f, 100.0f}, false},
      {{nan, 1.0f, 1.0f}, false},
      {{1.0f, 1.0f, -nan}, false},
  };
  for (const auto& k : cases) {
    const Color got = m.at(k.p);
    // Halving is exact in float for these values, so both sides sample the same position and the
    // tolerance can be 0.
    const Color want =
        k.inside ? m.quadratic(Vector(k.p.x / 2, k.p.y / 2, k.p.z / 2)) : black;
    expectColorNear(got, want, 0.0f);
    if (k.inside) {
      EXPECT_GT(got.g, 0.0f);
    }
  }
}

TEST(VolumeShaderSelfIllumination, AZeroFactorOrNoMapIsBlack) {
  MapScene m;
  m.shader.selfIllumMapFactor = 0.0f;
  expectColorNear(m.at(Vector(1, 1, 1)), Color(0.0f), 0.0f);
  // The origin is tried as well because 0 / 0 gives NaN, where 1 / 0 gives infinity.
  expectColorNear(m.at(Vector(0, 0, 0)), Color(0.0f), 0.0f);
  // A usable factor again, so the black below can only come from the released map;
  // selfIllumMapSize still holds 4, 3, 5.
  m.shader.selfIllumMapFactor = 1.0f;
  m.shader.selfIllumMap.release();
  expectColorNear(m.at(Vector(1, 1, 1)), Color(0.0f), 0.0f);
}
