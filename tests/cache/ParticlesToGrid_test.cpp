// The liquid step: when it acts, the half-cell chains, the full and empty rules, one particle's
// fraction, the plane fit and border replication against the reference, colour and viscosity
// through splat, smoothing and fill, skipped positions, and every allocation failure.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "LiquidFrames.h"
#include "MemoryVolgate.h"
#include "SolvaneFrameDataFixtures.h"
#include "cache/FloatGridToCacheChannelMT.h"
#include "cache/ParticlesAndHalfGridToFullGridMT.h"
#include "cache/ParticlesToGrid.h"
#include "cache/ParticlesToHalfGridMT.h"
#include "cache/VectorGridToCacheChannelMT.h"

using liquidtest::addSystem;
using liquidtest::cells;
using liquidtest::Floats;
using liquidtest::Reference;
using liquidtest::setResolution;
using ParticlesToGrid::channelBit;
using ParticlesToGrid::liquidToGrid;

namespace {

// Checks the liquid step in three ways: complete runs through liquidToGrid on small frames, single
// passes set up by hand, and runs in which a chosen allocation fails. The fixture holds one frame
// at a time and compares the number of live blocks before and after each test. Expected values
// come from hand arithmetic or from the Reference model. Positions are given in full cells and
// halved to reach half-cell units, the scale in which distances and plane fits are worked out. The
// passes here run with one job.
constexpr uint32_t kAllChannels = (1u << 26) - 1;
// The channels a complete run fills: bit 1 for the fraction, bits 7, 8 and 9 for colour (7u << 7
// sets all three) and bit 22 for viscosity.
constexpr uint32_t kLiquidSet = (1u << 1) | (7u << 7) | (1u << 22);

// Measures leaks per test: the block count is taken before any frame exists and compared after the
// last one is gone, so a test must release its own local storage before it returns.
class LiquidTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks = lumostub::liveBlocks(); }
  void TearDown() override {
    // The frame has to go before the count is compared, or its own channels and particle data
    // would be reported as leaked. The hooks are reset here too, so a test that stops early leaves
    // no armed failure for the next one.
    frame.reset();
    lumostub::resetAllocationHooks();
    EXPECT_EQ(lumostub::liveBlocks(), blocks) << "leaked storage";
  }
  // Destroys the frame of the previous call, so a reference obtained earlier is dangling once make
  // is called again. Loops over cases rely on this to start each case with empty channels.
  SolvaneFrameData& make(int x, int y, int z) {
    frame.reset(new SolvaneFrameData);
    setResolution(*frame, x, y, z);
    return *frame;
  }
  std::unique_ptr<SolvaneFrameData> frame;
  int64_t blocks = 0;
};

// x runs fastest, then y, then z. The casts widen before the multiplications, so the products are
// formed in 64 bits. In a 10 x 9 x 8 frame, cell (3, 3, 3) is 3 + 10 * (3 + 9 * 3) = 303.
int64_t index3(const SolvaneFrameData& f, int x, int y, int z) {
  return x + int64_t(f.resolution[0]) * (y + int64_t(f.resolution[1]) * z);
}

}  // namespace

