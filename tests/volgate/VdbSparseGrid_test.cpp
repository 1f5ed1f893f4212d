// The sparse grid object against OpenVDB's own accessors: reads, weighted sums, ranges, writes
// and voxel iteration.
#include <gtest/gtest.h>
#include <random>
#include <set>
#include "VdbFixtures.h"
#include "VdbSparseGrid.h"

using volgate::VdbSparseGrid;

namespace {
// Compares VdbSparseGrid with the OpenVDB tree it was filled from. The fixture keeps that tree as
// the reference and puts a deep copy in slot 2, so a write through the grid never changes what at
// returns. Grid cells count from 0, and at adds the origin to reach the tree's coordinates.
struct Fixture {
  openvdb::Coord origin{-3, 2, 5};
  int size[3] = {16, 8, 7};
  openvdb::FloatGrid::Ptr tree = vdbtest::fogGrid("d", 1.0f, openvdb::Coord(-3, 2, 5), openvdb::Coord(12, 9, 11));
  VdbSparseGrid grid{origin, size};
  Fixture() { grid.setSlot(2, tree->deepCopy()); }
  float at(int x, int y, int z) const { return tree->tree().getValue(origin.offsetBy(x, y, z)); }
};
}  // namespace

TEST(VdbSparseGrid, LinearIndexReadsMatchTheTree) {
  Fixture f;
  for (int64_t i = 0; i < 16 * 8 * 7; ++i) {
    // x runs fastest, then y, then z: i = 133 is cell (5, 0, 1).
    int x = int(i % 16), y = int((i / 16) % 8), z = int(i / 128);
    ASSERT_EQ(f.grid.read(2, i), f.at(x, y, z)) << i;
  }
  EXPECT_EQ(f.grid.read(2, -1), 0.0f);
  EXPECT_EQ(f.grid.read(2, 16 * 8 * 7), 0.0f);
  EXPECT_EQ(f.grid.read(3, 0), 0.0f);  // empty slot
}

TEST(VdbSparseGrid, CubeSumsAndRangesFollowTheCornerOrder) {
  Fixture f;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> w(-1, 1);
  for (int t = 0; t < 50; ++t) {
    // The base reaches at most (14, 6, 5), so the corners one cell further stay inside 16 x 8 x 7.
    int32_t b[3] = {int32_t(rng() % 15), int32_t(rng() % 7), int32_t(rng() % 6)};
    float w8[8], ref = 0, lo = 1e30f, hi = -1e30f;
    for (int k = 0; k < 8; ++k) {
      w8[k] = w(rng);
      // Bits 0, 1 and 2 of k step along x, y and z: k = 5 is corner (1, 0, 1).
      float v = f.at(b[0] + (k & 1), b[1] + ((k >> 1) & 1), b[2] + ((k >> 2) & 1));
      ref += w8[k] * v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_FLOAT_EQ(f.grid.sum2x2(2, b, w8), ref);
    float mn, mx;
    f.grid.minMax2x2(2, b, &mn, &mx);
    EXPECT_EQ(mn, lo);
    EXPECT_EQ(mx, hi);

    int32_t c[3] = {1 + int32_t(rng() % 14), 1 + int32_t(rng() % 6), 1 + int32_t(rng() % 5)};
    float w27[27];
    ref = 0;
    lo = 1e30f;
    hi = -1e30f;
    for (int k = 0; k < 27; ++k) {
      w27[k] = w(rng);
      // Here c is the centre: k = 0 is offset (-1, -1, -1), 13 the centre itself and 26 offset (1,
      // 1, 1).
      float v = f.at(c[0] + k % 3 - 1, c[1] + (k / 3) % 3 - 1, c[2] + k / 9 - 1);
      ref += w27[k] * v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_NEAR(f.grid.sum3x3(2, c, w27), ref, 1e-3f * (1 + std::abs(ref)));
    f.grid.minMax3x3(2, c, &mn, &mx);
    EXPECT_EQ(mn, lo);
    EXPECT_EQ(mx, hi);
  }
  float mn, mx;
  f.grid.valueRange(2, &mn, &mx);
  EXPECT_EQ(mn, 0.0f);  // cells with (x + y + z) % 3 == 0 are inactive: the background 0
  // The far corner (12, 9, 11) sums to 32, so it is active and holds the largest value, 1202.
  EXPECT_EQ(mx, 12 + 90 + 1100);
  // An empty slot answers with an inverted range, which callers can recognise by minimum above
  // maximum.
  f.grid.valueRange(5, &mn, &mx);
  EXPECT_GT(mn, mx);
}

TEST(VdbSparseGrid, WritesAndIterationCoverEveryActiveVoxelOnce) {
  Fixture f;
  // Index 0 is coordinate (-3, 2, 5) with sum 4, already active, so this write adds no voxel to
  // the count taken below.
  f.grid.write(2, 0, 42.0f);
  EXPECT_EQ(f.grid.read(2, 0), 42.0f);
  // A voxel with no leaf yet: far corner of a fresh grid.
  int size[3] = {100, 100, 100};
  VdbSparseGrid empty(openvdb::Coord(0), size);
  empty.setSlot(0, openvdb::FloatGrid::create(0.0f));
  empty.write(0, 999999, 3.0f);
  EXPECT_EQ(empty.read(0, 999999), 3.0f);

  const int parts = 3;
  std::set<std::tuple<int, int, int>> seen;
  size_t active = f.grid.slotGrid(2)->activeVoxelCount();
  for (int p = 0; p < parts; ++p) {
    volgate::VdbVoxelIterator it(f.grid, 2, p, parts);
    int32_t cell[3];
    float v;
    while (it.current(cell, &v)) {
      // The insertion fails if an earlier part or step already delivered this cell.
      EXPECT_TRUE(seen.emplace(cell[0], cell[1], cell[2]).second);
      it.storeAndNext(v * 2.0f);
    }
  }
  EXPECT_EQ(seen.size(), active);
  // The reference tree still holds 518 for this cell, so the doubled value is 1036.
  EXPECT_EQ(f.grid.read(2, 1), 2.0f * f.at(1, 0, 0));
  EXPECT_EQ(f.grid.read(2, 0), 84.0f);
}

TEST(VdbSparseGrid, DeletingTheLastSlotReportsIt) {
  Fixture f;
  f.grid.setSlot(4, f.tree->deepCopy());
  EXPECT_FALSE(f.grid.deleteSlot(2));
  EXPECT_FALSE(f.grid.hasSlot(2));
  EXPECT_TRUE(f.grid.deleteSlot(4));
}
