// SGCompressor on hand-made streams: layout, block modes, delta passes, dequantisation and
// every refusal of invalid data.
#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>
#include "CodecBytes.h"
#include "Log.h"
#include "TempDir.h"
#include "cache/SGCompressor.h"
#include "lumo/lumalloc.h"

using namespace codectest;

namespace {
// Output buffers are filled with this before a call, so a float the decoder neither wrote nor
// zeroed stays recognisable. No expected result equals it.
const float kPoison = -12345.0f;

// A quantised block body, N = 1.
Bytes quant1(int32_t n, float scale, float offset, int32_t blockBase, int passes, const std::string& bitText) {
  // The body starts with mode byte 2 and has 18 bytes before the bit stream: 1 + 4 + 4 + 4 + 4 +
  // 1. The block marker is not part of it; single() or directory() puts that in front.
  Bytes b;
  b.u8(2).i32(n).f32(scale).f32(offset).i32(blockBase).u8(passes).raw(bits(bitText));
  return b;
}
Bytes quant3(int32_t nx, int32_t ny, int32_t nz, float scale, float offset, int32_t blockBase, int passes,
             const std::string& bitText) {
  Bytes b;
  // Same layout as quant1, but three extents replace the single count, so the fixed part is 26
  // bytes. Decode it with run<3>; run<1> would take ny for the scale.
  b.u8(2).i32(nx).i32(ny).i32(nz).f32(scale).f32(offset).i32(blockBase).u8(passes).raw(bits(bitText));
  return b;
}
// A stream without tables: the block marker comes first and the body follows at once, so the
// output starts at index 0.
Bytes single(const Bytes& body) { return Bytes().u16(0xFC01).raw(body.b); }

// A directory stream; blocks get the marker 0xFC01 unless markers say otherwise.
Bytes directory(const std::vector<int64_t>& outOffsets, const std::vector<Bytes>& bodies,
                uint16_t marker = 0xFC02, std::vector<uint16_t> markers = {}) {
  Bytes s;
  s.u16(marker).u16((uint32_t)bodies.size());
  // Output offsets count floats, not bytes, and the whole output table comes before the input
  // table.
  for (int64_t o : outOffsets) s.i32(o);
  // Input offsets count bytes from the end of both tables, so the first is 0. Each block takes its
  // 2 marker bytes plus its body: a 9-byte constant body puts the next block at 11.
  int64_t at = 0;
  for (const Bytes& b : bodies) {
    s.i32(at);
    at += 2 + (int64_t)b.size();
  }
  // A markers list shorter than bodies is allowed; the remaining blocks get 0xFC01.
  for (size_t i = 0; i < bodies.size(); ++i) s.u16(i < markers.size() ? markers[i] : 0xFC01).raw(bodies[i].b);
  return s;
}

template <int N>
int64_t run(const Bytes& s, std::vector<float>& out) {
  // A new decoder for each call keeps the cases independent. The size of out is the capacity
  // handed to the decoder, so callers size the vector to choose the limit under test.
  SGCompressor<N> c;
  return c.decompress(s.b.data(), (int64_t)s.size(), out.data(), (int64_t)out.size());
}

// Sends the log to a file in a temporary directory. Create it before the decode whose messages are
// wanted; text() reads the file anew on each call.
class LogCapture {
 public:
  LogCapture() : path(soltest::makeTempDir("codec") + "/log.txt") { setLogFilePath(path.c_str(), 1); }
  std::string text() const { return soltest::readFile(path); }

 private:
  std::string path;
};
}  // namespace

TEST(SGCompressor, HandMadeRawCodedBlockWithRepeat) {
  // Raw width 3, base -2: fields 2, 3, 0, 7 are symbols 0, 1, -2, 5. Values with blockBase 10:
  // 10, 11, then 11 twice more, then 15; dequantised as v * (1 / 2) + 1.
  Bytes s = single(quant1(5, 2.0f, 1.0f, 10, 0, rawHeader(3, -2) + field(2, 3) + field(3, 3) + field(0, 3) + field(7, 3)));
  // Two places more than the block's 5 values, to show that the rest of the output is set to zero.
  // The values follow as 10 / 2 + 1 = 6, 11 / 2 + 1 = 6.5 and 15 / 2 + 1 = 8.5.
  std::vector<float> out(7, kPoison);
  ASSERT_EQ(run<1>(s, out), 0);
  EXPECT_EQ(out, (std::vector<float>{6.0f, 6.5f, 6.5f, 6.5f, 8.5f, 0.0f, 0.0f}));
}