// Having nothing to do is a success: the result is still code 6 with an empty message, and only
// the mask shows that no channel was filled. Colour is all or nothing, so leaving out green alone
// also drops red and blue, while viscosity comes and goes independently.
TEST_F(LiquidTest, ActsOnlyOnTheFirstLiquidSystemWithParticlesAndChannelOne) {
  struct Case {
    const char* what;
    const char* name;
    int particles;
    uint32_t set;
    bool colour, visc;
    uint32_t filled;
  } cases[] = {
      {"no liquid system", "Foam", 4, kAllChannels, true, true, 0},
      {"liquid without particles", "Liquid", 0, kAllChannels, true, true, 0},
      {"channel 1 not blended", "Liquid", 4, kAllChannels & ~channelBit(1), true, true, 0},
      {"everything", "Liquid", 4, kAllChannels, true, true, kLiquidSet},
      {"green not blended", "Liquid", 4, kAllChannels & ~channelBit(8), true, true, kLiquidSet & ~(7u << 7)},
      {"no particle colour", "Liquid", 4, kAllChannels, false, true, kLiquidSet & ~(7u << 7)},
      {"viscosity not blended", "Liquid", 4, kAllChannels & ~channelBit(22), true, true, kLiquidSet & ~channelBit(22)},
      {"no particle viscosity", "Liquid", 4, kAllChannels, true, false, kLiquidSet & ~channelBit(22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SolvaneFrameData& f = make(6, 6, 6);
    Floats pos, col, visc;
    for (int i = 0; i < c.particles; ++i) {
      pos.insert(pos.end(), {2.5f + i * 0.25f, 3.0f, 3.0f});
      col.insert(col.end(), {0.5f, 0.25f, 1.0f});
      visc.push_back(2.0f);
    }
    addSystem(f, c.name, pos, c.colour ? col : Floats(), c.visc ? visc : Floats());
    const ParticlesToGrid::Result r = liquidToGrid(f, c.set, 1);
    EXPECT_EQ(r.code, 6);
    EXPECT_STREQ(r.message, "");
    EXPECT_EQ(r.filledChannels, c.filled);
    // Presence is checked in both directions: a channel missing from the mask must not have been
    // created on the frame either.
    for (int ch : {1, 7, 8, 9, 22})
      EXPECT_EQ(f.channels[ch].isPresent(), (c.filled & channelBit(ch)) != 0) << "channel " << ch;
  }
}

TEST_F(LiquidTest, TheFirstSystemNamedLiquidIsUsed) {
  SolvaneFrameData& f = make(8, 8, 8);
  addSystem(f, "Splash", {1.0f, 1.0f, 1.0f});
  addSystem(f, "Liquid", {2.5f, 2.0f, 2.0f});
  addSystem(f, "Liquid", {6.5f, 6.0f, 6.0f});
  ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).filledChannels, channelBit(1));
  // The first Liquid particle lies at (1.25, 1, 1) in half-cell units and the corner of cell (2,
  // 2, 2) at (1, 1, 1), so the distance is 0.25 and the value 0.75.
  EXPECT_FLOAT_EQ(cells(f.channels[1])[size_t(index3(f, 2, 2, 2))], 0.75f);
  // The second Liquid system would give 0.75 here by the same arithmetic, so a zero shows that its
  // particles were not merged in.
  EXPECT_EQ(cells(f.channels[1])[size_t(index3(f, 6, 6, 6))], 0.0f);
}

TEST_F(LiquidTest, ChainsHoldEachHalfCellInDescendingIndexOrder) {
  using namespace ParticlesToGrid;
  const int32_t res[3] = {5, 4, 3};
  // An odd axis rounds up, so the last half cell on it covers a single full cell: 5 x 4 x 3
  // becomes 3 x 2 x 2.
  const HalfGrid g(res);  // 3 x 2 x 2 half cells
  ASSERT_EQ(g.halfCells(), 12);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 11);
  const int n = 500;
  Floats pos;
  std::map<int64_t, std::vector<int>> expect;
  for (int i = 0; i < n; ++i) {
    const int c = pick(rng);
    // Inverse of c = x + 3 * (y + 2 * z); for example c = 7 gives (1, 0, 1).
    const int h[3] = {c % 3, (c / 3) % 2, c / 6};
    // The offset inside the half cell is at most 1.9 * 6 / 7, about 1.63, which is below the width
    // of 2, so the particle stays in the half cell it was drawn for.
    for (int a = 0; a < 3; ++a) pos.push_back(2.0f * h[a] + 1.9f * float(i % 7) / 7.0f);
    // Inserting at the front builds the descending order the chain must have, with the highest
    // particle index first.
    expect[c].insert(expect[c].begin(), i);
  }
  BasePrtHolder holder;
  ASSERT_TRUE(holder.append(0, pos.data(), int64_t(pos.size())));
  std::vector<VoxelFLIP> voxels(12);
  // A negative index ends a chain, so the links start at -1.
  std::vector<int32_t> next(n, -1);
  std::vector<int64_t> cellOf(n);
  ParticlesToHalfGridMT pass;
  pass.holder = &holder;
  pass.voxels = voxels.data();
  pass.grid = g;
  pass.next = next.data();
  pass.cellOf = cellOf.data();
  ASSERT_TRUE(pass.bin(n, 1));
  for (int64_t c = 0; c < 12; ++c) {
    std::vector<int> chain;
    // Walks from the head stored in the voxel through the links. Comparing complete lists catches
    // lost, repeated and misplaced particles as well as a wrong order.
    for (int32_t i = voxels[size_t(c)].first; i >= 0; i = next[size_t(i)]) chain.push_back(i);
    EXPECT_EQ(chain, expect[c]) << "half cell " << c;
    EXPECT_EQ(voxels[size_t(c)].count, int32_t(expect[c].size()));
  }
}

