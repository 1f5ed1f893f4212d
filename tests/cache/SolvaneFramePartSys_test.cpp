// Cached particle systems: the per-id tables, decoding in every method (hand-made streams and
// the host's packing), refused and failed decodes, raw channels and lookup by particle ID.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>
#include "Log.h"
#include "ParticleChannelEncoder.h"
#include "TempDir.h"
#include "cache/PRTIN.h"
#include "cache/SolvaneFramePartSys.h"
#include "lumo/lumalloc.h"

namespace {

// Points the log at a file in a temporary directory and reads it back through text(). Create it
// before the call under test, because only messages logged after the constructor runs can land in
// this file.
class PartSysLog {
 public:
  PartSysLog() : path(soltest::makeTempDir("partsys") + "/log.txt") { setLogFilePath(path.c_str(), 1); }
  std::string text() const { return soltest::readFile(path); }

 private:
  std::string path;
};

using Bytes = std::vector<uint8_t>;

// Copies the bytes into storage that the system hands out, without decoding them. Tests set
// s.count as well, because decoding checks the unpacked size against it. A failed ASSERT here only
// leaves this helper, not the calling test.
void setPacked(SolvaneFramePartSys& s, int channel, int method, const Bytes& bytes) {
  char* p = s.packedBuffer(channel, method, int64_t(bytes.size()));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, bytes.data(), bytes.size());
}

// Reads through getValue, so the first call on a packed channel also decodes it. One failed read
// gives an empty vector, which cannot equal a non-empty expectation. The size is counted in T: two
// particles of channel 0 read as float give 2 x 3 x 4 / 4 = 6 values.
template <class T>
std::vector<T> readAll(SolvaneFramePartSys& s, int channel) {
  const int words = ParticleChannels::words(channel);
  std::vector<T> out(size_t(s.count) * words * 4 / sizeof(T));
  for (int i = 0; i < s.count; ++i)
    if (!s.getValue(i, channel, reinterpret_cast<char*>(out.data()) + size_t(i) * words * 4)) return {};
  return out;
}

