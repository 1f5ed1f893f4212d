// The host's codec writer against the decoder: round trips of random grids in every form, and
// the writer's prefix codes against the worked cases.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>
#include "SGEncoder.h"
#include "cache/SGCompressor.h"

namespace {
// The seed fixes the sequence, so the seed printed by a failing round trip rebuilds the same grid.
// The sine and cosine part keeps neighbouring values close, and the small noise keeps them from
// being exact repeats.
std::vector<float> smoothGrid(int nx, int ny, int nz, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> g((size_t)nx * ny * nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        float v = std::sin(0.3f * x) * std::cos(0.2f * y) + 0.1f * z + noise(rng);
        // With nz = 11 this flattens the slabs z = 2 and z = 7. The noise was already drawn above,
        // so overwriting the value does not shift the random sequence of the later cells.
        if (z % 5 == 2) v = 0.5f;  // constant slabs and long runs
        g[(size_t)x + (size_t)nx * (y + (size_t)ny * z)] = v;
      }
  return g;
}

// The caller sizes out beforehand, because its size is passed as the room for decoded values. The
// decoder's return code is handed back unchanged, and the tests take 0 as success.
template <int N>
int64_t decode(const std::vector<uint8_t>& s, std::vector<float>& out) {
  SGCompressor<N> c;
  return c.decompress(s.data(), (int64_t)s.size(), out.data(), (int64_t)out.size());
}
}  // namespace

TEST(SGEncoder, PrefixCodesOfTheWorkedCases) {
  EXPECT_EQ(host::prefixCodes({{7, 1}, {8, 1}, {9, 2}}), (std::vector<std::string>{"00", "01", "1"}));
  EXPECT_EQ(host::prefixCodes({{0, 1}, {1, 5}}), (std::vector<std::string>{"0", "1"}));
  // A lone symbol needs no bits, so its code is the empty string in a list of one. That differs
  // from the empty list below, which a zero weight produces.
  EXPECT_EQ(host::prefixCodes({{0, 5}}), (std::vector<std::string>{""}));
  EXPECT_TRUE(host::prefixCodes({{0, 1}, {1, 0}}).empty());
}

TEST(SGEncoder, RoundTripsRandomGridsInEveryForm) {
  const int nx = 19, ny = 13, nz = 11;
  struct Form {
    int dims;
    host::Coding coding;
    int passes;
    bool lossless, single;
    uint16_t marker;
    int64_t blockValues;
  };
  // The grid holds 19 * 13 * 11 = 2717 values, so none of the flat block sizes divides it. Blocks
  // of 97, for example, leave a last block of one value (28 * 97 = 2716).
  const Form forms[] = {
      {1, host::Coding::Prefix, 0, false, false, 0xFC02, 500},
      {1, host::Coding::Prefix, 2, false, false, 0xFC03, 97},
      {1, host::Coding::Raw, 1, false, false, 0xFC02, 1000},
      {1, host::Coding::Raw, 3, false, true, 0xFC02, 0},
      {1, host::Coding::Prefix, 1, true, false, 0xFC02, 333},
      {3, host::Coding::Prefix, 1, false, false, 0xFC02, 0},
      {3, host::Coding::Raw, 2, false, false, 0xFC03, 0},
      {3, host::Coding::Prefix, 0, false, true, 0xFC02, 0},
  };
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::vector<float> g = smoothGrid(nx, ny, nz, seed);
    const float range = *std::max_element(g.begin(), g.end()) - *std::min_element(g.begin(), g.end());
    int fi = 0;
    for (const Form& f : forms) {
      host::EncodeOptions o;
      o.dims = f.dims;
      o.coding = f.coding;
      o.passes = f.passes;
      o.lossless = f.lossless;
      o.singleBlock = f.single;
      o.marker = f.marker;
      o.blockValues = f.blockValues;
      o.resX = nx;
      o.resY = ny;
      o.slabZ = 3;
      o.quantBits = 12;
      std::vector<uint8_t> s = host::encodeChannel(g.data(), (int64_t)g.size(), o);
      // The grid's values stay roughly between -1.1 and 2.1, so a cell the decoder never writes
      // keeps -99 and fails the tolerance check.
      std::vector<float> out(g.size(), -99.0f);
      int64_t rc = f.dims == 1 ? decode<1>(s, out) : decode<3>(s, out);
      ASSERT_EQ(rc, 0) << "form " << fi << " seed " << seed;
      // One quantisation step of the widest block bounds the error.
      const float tolerance = f.lossless ? 0.0f : range / 4095.0f;
      for (size_t i = 0; i < g.size(); ++i)
        ASSERT_LE(std::fabs(out[i] - g[i]), tolerance) << "form " << fi << " seed " << seed << " at " << i;
      ++fi;
    }
  }
}

TEST(SGEncoder, WideValuesFallBackToFewerPasses) {
  // Alternating extremes: three delta passes would need more than 31 bits per symbol.
  std::vector<float> v(64);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 2) ? 1.0f : 0.0f;
  host::EncodeOptions o;
  o.passes = 8;
  // Each difference of an alternating sequence can double the magnitude. With extremes 0 and Q,
  // just below 2^30, one pass gives Q, two give 2Q and three give 4Q.
  o.quantBits = 30;
  o.coding = host::Coding::Raw;
  std::vector<uint8_t> s = host::encodeChannel(v.data(), (int64_t)v.size(), o);
  std::vector<float> out(v.size());
  ASSERT_EQ(decode<1>(s, out), 0);
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(out[i], v[i], 1e-6f);
}

TEST(SGEncoder, CustomPrefixTablesDecode) {
  // Flags on every weight, a repeat symbol in the table, weights of 32 bits.
  host::PrefixTable t;
  t.base = -3;
  t.weightWidth = 32;
  t.valueWidth = 4;
  t.flagEveryWeight = true;
  t.entries = {{0, 0x7FFFFFFF}, {3, 0x40000000}, {4, 7}, {13, 7}};  // symbols -3, 0, 1, 10
  std::vector<int32_t> symbols = {10, 0, -3, 1, 1, 0};
  host::BitWriter bw;
  ASSERT_TRUE(host::writePrefixStream(bw, t, symbols));
  host::QuantHeader h;
  h.extents[0] = 8;
  h.blockBase = 5;
  std::vector<uint8_t> s = host::singleBlockStream(host::quantisedBlock(1, h, bw.bytes()));
  std::vector<float> out(9);
  ASSERT_EQ(decode<1>(s, out), 0);
  // Symbols are added to the base 5, so 10 gives 15. The symbol -3 stands for a run of three
  // zeros, giving 5, 5, 5. Those eight values fill the block, and the ninth entry lies outside it
  // and is 0.
  EXPECT_EQ(out, (std::vector<float>{15, 5, 5, 5, 5, 6, 6, 5, 0}));
}