TEST_F(LiquidTest, UnusablePositionsAreSkippedBeforeBinning) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Besides NaN and infinities, the table holds finite values that no integer index can represent:
  // 9.3e18 is just above the 64-bit maximum of about 9.22e18. -0.5 is there because halving and
  // truncating it would give 0, a valid index, and 6.0 because the upper bound of a 6-cell axis is
  // exclusive.
  const float bad[][3] = {{nan, 3, 3},   {3, inf, 3},       {3, 3, -inf},      {1e30f, 3, 3},  {3, -1e30f, 3},
                          {-0.5f, 3, 3}, {6.0f, 3, 3},      {3, 3, 9.3e18f},   {3, 3, -9.3e18f}};
  const int32_t res[3] = {6, 6, 6};
  const ParticlesToGrid::HalfGrid g(res);
  for (auto& p : bad) EXPECT_EQ(ParticlesToGrid::ParticlesToHalfGridMT::halfCellOf(p, g), -1) << p[0] << " " << p[1] << " " << p[2];
  const float edge[3] = {5.99f, 0.0f, 0.0f};
  // 5.99 / 2 is 2.995, which falls in half cell 2, the last one on x; y and z add nothing to the
  // index.
  EXPECT_EQ(ParticlesToGrid::ParticlesToHalfGridMT::halfCellOf(edge, g), 2);

  // The good particle alone decides the grid.
  Floats pos = {2.5f, 2.0f, 2.0f};
  // The unusable particles follow the good one in the same system, so they take up particle
  // indices but must not appear in any chain.
  for (auto& p : bad) pos.insert(pos.end(), p, p + 3);
  SolvaneFrameData& f = make(6, 6, 6);
  addSystem(f, "Liquid", pos);
  ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).code, 6);
  const Floats got = cells(f.channels[1]);
  SolvaneFrameData g2;
  setResolution(g2, 6, 6, 6);
  addSystem(g2, "Liquid", {2.5f, 2.0f, 2.0f});
  ASSERT_EQ(liquidToGrid(g2, kAllChannels, 1).code, 6);
  // Exact equality is intended: skipped particles must leave no trace, not even a rounding
  // difference.
  EXPECT_EQ(got, cells(g2.channels[1]));
}