TEST(SGCompressor, HandMadeDirectoryZeroFillsGapsAndShortBlocks) {
  // Block 0: 3 copies of 2.5 into [0, 4); block 1: raw floats 1, 2 into [4, 7).
  Bytes s = directory({0, 4}, {Bytes().u8(1).i32(3).f32(2.5f), Bytes().u8(0).i32(2).f32(1.0f).f32(2.0f)});
  // Marker and count take 4 bytes, two tables of two 32-bit offsets take 16, and the blocks take
  // 11 and 15 including their markers.
  ASSERT_EQ(s.size(), 4u + 16u + 11u + 15u);
  std::vector<float> out(7, kPoison);
  ASSERT_EQ(run<1>(s, out), 0);
  // Index 3 is the gap between the blocks and index 6 the tail after the second one; both must be
  // zero and not poison.
  EXPECT_EQ(out, (std::vector<float>{2.5f, 2.5f, 2.5f, 0.0f, 1.0f, 2.0f, 0.0f}));
}

TEST(SGCompressor, DeltaPassesOnFlatBlocks) {
  // All decoded integers 1. passes 2: from index 2 first (1 1 2 3 4), then from index 1
  // (1 2 4 7 11). passes 0 leaves them as they are.
  std::vector<float> out(5);
  ASSERT_EQ(run<1>(single(quant1(5, 1.0f, 0.0f, 0, 2, constantSymbols(1))), out), 0);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 4, 7, 11}));
  ASSERT_EQ(run<1>(single(quant1(5, 1.0f, 0.0f, 0, 0, constantSymbols(1))), out), 0);
  EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 1, 1}));
}

TEST(SGCompressor, DeltaPassesOnBoxes) {
  // A 2x2x2 box of ones, one pass: summing along x, y and z gives (x+1)(y+1)(z+1), x fastest.
  std::vector<float> out(8);
  // With x fastest the index is x + 2y + 4z: index 3 is (1, 1, 0) and gives 2 * 2 * 1 = 4, index 7
  // gives 8.
  ASSERT_EQ(run<3>(single(quant3(2, 2, 2, 1.0f, 0.0f, 0, 1, constantSymbols(1))), out), 0);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 2, 4, 2, 4, 4, 8}));
  // A 3x2x1 box of ones, two passes. Level 2: x lines from j = 2 (1 1 2); y, z have no j >= 2.
  // Level 1: x lines (1 2 4), then y: row 1 += row 0 -> (2 4 8).
  out.assign(6, 0);
  ASSERT_EQ(run<3>(single(quant3(3, 2, 1, 1.0f, 0.0f, 0, 2, constantSymbols(1))), out), 0);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 4, 2, 4, 8}));
}

TEST(SGCompressor, DeltaSumsWrapAt32Bits) {
  // Values INT_MAX, 1 with one pass: the second becomes INT_MIN.
  Bytes s = single(quant1(2, 1.0f, 0.0f, 0, 1, rawHeader(32, 0) + field(INT_MAX, 32) + field(1, 32)));
  std::vector<float> out(2);
  ASSERT_EQ(run<1>(s, out), 0);
  // INT_MAX is not representable as a float and rounds up to 2^31. The second value tells wrapping
  // from saturation: a clamped sum would give +2^31 again, the wrapped one gives -2^31.
  EXPECT_EQ(out[0], (float)INT_MAX);
  EXPECT_EQ(out[1], (float)INT_MIN);
}

TEST(SGCompressor, TinyPositiveOffsetBecomesZeroNegativeStays) {
  std::vector<float> out(3);
  ASSERT_EQ(run<1>(single(quant1(3, 1.0f, 5e-21f, 0, 0, constantSymbols(0))), out), 0);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 0.0f}));
  // The comparison above can't see the sign, because -0.0f equals 0.0f.
  EXPECT_FALSE(std::signbit(out[0]));
  ASSERT_EQ(run<1>(single(quant1(3, 1.0f, -5e-21f, 0, 0, constantSymbols(0))), out), 0);
  EXPECT_EQ(out, (std::vector<float>{-5e-21f, -5e-21f, -5e-21f}));
  // 5e-21 is flushed but 1e-20 must survive unchanged, which pins the cutoff between the two.
  ASSERT_EQ(run<1>(single(quant1(1, 1.0f, 1e-20f, 0, 0, constantSymbols(0))), out), 0);
  EXPECT_EQ(out[0], 1e-20f);
}

