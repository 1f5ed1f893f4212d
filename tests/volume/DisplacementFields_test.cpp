// The displacement fields in use: the inverse map of a vector displacement, the bake of
// channels 0 to 3 at displaced positions, the lookup for each mode, displaced samples and the
// gradient correction, and arrays left over from a smaller grid.
#include <gtest/gtest.h>

#include <lumo/lumalloc.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DisplacementScene.h"

using LumoUtils::Transform;
using LumoUtils::Vector;
using vstest::DisplacementShader;
using vstest::TestVolumeShader;

namespace {

Vector add(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector sub(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
Vector mul(const Vector& a, float s) { return Vector(a.x * s, a.y * s, a.z * s); }
float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Divides by the length without a check, so the argument must not be the zero vector; directionAt
// meets this with its constant x of 1.
Vector unit(const Vector& a) { return mul(a, 1.0f / std::sqrt(dot(a, a))); }
// Returns a reference so that a component can be written by axis number; any index other than 0 or
// 1 selects z.
float& at(Vector& v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

void expectVector(const Vector& got, const Vector& want, float tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

Transform scaling(float s) {
  Transform t;
  t.m.f[0] = Vector(s, 0, 0);
  t.m.f[1] = Vector(0, s, 0);
  t.m.f[2] = Vector(0, 0, s);
  t.offs = Vector(0, 0, 0);
  return t;
}

// Fields of an 8^3 shader: base points A p + c, directions (1, 0.5 x, 0.2) (linear, so a
// trilinear blend reproduces them between cells).
Vector basePointAt(const Vector& p) {
  return Vector(0.9f * p.x + 0.1f * p.y + 0.5f, 0.2f * p.x + 1.1f * p.y - 0.1f * p.z,
                0.05f * p.y + 0.95f * p.z + 0.25f);
}
// These vectors are deliberately longer than 1, so a lookup that skipped normalising would give a
// wrong direction and offset.
Vector directionAt(const Vector& p) { return Vector(1.0f, 0.5f * p.x, 0.2f); }

template <class F, class G>
void setFields(DisplacementShader& sh, F offsetAt, G dirAt) {
  // The first grid size is used for all three axes, so the shader must be a cube. A failed ASSERT
  // returns only from this helper; the calling test carries on.
  const int n = sh.gridSize[0];
  ASSERT_TRUE(sh.displacementOffsets.setSize(int64_t(n) * n * n, nullptr, true));
  ASSERT_TRUE(sh.displacementDirections.setSize(int64_t(n) * n * n, nullptr, true));
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const Vector p{float(x), float(y), float(z)};
        sh.displacementOffsets[sh.index(x, y, z)] = offsetAt(p);
        sh.displacementDirections[sh.index(x, y, z)] = dirAt(p);
      }
}

void setManualFields(DisplacementShader& sh) { setFields(sh, basePointAt, directionAt); }

}  // namespace

// ---- the inverse map -------------------------------------------------------------------------

TEST(VectorDisplacementMap, AZeroTextureMapsEveryCellToItself) {
  DisplacementShader sh(1);
  sh.setSize(6, 5, 4);
  sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.0f, 0.0f, 0.0f));
  // Seven leftover directions are planted here; the later check that max is 0 shows that building
  // the map releases that array.
  sh.displacementDirections.setSize(7, nullptr, true);
  sh.calcVectorDisplacementMap(TextureId::kDisplacement);
  ASSERT_EQ(sh.displacementOffsets.count, 6 * 5 * 4);
  EXPECT_EQ(sh.displacementDirections.max, 0);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const Vector& m = sh.displacementOffsets[sh.index(x, y, z)];
        EXPECT_EQ(m.x, float(x));
        EXPECT_EQ(m.y, float(y));
        EXPECT_EQ(m.z, float(z));
      }
}

