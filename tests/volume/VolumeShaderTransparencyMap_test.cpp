// The transparency skip map: when the pass runs, what it keeps, cancels and allocation
// failures, and the skip rule cell by cell against a plain reference (ramp spans, fire opacity
// modes, the clamped neighbourhood at the faces, sparse channels).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <lumo/lumalloc.h>

#include "MemoryVolgate.h"
#include "TestVolumeShader.h"
#include "TranspMapReference.h"

namespace {

using vstest::TestVolumeShader;

// One row of the run conditions: the grid size, flags added to the shader's own, and the render
// parameters to set. The pass can also return 2 (nothing to skip) and 3 (cancelled), which
// ResultsOfThePass covers.
struct SizeCase {
  int nx, ny, nz;
  uint32_t addFlags;
  int sampler, optvolpass, moblur;
  int expect;  // 0 not run, 1 built and kept
};

// A shader whose every cell can be skipped (no channels bound, emission asked for).
void emptyShader(TestVolumeShader& s, int nx, int ny, int nz) {
  // These settings meet the run conditions apart from the cell count, so a row of the table can
  // break one condition at a time.
  s.setSize(nx, ny, nz);
  s.renderParams.sampler = 1;
  s.renderParams.optvolpass = 1;
  s.renderParams.moblur = 0;
  s.renderParams.shadingRequest = 1;
}

}  // namespace

TEST(TransparencyMap, RunConditions) {
  // The cell count has to reach 5,000,000: 4,999,999 is refused and 500 x 100 x 100 runs. With
  // kNotGeometry 10,000,000 cells are still too few and 15,000,000 are enough. The last two rows
  // are too large; 100000 x 100000 is 10^10 cells, more than 32 bits hold, so the count must be
  // taken in 64 bits. Samplers 1 and 2 run, 0 and 3 do not, and motion blur, an isosurface,
  // displacement or one of the listed textures stops the pass.
  const SizeCase cases[] = {
      {4999999, 1, 1, 0, 1, 1, 0, 0},
      {500, 100, 100, 0, 1, 1, 0, 1},
      {500, 100, 100, 0, 2, 1, 0, 1},
      {1000, 100, 100, VolumeFlag::kNotGeometry, 1, 1, 0, 0},
      {1500, 100, 100, VolumeFlag::kNotGeometry, 1, 1, 0, 1},
      {500, 100, 100, 0, 0, 1, 0, 0},
      {500, 100, 100, 0, 3, 1, 0, 0},
      {500, 100, 100, 0, 1, 0, 0, 0},
      {500, 100, 100, VolumeFlag::kIsosurface, 1, 1, 0, 0},
      {500, 100, 100, VolumeFlag::kDisplaced, 1, 1, 0, 0},
      {500, 100, 100, VolumeFlag::kEmissionTexture, 1, 1, 0, 0},
      {500, 100, 100, VolumeFlag::kEmissionOpacityTexture, 1, 1, 0, 0},
      {500, 100, 100, VolumeFlag::kDiffuseTexture, 1, 1, 0, 0},
      {500, 100, 100, VolumeFlag::kOpacityTexture, 1, 1, 0, 0},
      {500, 100, 100, VolumeFlag::kSurfaceTexture, 1, 1, 0, 0},
      {500, 100, 100, 0, 1, 1, 1, 0},
      {1000000001, 1, 1, 0, 1, 1, 0, 0},
      {100000, 100000, 1, 0, 1, 1, 0, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nx << "x" << c.ny << "x" << c.nz << " flags 0x"
                                      << std::hex << c.addFlags << std::dec << " sampler "
                                      << c.sampler << " opt " << c.optvolpass << " moblur "
                                      << c.moblur);
    TestVolumeShader s;
    emptyShader(s, c.nx, c.ny, c.nz);
    s.flags |= c.addFlags;
    s.renderParams.sampler = c.sampler;
    s.renderParams.optvolpass = c.optvolpass;
    s.renderParams.moblur = uint8_t(c.moblur);
    // A map from before: a pass that does not run leaves it.
    ASSERT_TRUE(s.TransparencyBitMap.init(64));
    // A marker bit: if it is still set in a map of 64 bits afterwards, the old map was neither
    // cleared nor replaced.
    s.TransparencyBitMap.setBit(3);
    // Read after init(64), so the old map's own allocation is not counted.
    const int64_t before = lumostub::allocationRequests();
    const int result = s.buildTransparencyMap(-1);
    EXPECT_EQ(result, c.expect);
    if (c.expect == 0) {
      // A refused pass must decide before it asks for memory or opens a progress display.
      EXPECT_EQ(lumostub::allocationRequests(), before);
      EXPECT_EQ(s.TransparencyBitMap.bitCount, 64);
      EXPECT_TRUE(s.TransparencyBitMap.testBit(3));
      EXPECT_EQ(s.startProgressCalls.load(), 0);
    } else {
      // Widened before the product so the multiplication is done in 64 bits.
      const int64_t n = int64_t(c.nx) * c.ny * c.nz;
      ASSERT_EQ(s.TransparencyBitMap.bitCount, n);
      // The word count is n / 32 + 1, so there is a spare word when n divides evenly: 5,000,000
      // cells take 156,250 + 1 words.
      EXPECT_EQ(s.TransparencyBitMap.words.count, n / 32 + 1);
      EXPECT_EQ(s.progressTexts(), std::vector<std::string>{"Optimizing Volumetrics"});
      EXPECT_EQ(s.startProgressCalls.load(), 1);
      EXPECT_EQ(s.endProgressCalls.load(), 1);
      // Progress is counted in cells, so the total is the cell count and not the number of jobs or
      // rows.
      EXPECT_EQ(s.progress.getTotal(), int(n));
    }
  }
}