// A half cell is inside when every half cell around it (cut to the grid) holds more than 5
// particles, and outside when none holds any.
TEST_F(LiquidTest, FullAndEmptyHalfCells) {
  struct Case {
    const char* what;
    int perCell;       // particles in every half cell of the first x-layers
    int layers;        // how many x-layers of half cells hold them
    // Five is the largest count that still fails the rule of more than 5, and six the smallest
    // that passes, so the cases sit on both sides of the limit.
    int sparseCorner;  // particles in half cell (0, 0, 0) instead, or -1
  } cases[] = {{"six everywhere", 6, 4, -1}, {"five in one corner", 6, 4, 5}, {"two layers only", 6, 2, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SolvaneFrameData& f = make(8, 6, 6);  // 4 x 3 x 3 half cells
    Floats pos;
    for (int hz = 0; hz < 3; ++hz)
      for (int hy = 0; hy < 3; ++hy)
        for (int hx = 0; hx < c.layers; ++hx) {
          const int n = (hx | hy | hz) == 0 && c.sparseCorner >= 0 ? c.sparseCorner : c.perCell;
          // At the upper corner of each half cell, where the plane fit alone gives less than 1.
          for (int i = 0; i < n; ++i) {
            // The offsets run from 1.90 to 1.95, so all particles stay inside their half cell of
            // width 2.
            const float at = 1.9f + 0.01f * float(i);
            pos.insert(pos.end(), {2.0f * hx + at, 2.0f * hy + at, 2.0f * hz + at});
          }
        }
    addSystem(f, "Liquid", pos);
    ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).code, 6);
    const Floats got = cells(f.channels[1]);
    const Floats want = Reference(f.resolution, pos).fraction();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "cell " << i;
    for (int z = 0; z < 6; ++z)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
          const int hx = x / 2, hy = y / 2, hz = z / 2;
          const float v = got[size_t(index3(f, x, y, z))];
          // The sparse corner (0, 0, 0) is a neighbour of every half cell whose coordinates are
          // all 0 or 1, so those lose the guaranteed value 1. One coordinate above 1 is enough to
          // be out of its reach.
          if (c.layers == 4 && (c.sparseCorner < 0 || hx > 1 || hy > 1 || hz > 1)) {
            EXPECT_EQ(v, 1.0f) << x << y << z;
          }
          // With x-layers 0 and 1 filled, layer 3 sees only layers 2 and 3, which are empty, and
          // layer 0 sees only full ones. Layers 1 and 2 touch both kinds, so they are covered by
          // the reference comparison alone.
          if (c.layers == 2 && hx == 3) {
            EXPECT_EQ(v, 0.0f) << x << y << z;
          }
          if (c.layers == 2 && hx == 0) {
            EXPECT_EQ(v, 1.0f) << x << y << z;
          }
        }
  }
}

// One particle at full-cell position (2.5, 4, 4), half-cell units (1.25, 2, 2): each cell's
// value is 1 - its distance (half-cell units) from the cell's corner point, 0 beyond 1.
TEST_F(LiquidTest, OneParticleGivesOneMinusItsDistance) {
  SolvaneFrameData& f = make(8, 8, 8);
  addSystem(f, "Liquid", {2.5f, 4.0f, 4.0f});
  ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).code, 6);
  const Floats got = cells(f.channels[1]);
  // The corner of cell i lies at i / 2 in half-cell units. Cell 3 is at 1.5, 0.25 from the
  // particle, giving 0.75; cell 1 is at 0.5, 0.75 away, giving 0.25; cell 0 is 1.25 away and gets
  // 0. Cell (2, 5, 4) is off by 0.25 in x and 0.5 in y, hence the root of 0.0625 + 0.25.
  struct Cell { int x, y, z; float value; } table[] = {
      {2, 4, 4, 0.75f}, {3, 4, 4, 0.75f}, {1, 4, 4, 0.25f}, {4, 4, 4, 0.25f},
      {2, 5, 4, 1.0f - std::sqrt(0.0625f + 0.25f)}, {2, 3, 4, 1.0f - std::sqrt(0.0625f + 0.25f)},
      {3, 5, 5, 1.0f - std::sqrt(0.0625f + 0.5f)}, {0, 4, 4, 0.0f}, {5, 4, 4, 0.0f}, {2, 6, 4, 0.0f},
  };
  for (const Cell& c : table) EXPECT_NEAR(got[size_t(index3(f, c.x, c.y, c.z))], c.value, 1e-6) << c.x << c.y << c.z;
}