TEST(SGCompressor, DequantisationIsBitExact) {
  // Random 20-bit values, odd scales and offsets; the reference rounds the product and the
  // sum separately.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 200;
    std::vector<uint32_t> q(n);
    std::string text = rawHeader(20, 0);
    for (auto& v : q) {
      // Fields of 20 bits with base 0 are never negative, so none is taken for a repeat. Even with
      // blockBase added they stay below 2^24, so the conversion to float is exact and only the
      // product and the sum round.
      v = rng() & 0xFFFFF;
      text += field(v, 20);
    }
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    float scale = dist(rng), offset = dist(rng);
    int32_t blockBase = (int32_t)(rng() % 2000) - 1000;
    std::vector<float> out(n);
    ASSERT_EQ(run<1>(single(quant1(n, scale, offset, blockBase, 0, text)), out), 0);
    // Multiplying by the rounded reciprocal can differ in the last bit from dividing by scale, so
    // the reference must do the same. The volatile variables force each step to be stored as a
    // float and keep the compiler from fusing product and sum into one rounding.
    volatile float r = 1.0f / scale;
    for (int i = 0; i < n; ++i) {
      volatile float p = (float)((int32_t)q[i] + blockBase) * r;
      volatile float expect = p + offset;
      ASSERT_EQ(out[i], expect) << "trial " << trial << " i " << i;
    }
  }
}

TEST(SGCompressor, OverlongRunFillsTheBlockAndIsOnlyLogged) {
  LogCapture log;
  // Symbols 4, -10 into a block of 5: the run fills 4 places.
  Bytes s = single(quant1(5, 1.0f, 0.0f, 0, 0, rawHeader(8, -10) + field(14, 8) + field(0, 8)));
  // The repeat asks for 10 places, but only 4 are left after the first value. It is cut to fit and
  // the call still returns 0, so the log line is the only sign of it.
  std::vector<float> out(5);
  ASSERT_EQ(run<1>(s, out), 0);
  EXPECT_EQ(out, (std::vector<float>{4, 4, 4, 4, 4}));
  EXPECT_NE(log.text().find("DecodeAndExpand - constant sequence longer than expected\n"), std::string::npos);
  // A repeat of INT_MIN (-s overflows 32 bits) after one value.
  s = single(quant1(3, 1.0f, 0.0f, 0, 0, rawHeader(32, INT_MIN) + field(0x80000009u, 32) + field(0, 32)));
  // Adding the base INT_MIN turns field 0x80000009 into 9 and field 0 into INT_MIN. The repeat is
  // cut to the two places left in the block, and the last two floats of out are zeroed.
  ASSERT_EQ(run<1>(s, out), 0);
  EXPECT_EQ(out, (std::vector<float>{9, 9, 9, 0, 0}));
}

TEST(SGCompressor, WrongBlockMarkerIsLoggedAndDecoded) {
  LogCapture log;
  // Only the block marker is wrong here; the stream marker 0xFC03 is accepted. A constant body
  // carries a single count even when decoded with N = 3.
  Bytes s = directory({0}, {Bytes().u8(1).i32(2).f32(3.0f)}, 0xFC03, {0xFC07});
  std::vector<float> out(2);
  ASSERT_EQ(run<3>(s, out), 0);
  EXPECT_EQ(out, (std::vector<float>{3, 3}));
  EXPECT_NE(log.text().find("[ERROR] No legacy markers for single threaded compression detected, during cache "
                            "decompression!\n"),
            std::string::npos);
}