TEST(TransparencyMap, ResultsOfThePass) {
  const int nx = 500, ny = 100, nz = 100;
  const int64_t n = int64_t(nx) * ny * nz;
  {
    // Everything empty: every bit set, the map kept.
    TestVolumeShader s;
    // 5,000,000 cells, the smallest count that lets the pass run, since this test goes through
    // buildTransparencyMap and not straight to the jobs.
    emptyShader(s, nx, ny, nz);
    s.flags |= VolumeFlag::kDiffuse;
    s.renderParams.shadingRequest = 2;
    s.renderParams.smoketransp = -1.0f;
    ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotOpacity, [](int, int, int) { return 0.0f; }));
    EXPECT_EQ(s.buildTransparencyMap(-1), 1);
    ASSERT_EQ(s.TransparencyBitMap.bitCount, n);
    // Counted bit by bit through testBit, so bits in the spare last word do not enter the sum.
    int64_t set = 0;
    for (int64_t i = 0; i < n; ++i) set += s.TransparencyBitMap.testBit(i);
    EXPECT_EQ(set, n);
  }
  {
    // Smoke everywhere: nothing to skip, no map.
    TestVolumeShader s;
    emptyShader(s, nx, ny, nz);
    s.flags |= VolumeFlag::kDiffuse;
    s.renderParams.shadingRequest = 2;
    s.renderParams.smoketransp = -1.0f;
    ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotOpacity, [](int, int, int) { return 0.7f; }));
    // Result 2 means the pass ran but no cell can be skipped. Such a map would be of no use to a
    // reader, so its storage is freed and the bit count goes back to 0.
    EXPECT_EQ(s.buildTransparencyMap(-1), 2);
    EXPECT_EQ(s.TransparencyBitMap.bitCount, 0);
    EXPECT_EQ(s.TransparencyBitMap.words.items, nullptr);
  }
  {
    // Without a bound grid size the jobs do nothing.
    TestVolumeShader s;
    emptyShader(s, nx, ny, nz);
    // With the flag cleared no job sets a bit, which ends in the same result as a grid full of
    // smoke: 2 and no map.
    s.flags &= ~VolumeFlag::kGridBound;
    EXPECT_EQ(s.buildTransparencyMap(-1), 2);
    EXPECT_EQ(s.TransparencyBitMap.words.items, nullptr);
  }
  {
    // The user cancels: the partial map goes.
    TestVolumeShader s;
    emptyShader(s, nx, ny, nz);
    // The stub reports an abort after one query, so the cancel arrives while the pass is running.
    s.progress.abortValue = 1;
    s.progress.abortAfterQueries = 1;
    EXPECT_EQ(s.buildTransparencyMap(-1), 3);
    EXPECT_EQ(s.TransparencyBitMap.bitCount, 0);
    EXPECT_EQ(s.TransparencyBitMap.words.items, nullptr);
    // A cancelled pass still has to close the progress display it opened.
    EXPECT_EQ(s.endProgressCalls.load(), 1);
  }
  for (int failing : {1, 2}) {
    // The words (1) or the locks (2) cannot be had: nothing built.
    TestVolumeShader s;
    emptyShader(s, nx, ny, nz);
    // Taken once the shader is set up, so an equal count afterwards means the pass gave back what
    // it took. For the second case that includes the words, which were allocated before the locks
    // failed.
    const int64_t blocks = lumostub::liveBlocks();
    lumostub::failNthAllocation(failing);
    const int result = s.buildTransparencyMap(-1);
    // Reset before the checks, so the forced failure cannot reach a later allocation.
    lumostub::resetAllocationHooks();
    EXPECT_EQ(result, 0) << failing;
    EXPECT_EQ(s.TransparencyBitMap.bitCount, 0);
    EXPECT_EQ(lumostub::liveBlocks(), blocks);
    // Both allocations come before the progress display is opened, so a failure leaves nothing to
    // close.
    EXPECT_EQ(s.startProgressCalls.load(), 0);
  }
}