// Particles on the first and last half cell are repeated one half cell outward: with the copy,
// two particles meet the plane fit where one alone would give 1 - distance.
TEST_F(LiquidTest, BorderHalfCellsAreRepeatedOutward) {
  SolvaneFrameData& f = make(8, 8, 8);
  // In half-cell units the particles are at (0.1, 2, 2) and (3.1, 1, 1), in the first and the last
  // of the four half cells on x. The copies move by one unit, to -0.9 and 4.1, and both stay
  // within distance 1 of the tested corners.
  addSystem(f, "Liquid", {0.2f, 4.0f, 4.0f, 6.2f, 2.0f, 2.0f});
  ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).code, 6);
  const Floats got = cells(f.channels[1]);
  // Cell (0, 4, 4): the particle at 0.1 and its copy at -0.9 (half-cell units).
  const float low = Reference::fit({{0.1f, 0, 0}, {-0.9f, 0, 0}}, true);
  // Cell (7, 2, 2), corner 3.5: the particle at 3.1 (-0.4) and its copy at 4.1 (+0.6).
  const float high = Reference::fit({{-0.4f, 0, 0}, {0.6f, 0, 0}}, false);
  EXPECT_NEAR(got[size_t(index3(f, 0, 4, 4))], low, 1e-6);
  EXPECT_NEAR(got[size_t(index3(f, 7, 2, 2))], high, 1e-6);
  // Guards the test itself: if the fit happened to equal the single-particle value, the
  // comparisons above could not tell whether the copy was made.
  EXPECT_NE(low, 0.9f);   // what the particle alone would give
  EXPECT_NE(high, 0.6f);
  const Floats want = Reference(f.resolution, {0.2f, 4.0f, 4.0f, 6.2f, 2.0f, 2.0f}).fraction();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "cell " << i;
}

// Random liquid blobs in grids of odd and even sizes against the reference, with cells limited
// to 1 and cells between 0 and 1.
TEST_F(LiquidTest, PlaneFitMatchesTheReference) {
  // The 1 x 6 x 3 grid has a single half cell on x, which is the first and the last at once, so
  // both border rules meet there.
  const int sizes[][3] = {{9, 7, 5}, {12, 10, 8}, {1, 6, 3}};
  std::mt19937 rng(11);
  int one = 0, between = 0;
  for (auto& s : sizes) {
    SolvaneFrameData& f = make(s[0], s[1], s[2]);
    // The third argument follows the shortest axis: 2.0 for 9 x 7 x 5, 2.9 for 12 x 10 x 8 and 0.8
    // for 1 x 6 x 3.
    const Floats pos = liquidtest::blob(400, s, 0.3f * float(std::min({s[0], s[1], s[2]})) + 0.5f, rng);
    addSystem(f, "Liquid", pos);
    ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).code, 6);
    const Floats got = cells(f.channels[1]);
    const Floats want = Reference(f.resolution, pos).fraction();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], want[i], 1e-5) << "cell " << i << " of " << s[0] << "x" << s[1] << "x" << s[2];
      one += want[i] == 1;
      between += want[i] > 0 && want[i] < 1;
    }
  }
  // Without these counts the comparison could pass on grids that hold nothing but zeros.
  EXPECT_GT(one, 0);
  EXPECT_GT(between, 0);
}