TEST(VectorDisplacementMap, UnclaimedCellsTakeTheNearestClaimedCellWithinTwo) {
  struct Case {
    float offset, scale;  // t.r = offset + scale x
    std::vector<float> map;
  };
  // Row 1: x lands on 4x + 0.2, claiming 0, 4 and 8 (at x - 0.2); 2 and 6 are equally far from
  // two claimed cells and take the first; 11 has none within two cells.
  // Row 2: x lands on 0.6 x; 1 is claimed by x = 1 (0.6) and x = 2 (1.2), the nearer wins.
  const Case cases[] = {
      {0.2f, 3.0f, {-0.2f, 0.8f, 1.8f, -0.2f, 0.8f, 1.8f, 2.8f, 0.8f, 1.8f, 2.8f, 3.8f, 11.0f}},
      {0.0f, -0.4f, {0.0f, 1.8f, 3.2f, 4.2f}},
  };
  // The map stores the source position for each cell: the source x plus the cell minus its landing
  // point. In row 1, x = 1 lands on 4.2, so cell 4 holds 0.8 and cell 3, one step away, holds
  // -0.2. In row 2, x = 3 lands on 1.8, so cell 2 holds 3.2 and the unclaimed cell 3 holds 4.2,
  // beyond the grid.
  for (const Case& c : cases) {
    DisplacementShader sh(1);
    const int n = int(c.map.size());
    sh.setSize(n, 1, 1);
    sh.setTexture(TextureId::kDisplacement,
                  TestVolumeShader::vector(Vector(c.offset, 0, 0), c.scale, true));
    sh.calcVectorDisplacementMap(TextureId::kDisplacement);
    ASSERT_EQ(sh.displacementOffsets.count, n);
    for (int x = 0; x < n; ++x) {
      EXPECT_NEAR(sh.displacementOffsets[x].x, c.map[x], 1e-5f) << "cell " << x;
      EXPECT_EQ(sh.displacementOffsets[x].y, 0.0f);
      EXPECT_EQ(sh.displacementOffsets[x].z, 0.0f);
    }
  }
}

TEST(VectorDisplacementMap, TexturesThatAreNotFiniteOrHugeClaimNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  // 3e9 is finite but lies outside the range of a 32-bit int, so it covers landing points that
  // cannot be converted to such a cell index. With no claims at all, each cell falls back to its
  // own position.
  for (float v : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, 3e9f, -3e9f}) {
    DisplacementShader sh(1);
    sh.setSize(5, 4, 3);
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(v, v, v));
    sh.calcVectorDisplacementMap(TextureId::kDisplacement);
    ASSERT_EQ(sh.displacementOffsets.count, 60);
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
          const Vector& m = sh.displacementOffsets[sh.index(x, y, z)];
          EXPECT_EQ(m.x, float(x)) << v;
          EXPECT_EQ(m.y, float(y)) << v;
          EXPECT_EQ(m.z, float(z)) << v;
        }
  }
}

TEST(VectorDisplacementMap, StorageThatCannotBeHadLeavesNoMap) {
  // Either of the first two allocations may fail. The outcome must be an empty array, not a partly
  // filled one and not the identity map that unusable textures give.
  for (int k = 1; k <= 2; ++k) {
    DisplacementShader sh(6, 2.0f);
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.0f, 0.0f));
    lumostub::failNthAllocation(k);
    sh.calcVectorDisplacementMap(TextureId::kDisplacement);
    lumostub::resetAllocationHooks();
    EXPECT_EQ(sh.displacementOffsets.count, 0);
    EXPECT_EQ(sh.displacementOffsets.items, nullptr);
  }
}

// ---- the bake --------------------------------------------------------------------------------