namespace {

// A small shader for the rule: trilinear, smoke and emission asked for.
void ruleShader(TestVolumeShader& s, int nx, int ny, int nz) {
  // These grids have far fewer cells than buildTransparencyMap accepts, so the tests that use this
  // shader call runSkipMapJobs directly.
  s.setSize(nx, ny, nz);
  s.renderParams.sampler = 1;
  s.renderParams.smoketransp = -1.0f;
  s.renderParams.fire_opacity_mode = 0;
  s.renderParams.shadingRequest = 2;
  s.flags |= VolumeFlag::kDiffuse;
}

int64_t cellIndex(const VolumeShader& s, int x, int y, int z) {
  // X runs fastest, then Y, then Z, the order of the bits in the map. In a 6 x 5 x 4 grid cell (1,
  // 1, 1) is 1 + 6 * (1 + 5 * 1) = 37.
  return x + int64_t(s.gridSize[0]) * (y + int64_t(s.gridSize[1]) * z);
}

}  // namespace

TEST(TransparencyMap, OpacityRampSpansDecideSmoke) {
  // Every neighbourhood holds values in [0.2, 0.4]: ramp indices 1600 to 3200.
  std::vector<float> ramp(kRampEntries, 1.0f);
  // A value v falls on entry 8000 * v, so 0.2 is 1600 and 0.4 is 3200. The end iterator is
  // exclusive, hence 3201 to clear entry 3200 too.
  std::fill(ramp.begin() + 1600, ramp.begin() + 3201, 0.0f);
  struct Case {
    int nonZero;  // -1 none
    bool skipped;
  };
  // The span includes both of its ends: a non-zero entry at 1600 or 3200 keeps the cell, while one
  // at 1599 or 3201 lies just outside and the cell is skipped.
  const Case cases[] = {{-1, true}, {2500, false}, {1600, false}, {3200, false},
                        {1599, true}, {3201, true}};
  for (const Case& c : cases) {
    TestVolumeShader s;
    ruleShader(s, 6, 5, 4);
    // A checkerboard of the two values, so a cell and its direct neighbours always hold both and
    // the range is the same across the grid.
    ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotOpacity,
                              [](int x, int y, int z) { return (x + y + z) % 2 ? 0.4f : 0.2f; }));
    std::vector<float> r = ramp;
    // Entry 2500 gets a tiny negative number: whatever is not exactly zero must count as visible,
    // so a test for greater than zero or against a small threshold would fail here.
    if (c.nonZero >= 0) r[size_t(c.nonZero)] = c.nonZero == 2500 ? -1e-30f : 0.25f;
    s.opacityRamp = r.data();
    vstest::runSkipMapJobs(s, 1);
    EXPECT_EQ(s.TransparencyBitMap.testBit(cellIndex(s, 1, 1, 1)), c.skipped) << c.nonZero;
    // The bit above pins the rule at one inner cell; this compares the whole map, faces included,
    // with the reference.
    EXPECT_EQ(vstest::mapBits(s), vstest::referenceSkipMap(s)) << c.nonZero;
  }
}