// One particle's colour, after the splat into cell (3, 3, 3), the smoothing into (3..4)^3 and
// two fills, covers every cell within two steps of that block and nothing else.
TEST_F(LiquidTest, ColourReachesEveryCellWithinTwoCellsOfTheLiquid) {
  SolvaneFrameData& f = make(10, 9, 8);
  addSystem(f, "Liquid", {3.5f, 3.5f, 3.5f}, {0.5f, 0.25f, 1.0f}, {3.0f});
  ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).filledChannels, kLiquidSet);
  const float want[4] = {0.5f, 0.25f, 1.0f, 3.0f};
  const int ch[4] = {7, 8, 9, 22};
  int covered = 0;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 10; ++x) {
        // Steps from coordinate v to the range 3..4, 0 inside it. The sum over the axes counts
        // moves through cell faces: (5, 5, 3) needs 1 + 1 and is covered, while (2, 2, 2) needs 3
        // and stays 0.
        auto away = [](int v) { return v < 3 ? 3 - v : v > 4 ? v - 4 : 0; };
        const bool near = away(x) + away(y) + away(z) <= 2;
        covered += near;
        for (int k = 0; k < 4; ++k)
          EXPECT_EQ(f.channels[ch[k]].holder->values.items[index3(f, x, y, z)], near ? want[k] : 0.0f)
              << "channel " << ch[k] << " at " << x << " " << y << " " << z;
      }
  // The block has 6 faces of 4 cells, which gives 24 cells one step out and 24 two steps straight
  // out; its 12 edges of 2 cells give the 24 diagonal ones. The covered range 1..6 fits on every
  // axis, so the border cuts nothing off.
  EXPECT_EQ(covered, 8 + 24 + 24 + 24);  // the block, one step out, two steps out (straight, diagonal)
}

// Two particles in neighbouring cells: the smoothing mixes them where both lie in the block.
TEST_F(LiquidTest, SmoothingTakesTheMeanOfTheOccupiedCellsBelow) {
  SolvaneFrameData& f = make(8, 8, 8);
  // The particles fall into cells (3, 3, 3) and (4, 3, 3), the first pure red and the second pure
  // green, so the red value shows directly how much the first one contributes.
  addSystem(f, "Liquid", {3.5f, 3.5f, 3.5f, 4.5f, 3.5f, 3.5f}, {1, 0, 0, 0, 1, 0}, {2.0f, 4.0f});
  ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).filledChannels, kLiquidSet);
  const float* red = f.channels[7].holder->values.items;
  const float* visc = f.channels[22].holder->values.items;
  EXPECT_EQ(red[index3(f, 3, 3, 3)], 1.0f);
  // A cell averages the occupied cells among itself and its lower neighbours. Cell 4 sees both
  // particles, so red is (1 + 0) / 2; cell 3 sees only the first and cell 5 only the second.
  EXPECT_EQ(red[index3(f, 4, 3, 3)], 0.5f);
  EXPECT_EQ(red[index3(f, 5, 3, 3)], 0.0f);
  EXPECT_EQ(visc[index3(f, 3, 3, 3)], 2.0f);
  // The lower neighbours of (4, 4, 4) include both particle cells, giving (2 + 4) / 2 = 3. From
  // (5, 4, 4) only the cell at x = 4 is in reach, which leaves 4.
  EXPECT_EQ(visc[index3(f, 4, 4, 4)], 3.0f);
  EXPECT_EQ(visc[index3(f, 5, 4, 4)], 4.0f);
}

TEST_F(LiquidTest, ColourAndViscosityMatchTheReference) {
  const int sizes[][3] = {{9, 7, 5}, {6, 11, 4}};
  std::mt19937 rng(5);
  for (auto& s : sizes) {
    SolvaneFrameData& f = make(s[0], s[1], s[2]);
    const Floats pos = liquidtest::blob(300, s, 1.5f, rng);
    const Floats col = liquidtest::randomValues(pos.size(), rng);
    const Floats visc = liquidtest::randomValues(pos.size() / 3, rng);
    addSystem(f, "Liquid", pos, col, visc);
    ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).filledChannels, kLiquidSet);
    const Reference ref(f.resolution, pos);
    // The reference returns colour interleaved, three values per cell, while the step writes three
    // separate channels; hence the index 3 * i + k below.
    const Floats rgb = ref.channel(col, 3), v = ref.channel(visc, 1);
    const Floats r = cells(f.channels[7]), g = cells(f.channels[8]), b = cells(f.channels[9]), w = cells(f.channels[22]);
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_NEAR(r[i], rgb[3 * i], 1e-6) << i;
      EXPECT_NEAR(g[i], rgb[3 * i + 1], 1e-6) << i;
      EXPECT_NEAR(b[i], rgb[3 * i + 2], 1e-6) << i;
      EXPECT_NEAR(w[i], v[i], 1e-6) << i;
    }
  }
}