TEST(DisplacementBake, ChannelsAreReadAtTheDisplacedPositionOfEachMode) {
  // The displaced function is a plain pointer, so the lambdas in the table may not capture
  // anything; they get the cell and the texture as arguments.
  struct Case {
    int mode;
    TestVolumeShader::Texture texture;
    // The displaced position of cell p, with the shader's fields and displmul 2.
    Vector (*displaced)(const Vector& p, const TestVolumeShader::Texture& t);
  };
  const Vector zero(0, 0, 0);
  const Case cases[] = {
      // The texture is read at the base point with coordinates (0, 0, 0).
      {1, TestVolumeShader::linear(0.1f, Vector(0.05f, 0, 0), true),
       [](const Vector& p, const TestVolumeShader::Texture& t) {
         const float m = t.at(Vector(0, 0, 0), basePointAt(p)).r * 2.0f;
         return sub(p, mul(Vector(0, 0.6f, 0.8f), m));
       }},
      {1, TestVolumeShader::linear(0.1f, Vector(0.3f, 0.3f, 0.3f)),
       [](const Vector& p, const TestVolumeShader::Texture&) {
         // With coordinates (0, 0, 0) the slopes of 0.3 drop out and leave 0.1 x 2 = 0.2 cells.
         // Any other texture coordinates would change the shift and fail the comparison.
         return sub(p, mul(Vector(0, 0.6f, 0.8f), 0.2f));
       }},
      {2, TestVolumeShader::vector(Vector(0.1f, -0.2f, 0.3f), 0.01f, true),
       [](const Vector& p, const TestVolumeShader::Texture& t) {
         // Mode 2 samples at the stored base point of the cell, while mode 3 below samples at the
         // cell itself. Both subtract the colour as a vector and make no use of the direction
         // field.
         const LumoUtils::AColor c = t.at(Vector(0, 0, 0), basePointAt(p));
         return sub(p, mul(Vector(c.r, c.g, c.b), 2.0f));
       }},
      {3, TestVolumeShader::vector(Vector(0.1f, -0.2f, 0.3f), 0.01f, true),
       [](const Vector& p, const TestVolumeShader::Texture& t) {
         const LumoUtils::AColor c = t.at(Vector(0, 0, 0), p);
         return sub(p, mul(Vector(c.r, c.g, c.b), 2.0f));
       }},
      {7, TestVolumeShader::vector(Vector(0.1f, -0.2f, 0.3f), 0.01f, true),
       [](const Vector& p, const TestVolumeShader::Texture&) { return p; }},
  };
  (void)zero;
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    DisplacementShader sh(8);
    // Channel 3 is made linear like the others, since interpolating a linear field is exact and
    // any difference then comes from the displaced position.
    sh.bindChannel(3, [](int x, int y, int z) { return DisplacementShader::linear(3, float(x), float(y), float(z)); });
    sh.renderParams.displ2d = c.mode;
    sh.renderParams.displmul = 2.0f;
    sh.setTexture(TextureId::kDisplacement0, c.texture);
    // The direction (0, 0.6, 0.8) already has length 1, so the expected shift is the amount itself
    // along it.
    setFields(sh, basePointAt, [](const Vector&) { return Vector(0, 0.6f, 0.8f); });
    sh.bakeDisplacedChannels(TextureId::kDisplacement0);
    // One texture read for each of the 8 x 8 x 8 cells, also in mode 7, where the result does not
    // move the position.
    EXPECT_EQ(sh.calls(TextureId::kDisplacement0), 512);
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(sh.displacedChannels[k].isPresent());
      // The baked grid is shared, not copied: the render channel and the displaced channel hold
      // the same object, which accounts for the reference count of 2. The frame pointer of the
      // channel must be null after the swap.
      EXPECT_EQ(sh.renderChannels[k].holder, sh.displacedChannels[k].holder);
      EXPECT_EQ(sh.displacedChannels[k].holder->refCount, 2);
      EXPECT_EQ(sh.channelFrames[k], nullptr);
    }
    // The border layer is left out because a shifted position there may fall outside the grid. The
    // shifts in these cases stay under one cell, so cells 1 to 6 read from inside.
    for (int z = 1; z < 7; ++z)
      for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 7; ++x) {
          const Vector p{float(x), float(y), float(z)};
          const Vector q = c.displaced(p, c.texture);
          for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(sh.displacedChannels[k].holder->values.items[sh.index(x, y, z)],
                        DisplacementShader::linear(k, q.x, q.y, q.z), 2e-5f)
                << "channel " << k << " at " << x << " " << y << " " << z;
        }
  }
}

