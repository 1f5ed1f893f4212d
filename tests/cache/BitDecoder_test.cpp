// Bit order, bit stream headers and the weight-balanced prefix tree, on hand-made bit streams.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "CodecBytes.h"
#include "cache/BitDecoder.h"

using namespace codectest;

TEST(BitDecoder, ReadBitsAssemblesFieldsLeastSignificantBitFirst) {
  // 0xB4 = 1011 0100: bits read in order 0,0,1,0,1,1,0,1.
  const uint8_t data[] = {0xB4, 0x01};
  BitDecoder d;
  d.cursor = data;
  d.end = data + 2;
  EXPECT_EQ(d.readBits(2), 0);
  EXPECT_EQ(d.readBits(3), 0b101);   // bits 1,0,1 -> value 1 + 4
  EXPECT_EQ(d.readBits(4), 0b1101);  // bits 1,0,1 of 0xB4 then bit 0 of 0x01 (=1)
  EXPECT_FALSE(d.overrun);
  EXPECT_EQ(d.readBits(7), 0);
  EXPECT_FALSE(d.overrun);
  EXPECT_EQ(d.readBits(1), 0);
  EXPECT_TRUE(d.overrun);
}

TEST(BitDecoder, ReadBitsWideFieldsFromFastAndSlowPath) {
  std::vector<uint8_t> data = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x01, 0x02};
  for (size_t avail : {data.size(), size_t(5)}) {
    BitDecoder d;
    d.cursor = data.data();
    d.end = data.data() + avail;
    EXPECT_EQ((uint32_t)d.readBits(32), 0x12345678u);
    if (avail == 5) {
      EXPECT_EQ(d.readBits(8), 0xEF);
      EXPECT_EQ(d.readBits(1), 0);
      EXPECT_TRUE(d.overrun);
    } else {
      EXPECT_EQ(d.readBits(4), 0xF);
      EXPECT_EQ((uint32_t)d.readBits(32), 0x189ABCDEu);
    }
  }
}

TEST(BitDecoder, RawWidthThreeBaseMinusTwoYieldsMinusTwoToFive) {
  std::string s = field(3, 8) + field((uint32_t)-2, 32);
  for (uint32_t f = 0; f < 8; ++f) s += field(f, 3);
  std::vector<uint8_t> b = bits(s);
  BitDecoder d;
  ASSERT_EQ(InitDecoder(d, b.data(), b.data() + b.size()), 0);
  for (int expect = -2; expect <= 5; ++expect) EXPECT_EQ(d.decodeSymbol(), expect);
  EXPECT_FALSE(d.overrun);
}

TEST(BitDecoder, WeightsOneOneTwoGiveCodes00_01_1) {
  // Entries (weight, value): (1, 7) (1, 8) (2, 9); ww = 2, vw = 4, base 100.
  std::string s = prefixHeader(3, 100, 2, 4) + "1" + field(1, 2) + field(7, 4) + "0" + field(8, 4) +
                  "1" + field(2, 2) + field(9, 4);
  s += "00 01 1 1 01";
  std::vector<uint8_t> b = bits(s);
  BitDecoder d;
  ASSERT_EQ(InitDecoder(d, b.data(), b.data() + b.size()), 0);
  EXPECT_EQ(d.decodeSymbol(), 107);
  EXPECT_EQ(d.decodeSymbol(), 108);
  EXPECT_EQ(d.decodeSymbol(), 109);
  EXPECT_EQ(d.decodeSymbol(), 109);
  EXPECT_EQ(d.decodeSymbol(), 108);
  EXPECT_FALSE(d.overrun);
}

TEST(BitDecoder, WeightsOneFiveGiveTheWeightOneEntryCode0) {
  std::string s = prefixHeader(2, 0, 3, 2) + "1" + field(1, 3) + field(3, 2) + "1" + field(5, 3) +
                  field(1, 2) + "0 1 1 0";
  std::vector<uint8_t> b = bits(s);
  BitDecoder d;
  ASSERT_EQ(InitDecoder(d, b.data(), b.data() + b.size()), 0);
  EXPECT_EQ(d.decodeSymbol(), 3);
  EXPECT_EQ(d.decodeSymbol(), 1);
  EXPECT_EQ(d.decodeSymbol(), 1);
  EXPECT_EQ(d.decodeSymbol(), 3);
}

TEST(BitDecoder, OneSymbolTableReadsNoBits) {
  std::string s = prefixHeader(1, -5, 1, 3) + "1" + field(1, 1) + field(6, 3);
  std::vector<uint8_t> b = bits(s);
  BitDecoder d;
  ASSERT_EQ(InitDecoder(d, b.data(), b.data() + b.size()), 0);
  const uint8_t* at = d.cursor;
  int pos = d.bitPos;
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(d.decodeSymbol(), 1);
  EXPECT_EQ(d.cursor, at);
  EXPECT_EQ(d.bitPos, pos);
  EXPECT_FALSE(d.overrun);
}