// Failing each allocation of the step in turn: every failure is code 2 with the message of
// its stage, each stage's message is reached, a failed job buffer logs its line, and nothing
// leaks.
TEST_F(LiquidTest, EveryAllocationFailureGivesCodeTwoAndItsMessage) {
  const std::set<std::string> messages = {
      "Out of memory during frame blending - could not allocate blended frame's grid",
      "Out of memory during frame blending - could not allocate GridChannels::ChT",
      "Out of memory during frame blending - could not allocate GridChannels::ChRed",
      "Out of memory during frame blending - could not allocate GridChannels::ChGreen",
      "Out of memory during frame blending - could not allocate GridChannels::ChBlue",
      "Out of memory during frame blending - could not allocate RGB to grid buffers",
      "Out of memory during frame blending - could not allocate GridChannels::ChVisc",
      "Out of memory during frame blending - could not allocate viscosity to grid buffers",
  };
  const char kJobLine[] = "Out-of-memory during particlesToArray buffer initialization\n";
  std::set<std::string> seen, jobFailures;
  bool succeeded = false;
  // Each round fails one allocation further on. The loop does not stop at the first success, since
  // the bound only has to lie beyond the last allocation of the step.
  for (int n = 1; n < 400; ++n) {
    SolvaneFrameData& f = make(6, 5, 4);
    addSystem(f, "Liquid", {2.5f, 2.5f, 2.5f, 3.0f, 2.0f, 1.0f}, {1, 1, 1, 0, 0, 0}, {1.0f, 2.0f});
    frametest::LogCapture log;
    // Armed after the frame, the particles and the log capture exist, so that their allocations
    // are not the ones that fail.
    lumostub::failNthAllocation(n);
    const ParticlesToGrid::Result r = liquidToGrid(f, kAllChannels, 1);
    // Disarmed before the result is examined, because the checks and the sets allocate memory
    // themselves.
    lumostub::resetAllocationHooks();
    if (r.code == 6) {  // the failed call was not the step's, or none failed
      EXPECT_EQ(r.filledChannels, kLiquidSet);
      succeeded = true;
      continue;
    }
    ASSERT_EQ(r.code, 2) << "allocation " << n;
    EXPECT_EQ(messages.count(r.message), 1u) << r.message;
    seen.insert(r.message);
    if (log.count(kJobLine) > 0) jobFailures.insert(r.message);
  }
  EXPECT_TRUE(succeeded);
  // Equality works in both directions: no unexpected message appears, and each listed stage has
  // failed at least once.
  EXPECT_EQ(seen, messages);
  EXPECT_EQ(jobFailures, (std::set<std::string>{
                             "Out of memory during frame blending - could not allocate RGB to grid buffers",
                             "Out of memory during frame blending - could not allocate viscosity to grid buffers"}));
}