TEST(TransparencyMap, FireOpacityModesAndEmissionRamps) {
  std::vector<LumoUtils::Color> emission(kRampEntries, LumoUtils::Color(0.0f));
  // The emission channel holds 0.5 everywhere, so the range of each cell is the single entry 8000
  // * 0.5 = 4000. One red component is enough to make the colour visible.
  emission[4000] = LumoUtils::Color(1.0f, 0.0f, 0.0f);  // idx(0.5)
  std::vector<float> emissionOpacity(kRampEntries, 0.0f);
  struct Case {
    int mode;
    bool withRamp, opacityEntry;
    bool skipped;
  };
  const Case cases[] = {
      {1, true, false, false},  // the emission over the cell's range shows
      {0, true, false, true},   // mode 0: emission rides on the smoke, and there is none
      {2, true, false, true},   // mode 2: the emission opacity ramp is 0 there
      {2, true, true, false},
      {1, false, false, true},  // no ramp: the (empty) colour channels decide
  };
  for (const Case& c : cases) {
    TestVolumeShader s;
    ruleShader(s, 5, 4, 3);
    // Smoke is taken out of both the flags and the request, so emission alone decides whether a
    // cell can go.
    s.flags = (s.flags & ~VolumeFlag::kDiffuse) | VolumeFlag::kEmission;
    s.renderParams.shadingRequest = 1;
    s.renderParams.fire_opacity_mode = c.mode;
    ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotEmission, [](int, int, int) { return 0.5f; }));
    std::vector<float> eo = emissionOpacity;
    // Opens the emission opacity ramp at the entry the cells read, which turns the mode 2 result
    // from skipped to kept.
    if (c.opacityEntry) eo[4000] = 0.1f;
    if (c.withRamp) {
      s.emissionRamp = emission.data();
      s.emissionOpacityRamp = eo.data();
    }
    vstest::runSkipMapJobs(s, 1);
    EXPECT_EQ(s.TransparencyBitMap.testBit(cellIndex(s, 2, 1, 1)), c.skipped) << c.mode;
    EXPECT_EQ(vstest::mapBits(s), vstest::referenceSkipMap(s)) << c.mode;
  }
}

TEST(TransparencyMap, NeighbourhoodsStopAtTheFaces) {
  for (int sampler : {1, 2}) {
    TestVolumeShader s;
    ruleShader(s, 4, 3, 3);
    s.renderParams.sampler = sampler;
    // Smoke only in cell (0, 1, 0), which the row before it would reach by wrapping.
    ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotOpacity, [](int x, int y, int z) {
      // In a 4 x 3 x 3 grid this cell has index 4, right after cell (3, 0, 0) at index 3.
      return x == 0 && y == 1 && z == 0 ? 1.0f : 0.0f;
    }));
    vstest::runSkipMapJobs(s, 1);
    if (sampler == 1) {
      // The X + 1 neighbour of the last cell in a row has to be clamped to X = 3. Stepping to the
      // next index instead would read the smoke at index 4 and keep the cell. For sampler 2 this
      // cell is left to the comparison with the reference.
      EXPECT_TRUE(s.TransparencyBitMap.testBit(cellIndex(s, 3, 0, 0)));
    }
    // This cell has no smoke of its own but reaches cell (0, 1, 0) through its Y + 1 neighbour.
    EXPECT_FALSE(s.TransparencyBitMap.testBit(cellIndex(s, 0, 0, 0)));
    EXPECT_FALSE(s.TransparencyBitMap.testBit(cellIndex(s, 0, 1, 0)));
    EXPECT_EQ(vstest::mapBits(s), vstest::referenceSkipMap(s)) << sampler;
  }
}

TEST(TransparencyMap, ANegativeRemapScaleKeepsTheRangeInOrder) {
  // Remapped by -1 + 1, the values 0.6 and 0.8 become 0.4 and 0.2: still the span 1600-3200.
  std::vector<float> ramp(kRampEntries, 0.0f);
  // Entry 2400 is the value 0.3, in the middle of the remapped range.
  ramp[2400] = 1.0f;
  TestVolumeShader s;
  ruleShader(s, 4, 4, 4);
  // Offset first, then scale. The negative scale turns the low end 0.6 into the high end 0.4, so
  // the ends have to be swapped before the ramp is searched; a span from 3200 down to 1600 would
  // be empty and the visible entry missed.
  s.channelRemap[VolumeShader::kSlotOpacity] = {1.0f, -1.0f};
  s.opacityRamp = ramp.data();
  ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotOpacity,
                            [](int x, int y, int z) { return (x + y + z) % 2 ? 0.8f : 0.6f; }));
  vstest::runSkipMapJobs(s, 1);
  EXPECT_FALSE(s.TransparencyBitMap.testBit(cellIndex(s, 1, 1, 1)));
  EXPECT_EQ(vstest::mapBits(s), vstest::referenceSkipMap(s));
}