TEST(DisplacementBake, ASphereGrowsByTheTextureAlongItsNormal) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    DisplacementShader sh(24, 7.0f);
    sh.renderParams.displ2d = mode;
    sh.renderParams.displmul = 2.0f;
    sh.setTexture(TextureId::kDisplacement0, TestVolumeShader::constant(0.2f, 0.4f, 0.6f));
    ASSERT_FALSE(sh.calcDisplacementChannels(false));
    // Mode 0 finishes without progress texts and mode 1 reports four, although both must reach the
    // same grown sphere.
    EXPECT_EQ(sh.progressTexts().size(), mode == 0 ? 0u : 4u);
    ASSERT_EQ(sh.renderChannels[3].holder, sh.displacedChannels[3].holder);
    // The surface level moves out by displmul x the texture's mean (0.8 cells).
    const float grown = sh.radius + 0.8f;
    int checked = 0;
    for (int z = 0; z < 24; ++z)
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
          const float d = sh.distance(Vector(float(x), float(y), float(z)));
          // Only a shell within 1.5 cells of the new surface is compared, where the field should
          // fall by 1 per cell of distance and cross zero at radius 7.8.
          if (std::fabs(d - grown) > 1.5f) continue;
          ++checked;
          EXPECT_NEAR(sh.displacedChannels[3].holder->values.items[sh.index(x, y, z)], grown - d,
                      0.25f)
              << x << " " << y << " " << z;
        }
    // Guards against a loop that skips everything. The shell has a volume of roughly 4 pi x 7.8^2
    // x 3, about 2300 cells, so 1000 leaves ample margin.
    EXPECT_GT(checked, 1000);
  }
}

TEST(DisplacementBake, AGridThatCannotBeHadBindsNothing) {
  // Each of the first four allocations fails in turn. No texture read may have happened by then,
  // so the grids must all be obtained before baking starts, and a late failure must leave the
  // earlier channels unbound too.
  for (int k = 1; k <= 4; ++k) {
    DisplacementShader sh(6, 2.0f);
    sh.setTexture(TextureId::kDisplacement0, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
    const FloatGridHolder* before[4];
    for (int c = 0; c < 4; ++c) before[c] = sh.renderChannels[c].holder;
    lumostub::failNthAllocation(k);
    sh.bakeDisplacedChannels(TextureId::kDisplacement0);
    lumostub::resetAllocationHooks();
    EXPECT_EQ(sh.calls(TextureId::kDisplacement0), 0);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(sh.renderChannels[c].holder, before[c]);
      EXPECT_FALSE(sh.displacedChannels[c].isPresent());
    }
  }
}

// ---- the lookup --------------------------------------------------------------------------------

TEST(DisplacementLookup, VectorModesOffsetByTheTextureAtThePointOrItsSource) {
  DisplacementShader sh(8);
  sh.renderParams.displmul = 2.0f;
  const TestVolumeShader::Texture tex =
      TestVolumeShader::vector(Vector(0.1f, -0.2f, 0.3f), 0.01f, true);
  sh.setTexture(TextureId::kDisplacement, tex);
  setManualFields(sh);
  const Vector p(3.25f, 4.5f, 2.75f);
  for (int mode : {3, 2}) {
    sh.renderParams.displ2d = mode;
    DisplacementSample d;
    // The sevens are markers: the vector modes write only the offset and base point, so a caller
    // must not rely on direction or amount after them.
    d.direction = Vector(7, 7, 7);
    d.amount = 7;
    sh.lookupDisplacement(p, d, 0.0f);
    // For mode 3 the colour at p is (0.1325, -0.155, 0.3275), so with displmul 2 the offset is
    // (-0.265, 0.31, -0.655). The base point it reports is the moved position, whereas mode 2
    // reports the stored base point unmoved.
    const Vector base = mode == 3 ? p : basePointAt(p);
    const LumoUtils::AColor t = tex.at(Vector(0, 0, 0), base);
    const Vector offset(-2.0f * t.r, -2.0f * t.g, -2.0f * t.b);
    expectVector(d.offset, offset, 1e-5f, "offset");
    expectVector(d.basePoint, mode == 3 ? add(p, offset) : base, 1e-5f, "base point");
    EXPECT_EQ(d.direction.x, 7.0f);  // not written
    EXPECT_EQ(d.amount, 7.0f);
  }
}