// Grid sizes the step must refuse or pass through: empty axes, negative and overflowing sizes.
TEST_F(LiquidTest, UnusableGridSizesGiveTheirResultWithoutTouchingCells) {
  struct Case {
    int res[3];
    int code;
    const char* message;
  } cases[] = {
      {{0, 4, 4}, 6, ""},
      {{-3, 4, 4}, 2, "Out of memory during frame blending - could not allocate GridChannels::ChT"},
      {{1 << 30, 1 << 30, 1 << 30}, 2, "Out of memory during frame blending - could not allocate blended frame's grid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.res[0]);
    SolvaneFrameData& f = make(c.res[0], c.res[1], c.res[2]);
    addSystem(f, "Liquid", {1.0f, 1.0f, 1.0f, 2.5f, 2.5f, 2.5f}, {1, 1, 1, 0, 0, 0}, {1.0f, 2.0f});
    const ParticlesToGrid::Result r = liquidToGrid(f, kAllChannels, 1);
    EXPECT_EQ(r.code, c.code);
    EXPECT_STREQ(r.message, c.message);
    EXPECT_EQ(r.filledChannels, c.code == 6 ? kLiquidSet : 0u);
  }
}

// Sparse destinations take their cells voxel by voxel through volgate.
TEST_F(LiquidTest, SparseDestinationsAreWrittenThroughVolgate) {
  memvolgate::install();
  {
    const int32_t res[3] = {5, 4, 3};
    const int64_t n = 60;
    void* grid = memvolgate::createGrid(5, 4, 3, 4);
    // The four handles share one sparse grid and differ only in their slot: slot 0 takes the
    // single-value copy and slots 1 to 3 the vector components.
    FloatGridHandle h[4];
    for (int s = 0; s < 4; ++s) {
      ASSERT_TRUE(h[s].create());
      h[s].holder->refCount = 1;
      h[s].holder->kind = 1;
      h[s].holder->sparseGrid = grid;
      h[s].holder->sparseSlot = s;
      h[s].present = 1;
    }
    Floats one(n), three(3 * n);
    // Halves and quarters are exact in float, so the copies can be compared with EXPECT_EQ. The
    // fractions also keep the buffers apart: cell 2 holds 1.0 in the single buffer and 6.25, 7.25
    // and 8.25 in the vector one.
    for (int64_t i = 0; i < n; ++i) one[size_t(i)] = float(i) * 0.5f;
    for (int64_t i = 0; i < 3 * n; ++i) three[size_t(i)] = float(i) + 0.25f;
    ParticlesToGrid::FloatGridToCacheChannelMT single;
    single.destination = &h[0];
    single.buffer = one.data();
    ASSERT_TRUE(single.copy(n, 1));
    ParticlesToGrid::VectorGridToCacheChannelMT vector;
    for (int k = 0; k < 3; ++k) vector.destinations[k] = &h[k + 1];
    vector.buffer = three.data();
    ASSERT_TRUE(vector.copy(n, 1));
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(memvolgate::ReadVDBvoxel(grid, 0, i), one[size_t(i)]);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(memvolgate::ReadVDBvoxel(grid, k + 1, i), three[size_t(3 * i + k)]);
    }

    // The liquid fraction written to a sparse channel equals the dense result.
    SolvaneFrameData& f = make(5, 4, 3);
    const Floats pos = {2.5f, 2.0f, 2.0f, 3.0f, 2.5f, 1.0f, 0.5f, 0.5f, 0.5f};
    addSystem(f, "Liquid", pos);
    ASSERT_EQ(liquidToGrid(f, kAllChannels, 1).code, 6);
    ParticlesToGrid::BasePrtHolder holder;
    ASSERT_TRUE(holder.append(0, pos.data(), int64_t(pos.size())));
    const ParticlesToGrid::HalfGrid g(res);
    std::vector<ParticlesToGrid::VoxelFLIP> voxels(size_t(g.halfCells()));
    std::vector<int32_t> next(3, -1);
    std::vector<int64_t> cellOf(3);
    // Binning must come before the fill pass, which is handed the chain heads in voxels and the
    // links in next that it produces.
    ParticlesToGrid::ParticlesToHalfGridMT bin;
    bin.holder = &holder;
    bin.voxels = voxels.data();
    bin.grid = g;
    bin.next = next.data();
    bin.cellOf = cellOf.data();
    ASSERT_TRUE(bin.bin(3, 1));
    ParticlesToGrid::ParticlesAndHalfGridToFullGridMT pass;
    pass.holder = &holder;
    pass.voxels = voxels.data();
    pass.grid = g;
    // Slot 0 still holds the values of the single copy, so a cell the pass failed to write would
    // show up as an old multiple of 0.5, even where the fraction is 0.
    pass.destination = &h[0];
    pass.next = next.data();
    ASSERT_TRUE(pass.fill(1));
    const Floats dense = cells(f.channels[1]);
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(memvolgate::ReadVDBvoxel(grid, 0, i), dense[size_t(i)]) << i;
  }
  memvolgate::uninstall();
}