TEST(BitDecoder, LaterSplitsFollowTheRemainingTotal) {
  // Weights 3,1,1,1,2 (total 8, half 4): cum 3, then 4 reaches half: split after entry 2.
  // Left {3,1} total 4 half 2: cum 3 >= 2, 3-2 > 2-0? no -> split after 1: codes 00, 01.
  // Right {1,1,2} total 4 half 2: cum 1, then 2 reaches half: split after the second entry,
  // so {1,1} gets 100 and 101, {2} gets 11.
  std::string s = prefixHeader(5, 0, 2, 3);
  const int w[] = {3, 1, 1, 1, 2};
  int cur = 0;
  for (int i = 0; i < 5; ++i) {
    if (w[i] != cur) s += "1" + field(w[i], 2);
    else s += "0";
    cur = w[i];
    s += field(i, 3);
  }
  s += "00 01 100 101 11 11 00";
  std::vector<uint8_t> b = bits(s);
  BitDecoder d;
  ASSERT_EQ(InitDecoder(d, b.data(), b.data() + b.size()), 0);
  for (int expect : {0, 1, 2, 3, 4, 4, 0}) EXPECT_EQ(d.decodeSymbol(), expect);
  EXPECT_FALSE(d.overrun);
}

TEST(BitDecoder, RefusesInvalidHeaders) {
  struct Case {
    const char* what;
    std::string text;
    int code;
  };
  const std::string oneEntry = "1" + field(1, 1) + field(0, 1);
  const Case cases[] = {
      {"raw width 33", field(33, 8) + field(0, 32) + std::string(64, '0'), 2},
      {"raw width 32 is fine", field(32, 8) + field(0, 32) + std::string(64, '0'), 0},
      {"truncated raw header", field(3, 8) + field(0, 20), 2},
      {"symbol count 0", prefixHeader(0, 0, 1, 1) + oneEntry, 2},
      {"negative symbol count", prefixHeader(-3, 0, 1, 1) + oneEntry, 2},
      {"count beyond the bits left", prefixHeader(1000, 0, 1, 1) + oneEntry, 2},
      {"weight width 33", prefixHeader(1, 0, 33, 1) + oneEntry + std::string(40, '0'), 2},
      {"value width 40", prefixHeader(1, 0, 1, 40) + oneEntry + std::string(40, '0'), 2},
      // Weights 1, 0: total 1, half 0, the first entry reaches it and 1 - 0 > 0 - 0: split 0.
      {"split before the first entry", prefixHeader(2, 0, 1, 1) + "1" + field(1, 1) + "0" + "1" + field(0, 1) + "1", 2},
      // Weights 0, 2: total 2, half 1, cum 2 at the last entry, 1 > 1 fails: split = count.
      {"split after the last entry", prefixHeader(2, 0, 2, 1) + "1" + field(0, 2) + "0" + "1" + field(2, 2) + "1", 2},
      {"all weights 0 is a valid chain", prefixHeader(3, 0, 1, 2) + "0" + field(0, 2) + "0" + field(1, 2) + "0" + field(2, 2), 0},
      {"table cut short", prefixHeader(3, 0, 2, 4) + "1" + field(1, 2) + field(7, 4), 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = bits(c.text);
    BitDecoder d;
    EXPECT_EQ(InitDecoder(d, b.data(), b.data() + b.size()), c.code) << c.what;
  }
}

TEST(BitDecoder, LookupTableDecodesTheSameSymbolsAsTheTreeWalk) {
  // Weights 1, 2, 4, ... give codes up to 20 bits, longer than the lookup table; random symbols
  // drawn from the table, decoded with and without the table, to the last bit of the stream.
  const int count = 21;
  std::string s = prefixHeader(count, -7, 21, 5);
  for (int i = 0; i < count; ++i) s += "1" + field(1u << i, 21) + field(i, 5);
  std::vector<uint8_t> header = bits(s);
  std::vector<int> symbols;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    symbols.push_back((int)((x >> 8) % count));
  }
  for (bool withTable : {false, true}) {
    BitDecoder d;
    ASSERT_EQ(InitDecoder(d, header.data(), header.data() + header.size()), 0);
    EXPECT_EQ(d.depth, count - 1);
    // Walk the tree to learn each entry's code, then write the symbols after the header.
    std::vector<std::string> code(count);
    std::vector<std::pair<const BitDecoder::Node*, std::string>> todo{{d.tree, ""}};
    while (!todo.empty()) {
      auto [node, path] = todo.back();
      todo.pop_back();
      if (!node->child[0]) {
        code[node->value] = path;
      } else {
        todo.push_back({node->child[0], path + "0"});
        todo.push_back({node->child[1], path + "1"});
      }
    }
    std::string all = s;
    for (int v : symbols) all += code[v];
    std::vector<uint8_t> stream = bits(all);
    ASSERT_EQ(InitDecoder(d, stream.data(), stream.data() + stream.size()), 0);
    if (withTable) {
      ASSERT_TRUE(d.buildLookup());
    }
    for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(d.decodeSymbol(), symbols[i] - 7) << i;
    EXPECT_FALSE(d.overrun);
    EXPECT_LT(d.bitsLeft(), 8);
  }
}