TEST(DisplacementLookup, SurfaceNormalsBlendTheCornersAndScaleByTheGridUnit) {
  struct Case {
    Vector p;
    Vector clamped;  // where the fields are read
    float scaleOpen, scaleClose;
    bool moblur;
    float time;
    float cellsPerUnit;
  };
  const Case cases[] = {
      {{3.25f, 4.5f, 2.75f}, {3.25f, 4.5f, 2.75f}, 2.0f, 2.0f, false, 0.0f, 2.0f},
      {{9.0f, 3.5f, -2.0f}, {7.0f, 3.5f, 0.0f}, 2.0f, 2.0f, false, 0.0f, 2.0f},
      {{1.5f, 6.25f, 6.5f}, {1.5f, 6.25f, 6.5f}, 1.0f, 3.0f, true, 0.5f, 2.0f},
      {{1.5f, 6.25f, 6.5f}, {1.5f, 6.25f, 6.5f}, 1.0f, 3.0f, false, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    DisplacementShader sh(8);
    sh.renderParams.displmul = 1.5f;
    sh.renderParams.moblur = c.moblur;
    // With motion blur, time 0.5 lies halfway between scales 1 and 3 and gives 2 cells per unit.
    // The last row has the same transforms and time but blur off, so the first scale of 1 applies
    // alone.
    sh.setTransforms(scaling(c.scaleOpen), scaling(c.scaleClose), scaling(1.0f));
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.1f, 0.3f, 0.5f));
    setManualFields(sh);
    DisplacementSample d;
    sh.lookupDisplacement(c.p, d, c.time);
    // Stored directions come back normalised and with the sign turned. The second row lies outside
    // the grid, so its fields are read at the position clamped to 0 to 7 on each axis.
    const Vector dir = mul(unit(directionAt(c.clamped)), -1.0f);
    // The texture's mean is 0.3, so the first row expects 2 x 0.3 x 1.5 = 0.9 cells and the last
    // row 0.45.
    const float amount = c.cellsPerUnit * 0.3f * 1.5f;
    expectVector(d.direction, dir, 1e-5f, "direction");
    EXPECT_NEAR(d.amount, amount, 1e-5f);
    expectVector(d.offset, mul(dir, amount), 1e-5f, "offset");
    expectVector(d.basePoint, basePointAt(c.clamped), 1e-4f, "base point");
  }
}

TEST(DisplacementLookup, AZeroDirectionGivesAnAllZeroRecord) {
  DisplacementShader sh(8);
  sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
  // Neighbouring cells point opposite ways: halfway between them the blend is zero.
  setFields(sh, basePointAt,
            [](const Vector& p) { return Vector(int(p.x) % 2 ? -1.0f : 1.0f, 0, 0); });
  DisplacementSample d;
  // Filling the record with a nonzero byte pattern makes any float the lookup leaves unwritten
  // show up in the check for zeros.
  std::memset(&d, 0x7f, sizeof d);
  sh.lookupDisplacement(Vector(2.5f, 3.0f, 4.0f), d, 0.0f);
  // Reads the record as ten consecutive floats, three vectors and the amount, starting from
  // offset. A change to the layout of DisplacementSample has to be matched here.
  const float* f = &d.offset.x;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f[i], 0.0f) << "float " << i;

  // Without fields a flat surface channel has no direction either.
  DisplacementShader flat(8);
  // A constant channel has a zero gradient, so the fallback used when no fields exist must also
  // avoid dividing by a zero length.
  flat.bindChannel(3, [](int, int, int) { return 2.0f; });
  flat.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
  std::memset(&d, 0x7f, sizeof d);
  flat.lookupDisplacement(Vector(2.5f, 3.0f, 4.0f), d, 0.0f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f[i], 0.0f) << "float " << i;
}

TEST(DisplacementLookup, WithoutFieldsTheSurfaceGradientGivesTheDirection) {
  DisplacementShader sh(8);
  // The expected direction below comes from the raw field, so remapping the channel must not turn
  // it.
  sh.channelRemap[3] = {0.5f, 2.0f};
  sh.bindChannel(3, [](int x, int y, int z) { return 1.0f + 0.5f * x + 0.25f * y - 0.125f * z; });
  sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
  for (int mode : {0, 1, 2}) {
    sh.renderParams.displ2d = mode;
    const Vector p(2.5f, 3.25f, 4.0f);
    DisplacementSample d;
    sh.lookupDisplacement(p, d, 0.0f);
    // The gradient is used with its own sign, unlike stored directions, which are negated. Its
    // length is about 0.573, which gives a direction near (0.873, 0.436, -0.218).
    const Vector dir = unit(Vector(0.5f, 0.25f, -0.125f));
    expectVector(d.direction, dir, 1e-5f, "direction");
    EXPECT_NEAR(d.amount, 0.5f, 1e-6f);
    expectVector(d.offset, mul(dir, 0.5f), 1e-5f, "offset");
    EXPECT_EQ(d.basePoint.x, p.x);
    EXPECT_EQ(d.basePoint.y, p.y);
    EXPECT_EQ(d.basePoint.z, p.z);
  }
}