namespace {
// One row of the table: dims 1 runs the stream with N = 1 and other values with N = 3, capacity is
// the output size in floats, and code is the expected return value.
struct StreamCase {
  const char* what;
  int dims;
  Bytes stream;
  int64_t capacity;
  int64_t code;
};

std::vector<StreamCase> streamCases() {
  // Nine bytes, or 11 with the marker, which is where the offsets of 11 in the rows come from. In
  // a one-block stream an input offset of 11 therefore leaves no bytes to read.
  const Bytes konst = Bytes().u8(1).i32(2).f32(1.0f);
  const std::string ones = constantSymbols(1);
  // Code 2 is the usual refusal; a quantised block gives 3 when its header is cut short or its
  // value count is negative. Box sizes need care: 65536 * 65536 is 2^32, which is 0 in 32 bits,
  // and INT_MAX cubed exceeds 64 bits. Extents -1, -2, 4 multiply to 8 and fit the capacity, so
  // they pass without delta passes and are refused with one.
  std::vector<StreamCase> c = {
      {"empty input", 1, Bytes(), 4, 2},
      {"one byte", 1, Bytes().u8(0x01), 4, 2},
      {"unknown stream marker", 1, Bytes().u16(0xFC04).u16(0), 4, 2},
      {"directory without count", 1, Bytes().u16(0xFC02).u8(0), 4, 2},
      {"directory tables cut short", 1, Bytes().u16(0xFC02).u16(2).i32(0).i32(2).i32(0), 4, 2},
      {"zero blocks", 1, Bytes().u16(0xFC02).u16(0), 4, 0},
      {"single block", 1, single(konst), 2, 0},
      {"input offset at the bytes left", 1, Bytes().u16(0xFC02).u16(1).i32(0).i32(11).u16(0xFC01).raw(konst.b), 2, 2},
      {"output offset at the capacity", 1, directory({2}, {konst}), 2, 2},
      {"output offset without an output", 1, directory({5}, {konst}), 0, 2},
      {"output offset at the last value", 1, directory({3}, {Bytes().u8(1).i32(1).f32(1.0f)}), 4, 0},
      {"negative input offset", 1, Bytes().u16(0xFC02).u16(1).i32(0).i32(-1).u16(0xFC01).raw(konst.b), 2, 2},
      {"negative output offset", 1, directory({-1}, {konst}), 2, 2},
      {"input offsets not increasing", 1,
       Bytes().u16(0xFC02).u16(2).i32(0).i32(2).i32(11).i32(0).u16(0xFC01).raw(konst.b).u16(0xFC01).raw(konst.b), 4, 2},
      {"last block too short for its marker", 1,
       Bytes().u16(0xFC02).u16(2).i32(0).i32(2).i32(0).i32(11).u16(0xFC01).raw(konst.b).u8(0xFC), 4, 2},
      {"output offsets running backwards", 1, directory({2, 0}, {konst, konst}), 4, 2},
      {"equal output offsets", 1, directory({0, 0}, {Bytes().u8(1).i32(0).f32(0), konst}), 2, 0},
      {"block without a mode", 1, directory({0}, {Bytes()}), 2, 2},
      {"unknown mode", 1, single(Bytes().u8(3)), 2, 2},
      {"raw floats above capacity", 1, single(Bytes().u8(0).i32(3).f32(1).f32(2).f32(3)), 2, 2},
      {"raw floats negative n", 1, single(Bytes().u8(0).i32(-1)), 2, 2},
      {"raw floats cut short", 1, single(Bytes().u8(0).i32(2).f32(1)), 2, 2},
      {"raw floats n cut short", 1, single(Bytes().u8(0).u16(1)), 2, 2},
      {"constant n 0", 1, single(Bytes().u8(1).i32(0).f32(1)), 2, 0},
      {"constant above capacity", 1, single(Bytes().u8(1).i32(3).f32(1)), 2, 2},
      {"constant negative n", 1, single(Bytes().u8(1).i32(-2).f32(1)), 2, 2},
      {"constant value cut short", 1, single(Bytes().u8(1).i32(2).u16(0)), 2, 2},
      {"quantised header cut short", 1, single(Bytes().u8(2).i32(2).f32(1).f32(0).i32(0)), 2, 3},
      {"quantised negative n", 1, single(quant1(-5, 1, 0, 0, 0, ones)), 8, 3},
      {"quantised n above capacity", 1, single(quant1(9, 1, 0, 0, 0, ones)), 8, 2},
      {"box 65536 x 65536 x 1", 3, single(quant3(65536, 65536, 1, 1, 0, 0, 1, ones)), 8, 2},
      {"box with a product beyond 64 bits", 3, single(quant3(INT_MAX, INT_MAX, INT_MAX, 1, 0, 0, 0, ones)), 8, 2},
      {"box with a negative product", 3, single(quant3(-65536, 65536, 1, 1, 0, 0, 0, ones)), 8, 3},
      {"box extent 0, passes 1", 3, single(quant3(0, 4, 4, 1, 0, 0, 1, ones)), 8, 2},
      {"box extent 0, passes 0", 3, single(quant3(0, 4, 4, 1, 0, 0, 0, ones)), 8, 0},
      {"box two negative extents, passes 0", 3, single(quant3(-1, -2, 4, 1, 0, 0, 0, ones)), 8, 0},
      {"box two negative extents, passes 1", 3, single(quant3(-1, -2, 4, 1, 0, 0, 1, ones)), 8, 2},
      {"raw width 33", 1, single(quant1(2, 1, 0, 0, 0, rawHeader(33, 0) + std::string(66, '0'))), 8, 2},
      {"prefix count 0", 1, single(quant1(2, 1, 0, 0, 0, prefixHeader(0, 0, 1, 1) + "11")), 8, 2},
      {"prefix count far beyond the block", 1, single(quant1(2, 1, 0, 0, 0, prefixHeader(0x7FFFFFFF, 0, 1, 1) + "11")), 8, 2},
      {"bit stream cut short", 1, single(quant1(8, 1, 0, 0, 0, rawHeader(8, 0) + std::string(8 * 7, '1'))), 8, 2},
      {"repeat as the first value", 1, single(quant1(2, 1, 0, 0, 0, rawHeader(2, -1) + field(0, 2) + field(1, 2))), 8, 2},
  };
  // A bit stream must not read into the next block.
  Bytes shortQuant = quant1(4, 1, 0, 0, 0, rawHeader(8, 0) + field(1, 8) + field(2, 8) + field(3, 8));
  // The first block holds three codes for four values, and more stream bytes follow it. A check
  // against the end of the whole stream would not stop the fourth read; the limit has to be the
  // block's own end.
  c.push_back({"codes run into the next block", 1, directory({0, 4}, {shortQuant, Bytes().u8(0).i32(1).u8(4).u8(0).u8(0).u8(0)}), 8, 2});
  return c;
}
}  // namespace