// Shifts put the low byte first whatever the byte order of the machine running the test.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes leFloat(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return le32(v);
}
// Taking a by value lets a chain of + build up one stream while the named operands stay unchanged
// and can be reused.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A zlib stream with one stored block: header 78 01, final stored block, length and its
// complement, the bytes, then the given Adler-32 (big-endian).
Bytes storedZlib(const Bytes& payload, uint32_t adler) {
  // A stored block has a 16-bit length, so the payload must not exceed 65535 bytes. For 8 bytes
  // the length and its complement are written as 08 00 F7 FF.
  const uint16_t n = uint16_t(payload.size());
  Bytes z = {0x78, 0x01, 0x01, uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
  z = z + payload;
  return z + Bytes{uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
}

}  // namespace

TEST(SolvaneFramePartSys, PerIdTables) {
  struct Row {
    int id, components, bytes, type, words;
  };
  // For ids 0 to 17 the byte size is words x 4, so channel 10 with its one 8-byte value has 2
  // words. Ids 6 and 7 carry no payload. Ids outside the table still report 1 component and 4
  // bytes, so only the zero type and zero words mark them as unknown.
  const Row rows[] = {
      {0, 3, 12, 10, 3},  {1, 3, 12, 10, 3},  {2, 1, 4, 10, 1},  {3, 1, 4, 10, 1},  {4, 3, 12, 10, 3},
      {5, 1, 4, 10, 1},   {6, 0, 0, 0, 0},    {7, 0, 0, 0, 0},   {8, 3, 12, 10, 3}, {9, 1, 4, 10, 1},
      {10, 1, 8, 7, 2},   {11, 1, 4, 10, 1},  {12, 1, 4, 6, 1},  {13, 1, 4, 6, 1},  {14, 1, 4, 6, 1},
      {15, 1, 4, 6, 1},   {16, 1, 4, 6, 1},   {17, 1, 4, 10, 1}, {18, 1, 4, 0, 0},  {1000, 1, 4, 0, 0},
      {-1, 1, 4, 0, 0},
  };
  SolvaneFramePartSys s;
  for (const Row& r : rows) {
    EXPECT_EQ(s.getComponentCount(r.id), r.components) << r.id;
    EXPECT_EQ(s.getElementBytes(r.id), r.bytes) << r.id;
    EXPECT_EQ(s.getTypeCode(r.id), r.type) << r.id;
    EXPECT_EQ(ParticleChannels::words(r.id), r.words) << r.id;
  }
  EXPECT_FALSE(s.hasChannel(18));
  EXPECT_FALSE(s.hasChannel(-1));
}

TEST(SolvaneFramePartSys, CountNeedsPositions) {
  SolvaneFramePartSys s;
  s.count = 4;
  const float v[4] = {1, 2, 3, 4};
  ASSERT_TRUE(s.setRawChannel(2, v));
  // The count field is already 4, but getCount reports 0 until channel 0 is present, packed or
  // decoded.
  EXPECT_EQ(s.getCount(), 0);
  // 4 particles x 12 bytes, the exact size that method 0 demands.
  setPacked(s, 0, 0, Bytes(48, 0));
  EXPECT_EQ(s.getCount(), 4);  // packed positions count
  ASSERT_TRUE(s.decompressChannel(0, true));
  EXPECT_EQ(s.getCount(), 4);
}

// The streams are written out by hand, so a mistake shared by the host packer and the decoder
// cannot cancel out as it could in a round trip.
TEST(SolvaneFramePartSys, HandMadeStreamInEveryMethod) {
  struct Case {
    const char* what;
    int method, channel, count;
    Bytes packed;
    Bytes expected;  // decoded bytes
  };
  const Bytes one_two = leFloat(1.0f) + leFloat(2.0f);  // 00 00 80 3F 00 00 00 40
  // Adler-32 of one_two: a = 1 + 0x80 + 0x3F + 0x40 = 256; b = sum of a after each byte
  // = 1 + 1 + 129 + 192 + 192 + 192 + 192 + 256 = 1155 = 0x483.
  const Bytes zipped = storedZlib(one_two, 0x04830100u);
  // One codec block (marker FC01), raw floats 1 to 6.
  Bytes raw6 = Bytes{0x01, 0xFC, 0x00} + le32(6);
  for (int i = 1; i <= 6; ++i) raw6 = raw6 + leFloat(float(i));
  // Bit planes of two one-word particles 0x00000001 and 0x80000003: W = 1, 32 plane words;
  // plane 0 = 0b11, plane 1 = 0b10, plane 31 = 0b10, the rest 0 (128 bytes).
  Bytes planes(128, 0);
  // Plane p starts at byte 4 x p, and bit i of its word belongs to particle i. Both particles have
  // bit 0 set, giving 3 in plane 0; only particle 1 has bits 1 and 31, giving 2 at bytes 4 and
  // 124.
  planes[0] = 3;
  planes[4] = 2;
  planes[124] = 2;
  // a = 1 + 3 + 2 + 2 = 8; b = 128 x 1 + 3 x 128 + 2 x 124 + 2 x 4 = 768.
  const Bytes zippedPlanes = storedZlib(planes, 0x03000008u);
  // Both codec cases use the same six floats. Method 2 takes them particle by particle. Method 3
  // takes all first components, then all second, then all third, so 1 2 | 3 4 | 5 6 becomes
  // particles (1, 3, 5) and (2, 4, 6).
  const Case cases[] = {
      {"raw", 0, 2, 2, one_two, one_two},
      {"zlib", 1, 2, 2, zipped, one_two},
      {"codec interleaved", 2, 0, 2, raw6,
       leFloat(1) + leFloat(2) + leFloat(3) + leFloat(4) + leFloat(5) + leFloat(6)},
      {"codec by plane", 3, 0, 2, raw6,
       leFloat(1) + leFloat(3) + leFloat(5) + leFloat(2) + leFloat(4) + leFloat(6)},
      {"bit planes", 4, 12, 2, zippedPlanes, le32(0x00000001u) + le32(0x80000003u)},
  };
  for (const Case& c : cases) {
    SolvaneFramePartSys s;
    s.count = c.count;
    setPacked(s, c.channel, c.method, c.packed);
    EXPECT_EQ(readAll<uint8_t>(s, c.channel), c.expected) << c.what;
    EXPECT_TRUE(s.channels[c.channel].packed.count == 0) << c.what << ": packed released";
    EXPECT_TRUE(s.hasChannel(c.channel)) << c.what;
  }
}

TEST(SolvaneFramePartSys, HostPackingRoundTripsInEveryMethod) {
  std::mt19937 rng(7);
  struct Shape {
    int channel, count;
  };
  // 33 particles x 3 words is the bit-plane case W = 2: 2 x 3 x 128 = 768 bytes.
  const Shape shapes[] = {{0, 33}, {0, 1}, {10, 70}, {3, 64}, {12, 31}, {1, 1000}};
  for (const Shape& sh : shapes) {
    const int words = ParticleChannels::words(sh.channel);
    std::vector<uint32_t> raw(size_t(sh.count) * words);
    std::vector<float> floats(raw.size());
    std::uniform_real_distribution<float> pos(-50.0f, 50.0f);
    for (size_t i = 0; i < raw.size(); ++i) {
      raw[i] = uint32_t(rng());
      floats[i] = pos(rng);
    }
    for (int method = 0; method <= 4; ++method) {
      const bool codec = method == 2 || method == 3;
      host::EncodeOptions lossless;
      lossless.lossless = true;
      lossless.blockValues = 50;
      // Random words include patterns that are NaN or infinity when read as floats, so the codecs
      // get ordinary floats, while the byte-preserving methods get arbitrary bits.
      const void* src = codec ? static_cast<const void*>(floats.data()) : raw.data();
      SolvaneFramePartSys s;
      s.count = sh.count;
      setPacked(s, sh.channel, method, host::packParticleChannel(method, src, sh.count, words, lossless));
      const std::vector<uint32_t> got = readAll<uint32_t>(s, sh.channel);
      ASSERT_EQ(got.size(), raw.size()) << "method " << method << " channel " << sh.channel;
      EXPECT_EQ(std::memcmp(got.data(), src, raw.size() * 4), 0) << "method " << method << " channel " << sh.channel;
      // The packer and the reader must agree on the plane buffer size, which is rounded up to
      // whole words: 64 one-word particles need 2 x 1 x 128 = 256 bytes.
      if (method == 4) {
        EXPECT_EQ(host::toBitPlanes(raw.data(), sh.count, words).size() * 4,
                  size_t(PRTIN::bufferBytes(sh.count, words)));
      }
    }
  }
  EXPECT_EQ(PRTIN::bufferBytes(33, 3), 768);

  // Quantised codec streams are lossy: within a step of the block's range.
  std::vector<float> p(3 * 500);
  // The three components lie in separate bands around 0, 10 and 20, each 1 wide on either side.
  // Swapped components would be off by at least 8, far beyond the 1e-3 tolerance.
  for (size_t i = 0; i < p.size(); ++i) p[i] = float(i % 3) * 10.0f + std::sin(float(i));
  for (int method : {2, 3}) {
    SolvaneFramePartSys s;
    s.count = 500;
    setPacked(s, 0, method, host::packParticleChannel(method, p.data(), 500, 3));
    const std::vector<float> got = readAll<float>(s, 0);
    ASSERT_EQ(got.size(), p.size());
    for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(got[i], p[i], 1e-3f) << method << " " << i;
  }
}

TEST(SolvaneFramePartSys, RefusedAndFailedDecodesLeaveTheChannelAbsent) {
  struct Case {
    const char* what;
    int method;
    Bytes packed;
    const char* message;  // empty: no message
  };
  const Bytes eight(8, 0x11);
  // With 3 particles, channel 2 needs exactly 12 bytes, so 8 and 16 raw bytes are both refused.
  // The short zlib stream inflates to 8. The cut codec block announces 3 values and then ends. Bit
  // planes need 128 bytes for 3 one-word particles but also get 8.
  const Case cases[] = {
      {"raw, packed size one word short", 0, Bytes(8, 1), "[ERROR] Error decompressing particle channel 2 with method 0\n"},
      {"raw, packed size one word long", 0, Bytes(16, 1), "[ERROR] Error decompressing particle channel 2 with method 0\n"},
      {"zlib, damaged", 1, Bytes{0x78, 0x01, 0x55, 0x55}, "with method 1\n"},
      {"zlib, one word short", 1, host::zipBytes(eight.data(), 8), "with method 1\n"},
      {"codec, unknown marker", 2, Bytes{0x00, 0x00, 0x00}, "with method 2\n"},
      {"codec by plane, cut block", 3, Bytes{0x01, 0xFC, 0x00, 0x03, 0x00, 0x00, 0x00}, "with method 3\n"},
      {"bit planes, short buffer", 4, host::zipBytes(eight.data(), 8), "with method 4\n"},
  };
  for (const Case& c : cases) {
    // A new log for each case, so a message from an earlier case cannot satisfy this one.
    PartSysLog log;
    SolvaneFramePartSys s;
    s.count = 3;
    setPacked(s, 2, c.method, c.packed);
    float v = -1;
    // This read triggers the decode. On failure both the packed bytes and the partial data are
    // dropped, so the channel counts as absent and the later channelData call returns null.
    EXPECT_EQ(s.getValue(0, 2, &v), 0) << c.what;
    EXPECT_FALSE(s.hasChannel(2)) << c.what;
    EXPECT_EQ(s.channels[2].packed.count, 0) << c.what;
    EXPECT_EQ(s.channels[2].data.count, 0) << c.what;
    EXPECT_EQ(s.channelData(2, true), nullptr) << c.what;
    EXPECT_NE(log.text().find(c.message), std::string::npos) << c.what << "\n" << log.text();
  }
}

TEST(SolvaneFramePartSys, UnknownMethodKeepsThePackedBytes) {
  PartSysLog log;
  SolvaneFramePartSys s;
  s.count = 2;
  // Eight bytes is the right size for 2 particles, so only the method number can be the cause of
  // the refusal. Unlike a damaged stream, it leaves the packed bytes in place and logs nothing.
  setPacked(s, 2, 5, Bytes(8, 0));
  EXPECT_FALSE(s.decompressChannel(2, true));
  EXPECT_TRUE(s.hasChannel(2));
  EXPECT_EQ(s.channels[2].packed.count, 8);
  EXPECT_EQ(s.channels[2].data.count, 0);
  float v;
  EXPECT_EQ(s.getValue(0, 2, &v), 0);
  EXPECT_EQ(log.text(), "");
}

TEST(SolvaneFramePartSys, NoMemoryForTheDataKeepsTheChannelPacked) {
  PartSysLog log;
  SolvaneFramePartSys s;
  s.count = 2;
  setPacked(s, 2, 0, leFloat(1.0f) + leFloat(2.0f));
  // Armed after setPacked, so the packed buffer already exists and the failure falls on the
  // allocation made while decoding.
  lumostub::failNthAllocation(1);
  EXPECT_FALSE(s.decompressChannel(2, true));
  lumostub::resetAllocationHooks();
  EXPECT_TRUE(s.hasChannel(2));
  EXPECT_EQ(log.text(), "");
  float v = 0;
  // The failed attempt kept the packed bytes, so once memory is available the same channel decodes
  // on the next read.
  EXPECT_EQ(s.getValue(1, 2, &v), 1);
  EXPECT_EQ(v, 2.0f);
}

TEST(SolvaneFramePartSys, ValuesOutsideTheParticlesOrChannels) {
  SolvaneFramePartSys s;
  s.count = 2;
  const float v[2] = {1, 2};
  ASSERT_TRUE(s.setRawChannel(2, v));
  float out = 7;
  EXPECT_EQ(s.getValue(-1, 2, &out), 0);
  EXPECT_EQ(s.getValue(2, 2, &out), 0);
  EXPECT_EQ(s.getValue(0, 18, &out), 0);
  EXPECT_EQ(s.getValue(0, 3, &out), 0);  // absent
  // Refused reads leave the destination untouched: out still holds its starting 7 after four
  // failures.
  EXPECT_EQ(out, 7);
  EXPECT_EQ(s.getValue(1, 2, &out), 1);
  EXPECT_EQ(out, 2);
}

TEST(SolvaneFramePartSys, SetRawChannel) {
  const float v[6] = {1, 2, 3, 4, 5, 6};
  SolvaneFramePartSys s;
  s.count = 2;
  // The optional last argument is the byte size, and it must match the particle count exactly. A
  // refused call leaves the channel absent.
  EXPECT_FALSE(s.setRawChannel(0, v, 20));  // not 2 x 12 bytes
  EXPECT_FALSE(s.hasChannel(0));
  EXPECT_TRUE(s.setRawChannel(0, v, 24));
  EXPECT_EQ(readAll<float>(s, 0), std::vector<float>(v, v + 6));
  EXPECT_FALSE(s.setRawChannel(6, v));  // no payload
  EXPECT_FALSE(s.setRawChannel(18, v));

  SolvaneFramePartSys negative;
  // A negative count is refused before it can turn into a size, and so is the default count of the
  // empty system below.
  negative.count = -1;
  EXPECT_FALSE(negative.setRawChannel(2, v));
  SolvaneFramePartSys empty;
  EXPECT_FALSE(empty.setRawChannel(2, v));
}

// A codec belongs to one system and one channel: asking again returns the same pointer, another
// channel or system gives a different one, and an id outside the table gives null. Decoding does
// not replace it, as the last check shows.
TEST(SolvaneFramePartSys, EachSystemDecodesWithItsOwnCodecs) {
  SolvaneFramePartSys a, b;
  SGCompressor<1>* ca = a.getCodec(2);
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(a.getCodec(2), ca);
  EXPECT_NE(a.getCodec(3), ca);
  EXPECT_NE(b.getCodec(2), ca);
  EXPECT_EQ(a.getCodec(18), nullptr);
  const float v[4] = {1, 2, 3, 4};
  for (SolvaneFramePartSys* s : {&a, &b}) {
    s->count = 4;
    host::EncodeOptions o;
    o.lossless = true;
    setPacked(*s, 2, 2, host::packParticleChannel(2, v, 4, 1, o));
    EXPECT_EQ(readAll<float>(*s, 2), std::vector<float>(v, v + 4));
  }
  EXPECT_EQ(a.getCodec(2), ca);
}

namespace {
// The count has to be set first, because setRawChannel checks the byte size, 8 per ID, against it.
void setIds(SolvaneFramePartSys& s, const std::vector<int64_t>& ids) {
  s.count = int(ids.size());
  ASSERT_TRUE(s.setRawChannel(ParticleChannels::Id, ids.data(), int64_t(ids.size()) * 8));
}
std::vector<int> order(const SolvaneFramePartSys& s) {
  return std::vector<int>(s.idOrder.items, s.idOrder.items + s.idOrder.count);
}
}  // namespace

TEST(SolvaneFramePartSys, IdOrderAndLookup) {
  struct Case {
    std::vector<int64_t> ids;
    std::vector<int> idord;
    std::vector<std::pair<int64_t, int>> lookups;
  };
  // The order lists particle indices by rising ID: for 9, 5, 7 it is 1, 2, 0. IDs that already
  // ascend from a non-negative start need no order and leave it empty, yet lookups still work. The
  // INT64_MAX and INT64_MIN case would break a sort that compares by subtracting, since the
  // difference overflows.
  const Case cases[] = {
      {{5, 7, 9}, {}, {{7, 1}, {5, 0}, {9, 2}, {6, -1}, {10, -1}, {4, -1}}},
      {{9, 5, 7}, {1, 2, 0}, {{9, 0}, {5, 1}, {7, 2}, {6, -1}}},
      {{-3, 4, 8}, {0, 1, 2}, {{-3, 0}, {8, 2}, {0, -1}}},  // a first ID below 0 is not ascending
      {{INT64_MAX, INT64_MIN, 0}, {1, 2, 0}, {{INT64_MIN, 1}, {INT64_MAX, 0}, {0, 2}}},
      {{42}, {}, {{42, 0}, {41, -1}}},
  };
  for (const Case& c : cases) {
    SolvaneFramePartSys s;
    setIds(s, c.ids);
    EXPECT_EQ(s.ensureIdOrder(), 1);
    EXPECT_EQ(order(s), c.idord) << c.ids[0];
    for (auto [id, index] : c.lookups) EXPECT_EQ(s.findById(id), index) << id;
  }
}

TEST(SolvaneFramePartSys, LookupOverAShuffledPackedIdChannel) {
  std::mt19937 rng(3);
  const int n = 5000;
  std::vector<int64_t> ids(n);
  // IDs run from -7000 to 7997 in steps of 3 and are all distinct, so a lookup has exactly one
  // right answer.
  for (int i = 0; i < n; ++i) ids[i] = int64_t(i) * 3 - 7000;
  std::shuffle(ids.begin(), ids.end(), rng);
  SolvaneFramePartSys s;
  s.count = n;
  setPacked(s, ParticleChannels::Id, 4, host::packParticleChannel(4, ids.data(), n, 2));
  for (int i = 0; i < n; i += 7) EXPECT_EQ(s.findById(ids[i]), i);
  // -6999 falls in the gap between -7000 and -6997, and 15000 lies above the largest ID, so the
  // search must miss both inside and past the range.
  EXPECT_EQ(s.findById(-6999), -1);
  EXPECT_EQ(s.findById(int64_t(n) * 3), -1);
  // The order is sorted by ID.
  ASSERT_EQ(s.idOrder.count, n);
  // Strictly rising IDs also show that no particle index appears twice in the order.
  for (int k = 1; k < n; ++k) EXPECT_LT(ids[s.idOrder.items[k - 1]], ids[s.idOrder.items[k]]);
}

TEST(SolvaneFramePartSys, LookupWithoutIdsOrParticles) {
  SolvaneFramePartSys none;
  none.count = 3;
  EXPECT_EQ(none.findById(0), -1);
  // Having no IDs to sort is not a failure, so this returns 1 although the lookup finds nothing.
  EXPECT_EQ(none.ensureIdOrder(), 1);

  PartSysLog log;
  SolvaneFramePartSys broken;
  broken.count = 3;
  // Three bytes that are no zlib stream: the lookup tries to decode them, fails, and the ID
  // channel is dropped as in any failed decode.
  setPacked(broken, ParticleChannels::Id, 1, Bytes{1, 2, 3});
  EXPECT_EQ(broken.findById(0), -1);
  EXPECT_FALSE(broken.hasChannel(ParticleChannels::Id));
}

TEST(SolvaneFramePartSys, SystemsSurviveGrowthOfTheirArray) {
  SOLUtils::SolArray<SolvaneFramePartSys> systems;
  ASSERT_TRUE(systems.setSize(1));
  systems[0].count = 2;
  const int64_t ids[2] = {8, 3};
  ASSERT_TRUE(systems[0].setRawChannel(ParticleChannels::Id, ids));
  // At the time of the move the system holds one raw channel, one still packed channel and no ID
  // order yet, so decoding and ordering both have to work from the moved state.
  setPacked(systems[0], 2, 0, leFloat(1.0f) + leFloat(2.0f));
  ASSERT_TRUE(systems.setSize(100));  // moves the first system
  float v = 0;
  EXPECT_EQ(systems[0].getValue(1, 2, &v), 1);
  EXPECT_EQ(v, 2.0f);
  // IDs 8, 3 descend, so this lookup also has to build the order after the move.
  EXPECT_EQ(systems[0].findById(3), 1);
  EXPECT_EQ(systems[99].getCount(), 0);
  systems.setSize(0);
}