// ---- displaced samples and gradients ----------------------------------------------------------

TEST(DisplacedSample, TheOffsetMovesThePositionAndItsTextureCoordinates) {
  for (int mode : {3, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    DisplacementShader sh(8);
    sh.renderParams.displ2d = mode;
    sh.renderParams.displmul = 2.0f;
    // A scale of zero makes the texture constant. In mode 3 the offset is then (-1, 0.5, -2),
    // which takes p from (3, 3.5, 4) to (2, 4, 2).
    sh.setTexture(TextureId::kDisplacement, TestVolumeShader::vector(Vector(0.5f, -0.25f, 1.0f), 0.0f));
    setManualFields(sh);
    sh.flags |= VolumeFlag::kDisplaced;
    const Vector p(3.0f, 3.5f, 4.0f);
    DisplacementSample want;
    // The direct lookup supplies the expected record, so this test checks only that sample applies
    // and returns it; the values themselves are covered by the lookup tests.
    sh.lookupDisplacement(p, want, 0.0f);
    const Vector moved = add(p, want.offset);

    VolumeSample s;
    DisplacementSample got;
    sh.sample(p, s, 0x7, &got, 0.0f, -1);
    expectVector(s.gridPos, moved, 1e-6f, "position");
    expectVector(s.texCoords, mul(moved, 1.0f / 8.0f), 1e-6f, "texture coordinates");
    EXPECT_NEAR(s.values[0], DisplacementShader::linear(0, moved.x, moved.y, moved.z), 1e-5f);
    expectVector(got.offset, want.offset, 0.0f, "record");
    EXPECT_EQ(std::memcmp(&got.basePoint, &want.basePoint, sizeof(Vector)), 0);

    // The same channel mask with bit 0x8000 added turns displacement off for this one call, even
    // though the shader's flag stays set.
    sh.sample(p, s, 0x8007, nullptr, 0.0f, -1);
    expectVector(s.gridPos, p, 0.0f, "not displaced");
  }
}

TEST(DisplacedSample, TheGradientCorrectionFollowsTheTextureAcrossTheFrame) {
  struct Case {
    int mode;
    TestVolumeShader::Texture texture;
  };
  const Case cases[] = {
      {1, TestVolumeShader::constant(0.5f, 0.5f, 0.5f)},
      {1, TestVolumeShader::linear(0.2f, Vector(0.05f, -0.03f, 0.08f), true)},
      {3, TestVolumeShader::vector(Vector(0.1f, -0.2f, 0.3f), 0.02f, true)},
  };
  const Vector a(0.3f, 0.2f, -0.1f);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    DisplacementShader sh(8);
    sh.bindChannel(3, [&a](int x, int y, int z) { return a.x * x + a.y * y + a.z * z; });
    sh.renderParams.displ2d = c.mode;
    sh.renderParams.displmul = 1.5f;
    sh.setTexture(TextureId::kDisplacement, c.texture);
    setManualFields(sh);
    sh.flags |= VolumeFlag::kDisplaced;
    // The record is made by hand and does not match the texture, so the expected gradient depends
    // on these exact numbers and a recomputed record would show.
    DisplacementSample r;
    r.offset = Vector(0.3f, -0.2f, 0.1f);
    r.basePoint = Vector(4.0f, 3.0f, 2.0f);
    r.direction = Vector(1.0f / 3, 2.0f / 3, 2.0f / 3);
    r.amount = 0.2f;
    const Vector p(3.5f, 3.25f, 2.5f);
    Vector out;
    sh.sampleGradient(out, p, &r, 3, 0.0f);

    // The frame of the base points A p + c: row i is column i of A.
    const Vector rows[3] = {{0.9f, 0.2f, 0.0f}, {0.1f, 1.1f, 0.05f}, {0.0f, -0.1f, 0.95f}};
    const Vector g = a;
    Vector D(0, 0, 0);
    for (int i = 0; i < 3; ++i) {
      // A forward difference: step 0.01 from the base point along one row of the frame, read the
      // texture there, and compare the resulting offset with the one in the record.
      const Vector q = add(r.basePoint, mul(rows[i], 0.01f));
      const LumoUtils::AColor t = c.texture.at(mul(q, 1.0f / 8.0f), q);
      Vector d = c.mode == 3 ? sub(mul(Vector(t.r, t.g, t.b), -1.5f), r.offset)
                             : mul(r.direction, (t.r + t.g + t.b) / 3.0f * 1.5f - r.amount);
      // The step along the axis itself is added to the change in offset, and the factor 100 then
      // divides by the step. For the constant texture, (0.75 - 0.2) x 0.1667 x 100 gives about
      // 9.17, plus g.x = 0.3 on the first axis.
      at(d, i) += 0.01f;
      at(D, i) = 100.0f * dot(d, g);
    }
    // The part of D parallel to g is removed, so the correction turns the gradient while its dot
    // product with g stays equal to g's squared length.
    const Vector want = sub(add(g, D), mul(g, dot(g, D) / dot(g, g)));
    expectVector(out, want, 0.03f, "corrected gradient");
    // The correction is not small here: the check sees it.
    EXPECT_GT(std::fabs(want.x - g.x) + std::fabs(want.y - g.y) + std::fabs(want.z - g.z), 0.5f);
  }
}