TEST(TransparencyMap, SparseChannelsGiveTheDenseMap) {
  // Has to come before createGrid and the sparse reads, and is paired with uninstall() at the end
  // of the test.
  memvolgate::install();
  const int X = 12, Y = 10, Z = 9;
  // Blobs of smoke and colour inside a shell of empty cells: outside the grid volgate reads
  // its background 0, which the clamped dense faces then hold as well.
  auto smoke = [&](int x, int y, int z) {
    if (x == 0 || y == 0 || z == 0 || x == X - 1 || y == Y - 1 || z == Z - 1) return 0.0f;
    // X lies between 1 and 10 here, so smoke is 0.31 to 0.40, ramp entries 2480 to 3200. The ramp
    // below is zero under entry 2000, so these values show and the empty cells do not.
    return ((x * 7 + y * 3 + z * 5) % 11 == 0) ? 0.3f + 0.01f * x : 0.0f;
  };
  auto red = [&](int x, int y, int z) { return smoke(x, y, z) > 0 && x > 5 ? 0.5f : 0.0f; };
  std::vector<float> ramp(kRampEntries, 1.0f);
  std::fill(ramp.begin(), ramp.begin() + 2000, 0.0f);
  for (int sampler : {1, 2}) {
    // Index 0 holds the map built from dense channels, index 1 the one from the sparse grid.
    std::vector<bool> maps[2];
    for (int sparse = 0; sparse < 2; ++sparse) {
      TestVolumeShader s;
      ruleShader(s, X, Y, Z);
      s.renderParams.sampler = sampler;
      s.renderParams.shadingRequest = 2 | 0x70;
      s.opacityRamp = ramp.data();
      if (!sparse) {
        ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotOpacity, smoke));
        ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotRed, red));
      } else {
        // One sparse grid carries both channels: slot 0 is smoke and slot 1 is red.
        void* grid = memvolgate::createGrid(X, Y, Z, 2);
        for (int z = 0; z < Z; ++z)
          for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x) {
              // Zero cells are left unwritten, so reading them has to yield the background 0.
              if (smoke(x, y, z) != 0) memvolgate::setVoxel(grid, 0, x, y, z, smoke(x, y, z));
              if (red(x, y, z) != 0) memvolgate::setVoxel(grid, 1, x, y, z, red(x, y, z));
            }
        for (int slot = 0; slot < 2; ++slot) {
          FloatGridHandle h;
          ASSERT_TRUE(h.create());
          // The holder is filled in by hand, so its count starts at 1 for the handle h; kind 1
          // goes with a sparse grid in place of dense values.
          h.holder->refCount = 1;
          h.holder->kind = 1;
          h.holder->sparseGrid = grid;
          h.holder->sparseSlot = slot;
          h.holder->size[0] = X;
          h.holder->size[1] = Y;
          h.holder->size[2] = Z;
          h.present = 1;
          s.setChannel(nullptr, slot == 0 ? VolumeShader::kSlotOpacity : VolumeShader::kSlotRed, h);
        }
      }
      vstest::runSkipMapJobs(s, 1);
      maps[sparse] = vstest::mapBits(s);
      if (!sparse) {
        // The reference checks the dense map, and the sparse map is then compared with the dense
        // one.
        EXPECT_EQ(maps[0], vstest::referenceSkipMap(s)) << sampler;
      }
      s.releaseChannels();
    }
    EXPECT_EQ(maps[1], maps[0]) << sampler;
    size_t skipped = 0;
    for (bool b : maps[0]) skipped += b;
    // Guards against two maps that agree because they are both empty or both full.
    EXPECT_GT(skipped, 0u);
    EXPECT_LT(skipped, maps[0].size());
  }
  memvolgate::uninstall();
  // Two holders shared each grid, so a count of 0 shows that letting both go destroyed it.
  EXPECT_EQ(memvolgate::liveGrids(), 0);
}