TEST(SGCompressor, StreamTable) {
  for (const StreamCase& c : streamCases()) {
    std::vector<float> out((size_t)c.capacity, kPoison);
    int64_t code = c.dims == 1 ? run<1>(c.stream, out) : run<3>(c.stream, out);
    EXPECT_EQ(code, c.code) << c.what;
    // Success promises that the whole output is defined, including gaps and the tail. After a
    // refusal the table makes no demand on the contents.
    if (code == 0) {
      for (float v : out) EXPECT_NE(v, kPoison) << c.what << ": output not covered was not zeroed";
    }
  }
}

TEST(SGCompressor, RefusedQuantisedBlockWritesNothing) {
  std::vector<float> out(8, kPoison);
  // The second block claims 5 values at offset 4 with only 4 places left. Had any been written
  // they would be 1.0, so the loop looks for that value and accepts both poison and zero.
  EXPECT_EQ(run<1>(directory({0, 4}, {Bytes().u8(1).i32(4).f32(1), quant1(5, 1, 0, 0, 0, constantSymbols(1))}), out), 2);
  for (int i = 4; i < 8; ++i) EXPECT_NE(out[i], 1.0f);
}

TEST(SGCompressor, ZeroBlocksZeroTheWholeOutput) {
  std::vector<float> out(16, kPoison);
  // N = 1 is used with marker 0xFC03 here, so this marker is not tied to the three-dimensional
  // decoder.
  EXPECT_EQ(run<1>(Bytes().u16(0xFC03).u16(0), out), 0);
  EXPECT_EQ(out, std::vector<float>(16, 0.0f));
}

TEST(SGCompressor, DecoderStaysUsableAfterAFailure) {
  SGCompressor<1> c;
  std::vector<float> out(2, kPoison);
  Bytes bad = single(Bytes().u8(9));
  EXPECT_EQ(c.decompress(bad.b.data(), (int64_t)bad.size(), out.data(), 2), 2);
  Bytes good = directory({0}, {Bytes().u8(1).i32(2).f32(4.0f)});
  // This must be the same object that has just refused mode 9; run() would create a new decoder
  // and prove nothing.
  EXPECT_EQ(c.decompress(good.b.data(), (int64_t)good.size(), out.data(), 2), 0);
  EXPECT_EQ(out, (std::vector<float>{4, 4}));
}

TEST(SGCompressor, AllocationFailuresGiveCode3) {
  // A block of 300000 values needs a work array beyond the first 100000.
  Bytes s = single(quant1(300000, 1.0f, 0.0f, 0, 0, constantSymbols(2)));
  std::vector<float> out(300000, kPoison);
  // The 300000 values take 1200000 bytes at 4 bytes each, above this limit, while 100000 take only
  // 400000.
  lumostub::failAllocationsFrom(1000000);
  int64_t rc = run<1>(s, out);
  // Reset before the check, so that the failure setting can't affect later code.
  lumostub::resetAllocationHooks();
  EXPECT_EQ(rc, 3);
  // The first allocation of the call (the work array list) fails.
  SGCompressor<1> c;
  Bytes one = single(Bytes().u8(1).i32(1).f32(1));
  // Set directly before the call, after the stream is built, so that the failure hits the
  // decoder's own first allocation.
  lumostub::failNthAllocation(1);
  rc = c.decompress(one.b.data(), (int64_t)one.size(), out.data(), 1);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(rc, 3);
  // The same stream decodes once allocations work again, which shows that the earlier code 3 came
  // from the failed allocation and not from the data.
  EXPECT_EQ(run<1>(s, out), 0);
  EXPECT_EQ(out[299999], 2.0f);
}