// ---- arrays of another grid ------------------------------------------------------------------

TEST(DisplacementFields, ArraysOfASmallerGridAreNeverRead) {
  DisplacementShader sh(8, 2.5f);
  sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
  ASSERT_FALSE(sh.calcDisplacementChannels(false));
  ASSERT_EQ(sh.displacementOffsets.count, 512);
  // The grid now has 1728 cells but the arrays still hold 512 entries, so indexing them by the new
  // size would run past their end.
  sh.setSize(12, 12, 12);
  sh.bindSphere();
  for (int c = 0; c < 3; ++c)
    sh.bindChannel(c, [c](int x, int y, int z) { return DisplacementShader::linear(c, float(x), float(y), float(z)); });
  // The flag survives the resize, so it cannot tell whether the arrays fit; the readers below have
  // to compare the sizes themselves.
  ASSERT_NE(sh.flags & VolumeFlag::kDisplaced, 0u);

  float frame[9];
  sh.getDisplacementFrame(Vector(10.5f, 11.0f, 10.25f), frame);
  // Entries 0, 4 and 8 are the diagonal, so the frame falls back to the identity when the arrays
  // do not fit.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(frame[i], i % 4 == 0 ? 1.0f : 0.0f);
  for (int mode : {1, 2}) {
    sh.renderParams.displ2d = mode;
    // The positions cover the first cell, the interior, a point between the last two cells, and
    // the last cell itself, where a blend could also reach one cell too far.
    for (float x : {0.0f, 5.5f, 10.75f, 11.0f}) {
      const Vector p(x, 11.0f - x * 0.5f, 10.5f);
      DisplacementSample d;
      sh.lookupDisplacement(p, d, 0.0f);
      EXPECT_EQ(d.basePoint.x, p.x);
      EXPECT_EQ(d.basePoint.z, p.z);
      Vector g;
      // The results of these two calls are not compared; they are made so that the gradient and
      // sample paths also run against the undersized arrays.
      sh.sampleGradient(g, p, nullptr, 3, 0.0f);
      VolumeSample s;
      sh.sample(p, s, 0xF, nullptr, 0.0f, -1);
    }
  }
  sh.renderParams.displ2d = 1;
  // The bake takes the same path in mode 1 and must still produce its channels without the old
  // fields.
  sh.bakeDisplacedChannels(TextureId::kDisplacement);
  EXPECT_TRUE(sh.displacedChannels[0].isPresent());
}
