// The .kel reader: files written by hand from the format tables (and the host writer's bytes
// checked against them), round trips of every version through the writer, the header-only read,
// the chunk and header rules, every refusal with its code and log line, and the release of the
// file and its lock-set name on every way out.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KelFixtures.h"
#include "KelWriter.h"
#include "PackedGridWriter.h"
#include "ParticleChannelEncoder.h"
#include "SolvaneFrameDataFixtures.h"
#include "TempDir.h"
#include "cache/CacheFileLock.h"
#include "cache/IOErrException.h"
#include "cache/ImportKel.h"
#include "cache/SolvaneFrameData.h"

using frametest::LogCapture;
using keltest::Bytes;

namespace {

// Matched as a whole by the refusal that changes the last byte of the file. That case returns 13,
// apart from the 4 of a read that breaks further on.
const char kFooterMessage[] =
    "Failed reading the kelo2 file footer!\nThe file is damaged, incomplete or in unsupported file "
    "format.\nIf the file was saved by Solvane FX 2.2 or older, please simulate the scene again, but "
    "note that the results may differ.\n";
// Only the start of the log line. The refusal test appends the path and a newline to it, so the
// line has to name the file that was read; other tests count the bare prefix.
const char kBroken[] = "ImportKel broken file. File is: ";

// Copies the bit pattern, so 1.0f gives 0x3F800000, where a cast would give 1. Comparing such
// words makes the checks exact to the bit.
uint32_t bitsOf(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

// Builds the table of 32 channel offsets that follows a system's particle count in a group. An
// offset counts 32-bit words from the start of the pool and -1 marks an absent channel, so {{0,
// 0}} puts channel 0 at the pool's first word and leaves the other 31 out.
std::vector<int32_t> offsetsWith(std::initializer_list<std::pair<int, int32_t>> set) {
  std::vector<int32_t> o(32, -1);
  for (auto& p : set) o[size_t(p.first)] = p.second;
  return o;
}

// The raw words of n particles of a channel: distinct values per particle and component.
std::vector<uint32_t> channelWords(int id, int n, float base) {
  const int words = ParticleChannels::words(id);
  std::vector<uint32_t> w(size_t(n) * words);
  for (int m = 0; m < n; ++m)
    for (int l = 0; l < words; ++l) {
      // With base 1, component 1 of particle 2 is 1 + 3 + 0.25 = 4.25. The steps are multiples of
      // a quarter, so values of this size are exact in a float.
      const float v = base + float(m) * 1.5f + float(l) * 0.25f;
      // Channels 12 to 16 get plain integers and ignore base: component 0 of particle 2 is 1000 +
      // 6 = 1006. The other channels get the bits of v.
      w[size_t(m) * words + l] = (id >= 12 && id <= 16) ? uint32_t(1000 + m * 3 + l) : bitsOf(v);
    }
  return w;
}

// Splits each ID into two words, low half first, which is how channel 10 holds it: 5000000000
// becomes 0x2A05F200 and 1. Going through uint64_t makes the shift well defined for negative IDs;
// -7 gives 0xFFFFFFF9 and 0xFFFFFFFF.
std::vector<uint32_t> idWords(const std::vector<int64_t>& ids) {
  std::vector<uint32_t> w;
  for (int64_t id : ids) {
    w.push_back(uint32_t(uint64_t(id)));
    w.push_back(uint32_t(uint64_t(id) >> 32));
  }
  return w;
}

// Returns a channel's decoded data as words, whether it was stored raw or packed. An absent
// channel gives an empty vector, so a comparison fails as a test instead of reading through null.
std::vector<uint32_t> dataOf(SolvaneFramePartSys& s, int id) {
  const char* p = s.channelData(id, false);
  if (!p) return {};
  const uint32_t* w = reinterpret_cast<const uint32_t*>(p);
  return std::vector<uint32_t>(w, w + s.decodedBytes(id) / 4);
}

// Holds one frame for the whole test. Several tests read into it more than once, so they also
// check that a new read leaves nothing behind from the previous one.
class ImportKelTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = soltest::makeTempDir("kel"); }
  // The opener, the sleep function and the allocation hooks are set for the whole process. Without
  // this reset, a test that stops at a failed ASSERT would pass its faults on to the next test.
  void TearDown() override {
    setKelFileOpener(nullptr);
    setCacheFileSleep(nullptr);
    lumostub::resetAllocationHooks();
  }

  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    return keltest::writeBytes(dir + "/" + name, bytes);
  }

  // Reads and checks that the file is closed, unlocked and its name out of the set.
  int32_t read(const std::string& path, bool headerOnly = false, const char* mapping = nullptr) {
    // Counted before the read and compared after it, so descriptors that were already open do not
    // matter.
    const int fds = keltest::openDescriptors();
    // The 1 is noWait: a failing open ends after one attempt, and tests of missing files do not
    // wait through the retries.
    const int32_t rc = ImportKel(path.c_str(), &frame, 1, headerOnly, mapping);
    EXPECT_EQ(keltest::openDescriptors(), fds) << "file left open";
    EXPECT_FALSE(keltest::nameHeld(path.c_str())) << "name left in the lock set";
    // The lock can only be tried on a file that exists, so empty and missing paths skip this
    // check. The probing handle is closed before the lock is tried.
    if (FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb")) {
      std::fclose(f);
      EXPECT_TRUE(keltest::exclusivelyLockable(path)) << "file left locked";
    }
    return rc;
  }

  std::string dir;
  SolvaneFrameData frame;
};

// ---- files written by hand ----

// Version 3: tags 1, 4, 5, 3 and a raw particle group; chunks 1001 and an unknown one with an
// int32 size.
Bytes handFileV3() {
  Bytes h;
  h.text("KELO");
  // Tag 1 with bit 31 set, which is negative as an int32. The test below expects the mask
  // unchanged and FrameFlagMaskSign raised.
  h.i32(1).i32(int32_t(0x80000006u));
  h.i32(4).i32(17);
  h.i32(5).f32(0.04f);
  // Tag 3: three cell counts, the number of words (3), then the words. Up to version 5 this number
  // is what sizes the grid data.
  h.i32(3).i32(2).i32(1).i32(1).i32(3).i32(0x11).i32(0x22).i32(0x33);
  // Tag 7: a pool of 3 words, one system, its name and its particle count. The offset table comes
  // next, then the system's sub-records.
  h.i32(7).i32(3).f32(1).f32(2).f32(3).i32(1).str("foam").i32(1);
  for (int32_t o : offsetsWith({{0, 0}})) h.i32(o);
  h.i32(1).i32(9).i32(0);  // kind 1: systemInfo 9; kind 0
  h.i32(0);                // ends the header
  // The footer stores this position. The reader finds the chunk list through it, so it must be
  // taken after the header's end tag and before the 0 that stands ahead of the first chunk.
  const int32_t dataOffset = int32_t(h.size());
  h.i32(0);
  // A string is an int32 length and its characters with no terminator, so "hi" takes 4 + 2 = 6
  // bytes, the size given for the chunk.
  h.i32(1001).i32(6).str("hi");
  // The reader must step over exactly these 3 bytes. One byte off and the next chunk id is not
  // 9999999, the id that ends the list.
  h.i32(5555).i32(3).fill(3, 0xAB);
  h.i32(9999999);
  // The version 3 footer is 16 bytes: an int32 offset, the version and 8 characters. From version
  // 4 the offset is an int64 and the footer takes 20 bytes.
  h.i32(dataOffset).i32(3).text("KELO2SOL");
  return h;
}

// Version 4: tags 2 and 12 (n = 100), an end tag of 99; chunk 1000, an unknown chunk with an
// int64 size, chunks 1004 and 1005.
Bytes handFileV4() {
  Bytes h;
  h.text("KELO");
  h.i32(2);
  for (int i = 1; i <= 12; ++i) h.f32(float(i));
  h.i32(12).i32(100);
  for (int i = 0; i < 100; ++i) h.b.push_back(uint8_t(i + 1));
  // Here a tag the reader does not know ends the header, as 0 does in the version 3 file.
  h.i32(99);
  const int64_t dataOffset = int64_t(h.size());
  h.i32(0);
  // Built apart because the size comes before the body. It is 4 for the count, 10 for the name, 12
  // for particle count, mask and info, 24 for the box and 4 for the closing 0: 54 bytes.
  Bytes c1000;
  c1000.i32(1).str("splash").i32(5).i32(0x401).i32(3);
  for (float v : {-1.f, -2.f, -3.f, 4.f, 5.f, 6.f}) c1000.f32(v);
  c1000.i32(0);
  h.i32(1000).i64(int64_t(c1000.size())).append(c1000);
  h.i32(7777).i64(5).fill(5, 0xCD);
  // The 16 bytes are an int32 count, an int32 channel and an int64 value. The value does not fit
  // in 32 bits, so a reader that cut it short would be noticed.
  h.i32(1004).i64(16).i32(1).i32(5).i64(1234567890123LL);
  h.i32(1005).i64(24);
  for (int i = 0; i < 24; ++i) h.b.push_back(uint8_t(200 + i));
  h.i32(9999999);
  h.i64(dataOffset).i32(4).text("KELO2SOL");
  return h;
}

// Checks the reader against bytes laid out by hand, then the host writer against the same bytes.
// Tests that rely on the writer stand on this comparison: a mistake shared by reader and writer
// would otherwise cancel out in a round trip.
TEST_F(ImportKelTest, HandWrittenVersion3File) {
  ASSERT_EQ(read(file("v3.kel", handFileV3().b)), 0);
  EXPECT_EQ(frame.version, 3);
  EXPECT_EQ(uint32_t(frame.channelMask), 0x80000006u);
  EXPECT_EQ(frame.flags, FrameFlagMaskSign | FrameFlagComplete);
  EXPECT_EQ(frame.frameNumber, 17);
  EXPECT_EQ(frame.timeScale, 0.04f);
  EXPECT_EQ(frame.resolution[0], 2);
  EXPECT_EQ(frame.resolution[1], 1);
  EXPECT_EQ(frame.resolution[2], 1);
  ASSERT_EQ(frame.packedGridDataSzInts, 3);
  EXPECT_EQ(frame.packedGridData[0], 0x11);
  EXPECT_EQ(frame.packedGridData[2], 0x33);
  EXPECT_EQ(std::string(frame.description.text()), "hi");
  ASSERT_EQ(frame.particleSystems.count, 1);
  SolvaneFramePartSys& s = frame.particleSystems[0];
  EXPECT_EQ(std::string(s.name.text()), "foam");
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.systemInfo, 9);
  EXPECT_EQ(s.channelMask, 1);
  EXPECT_EQ(dataOf(s, 0), (std::vector<uint32_t>{bitsOf(1), bitsOf(2), bitsOf(3)}));
  // No chunk 1000: the bounds come from the positions.
  const float box[6] = {1, 2, 3, 1, 2, 3};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(frame.particleBounds[k], box[k]) << k;

  // The host writer lays the same content out byte for byte.
  host::KelWriter w(3);
  // The calls follow the tag order of the hand file (1, 4, 5, 3, 7), since whole files are
  // compared. The end tag, the end of the chunk list and the footer are added by the writer.
  w.tagChannelMask(int32_t(0x80000006u));
  w.tagFrameNumber(17);
  w.tagTimeScale(0.04f);
  const int32_t cells[3] = {2, 1, 1};
  w.tagGrid(cells, {0x11, 0x22, 0x33});
  host::KelGroup g;
  host::KelGroupSystem foam;
  foam.name = "foam";
  foam.count = 1;
  foam.channels[0] = {bitsOf(1), bitsOf(2), bitsOf(3)};
  foam.writeInfo = true;
  foam.systemInfo = 9;
  g.systems.push_back(foam);
  w.tagParticles(g);
  w.chunkDescription("hi");
  w.chunkRaw(5555, {0xAB, 0xAB, 0xAB});
  EXPECT_EQ(w.bytes(), handFileV3().b);
}

TEST_F(ImportKelTest, HandWrittenVersion4File) {
  ASSERT_EQ(read(file("v4.kel", handFileV4().b)), 0);
  EXPECT_EQ(frame.version, 4);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(frame.transform[i], float(i + 1));
  // Tag 12 with n = 100 fills the first 100 bytes of the record.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(frame.simRecord.bytes[i], uint8_t(i + 1)) << i;
  // The record's remaining bytes must be zero, not left undefined, when the file supplies fewer
  // than the record holds.
  for (size_t i = 100; i < SimRecord::Size; ++i) EXPECT_EQ(frame.simRecord.bytes[i], 0) << i;
  ASSERT_EQ(frame.particleSystems.count, 1);
  EXPECT_EQ(std::string(frame.particleSystems[0].name.text()), "splash");
  EXPECT_EQ(frame.particleSystems[0].count, 5);
  // The mask 0x401 has bits 0 and 10 set. It comes from the descriptor alone, as this file holds
  // no particle group and so no channel data.
  EXPECT_EQ(frame.particleSystems[0].channelMask, 0x401);
  EXPECT_EQ(frame.particleSystems[0].systemInfo, 3);
  const float box[6] = {-1, -2, -3, 4, 5, 6};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(frame.particleBounds[k], box[k]) << k;
  EXPECT_EQ(frame.channelChunkValues[5], 1234567890123LL);
  // A channel that chunk 1004 does not list reads as -1.
  EXPECT_EQ(frame.channelChunkValues[4], -1);
  EXPECT_EQ(frame.chunk1005Data[0], 200);
  EXPECT_EQ(frame.chunk1005Data[23], 223);
  EXPECT_EQ(frame.flags, FrameFlagComplete);

  host::KelWriter w(4);
  float t[12];
  for (int i = 0; i < 12; ++i) t[i] = float(i + 1);
  w.tagTransform(t);
  std::vector<uint8_t> rec(100);
  for (int i = 0; i < 100; ++i) rec[size_t(i)] = uint8_t(i + 1);
  w.tagSimRecord(rec);
  // The hand file ends its header with 99, so the writer's end tag has to be replaced for the
  // bytes to agree.
  w.setEndTag(99);
  const float bounds[6] = {-1, -2, -3, 4, 5, 6};
  w.chunkDescriptors({{"splash", 5, 0x401, 3}}, bounds);
  w.chunkRaw(7777, std::vector<uint8_t>(5, 0xCD));
  w.chunkValues({{5, 1234567890123LL}});
  uint8_t d[24];
  for (int i = 0; i < 24; ++i) d[i] = uint8_t(200 + i);
  w.chunk1005(d);
  EXPECT_EQ(w.bytes(), handFileV4().b);
}

// ---- round trips through the host writer ----

struct RoundTrip {
  int version;
  bool compressed;
};

// Takes the file helpers and the release checks of ImportKelTest and adds the version and group
// form as the parameter.
class ImportKelRoundTrip : public ImportKelTest, public ::testing::WithParamInterface<RoundTrip> {};

// Writes a file with many header records, a codec grid, two particle systems and several chunks,
// reads it back and compares field by field. The grid and particle codecs run lossless here, which
// is why floats are compared for equality.
TEST_P(ImportKelRoundTrip, EveryHeaderRecordGridAndParticleGroup) {
  const int v = GetParam().version;
  const bool compressed = GetParam().compressed;
  const int32_t cells[3] = {5, 4, 3};
  const int64_t n = 60;
  std::vector<float> temperature(n), smoke(n);
  for (int64_t i = 0; i < n; ++i) {
    temperature[size_t(i)] = 300.0f + float(i) * 0.5f;
    smoke[size_t(i)] = float(i % 7) * 0.125f;
  }
  // The grid codec depends on the file version. Encoding with another version's options would give
  // records the reader decodes with the wrong settings.
  host::EncodeOptions grid = host::codecOptionsForVersion(v, cells[0], cells[1]);
  grid.lossless = true;
  host::PackedGridWriter packed;
  packed.addCodecChannel(1, temperature.data(), n, grid);
  packed.addCodecChannel(2, smoke.data(), n, grid);

  host::KelWriter w(v);
  std::vector<uint8_t> rec(400);
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(i * 7 + 1);
  w.tagSimRecord(rec);  // first, so that tags 8 to 11 write over their members
  w.tagChannelMask(0x6);
  float t[12], t3[3][12];
  for (int i = 0; i < 12; ++i) {
    t[i] = float(i) - 2.5f;
    for (int k = 0; k < 3; ++k) t3[k][i] = float(k * 100 + i);
  }
  w.tagTransform(t);
  w.tagGrid(cells, packed.words());
  w.tagFrameNumber(42);
  w.tagTimeScale(0.05f);
  w.tagExtraTransform(t);
  w.tagTimes(2.5, 3.5);
  // Written after tagTimes on purpose of the check below: the time becomes 1.5 in place of 2.5,
  // while the second value of tagTimes, 3.5, stays. Swapping the two calls would change the
  // expected time.
  w.tagTime(1.5f);
  w.tagOrder(7, 0.25f);
  const uint8_t tail[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  w.tagTransforms(t3, tail);

  host::KelGroup g;
  g.compressed = compressed;
  g.codec.lossless = true;
  // Smaller than the 40 particles of the liquid, so its channels need more than one block when the
  // group is compressed.
  g.codec.blockValues = 32;
  host::KelGroupSystem liquid;
  liquid.name = "liquid";
  liquid.count = 40;
  for (int id : {0, 1, 3, 12}) liquid.channels[id] = channelWords(id, 40, float(id) + 0.5f);
  std::vector<int64_t> liquidIds;
  // IDs above 32 bits, so both words of each one count. They rise by 3, which puts 5000000009 at
  // index 3, the lookup made further down.
  for (int i = 0; i < 40; ++i) liquidIds.push_back(int64_t(5000000000LL) + i * 3);
  // The liquid stores its IDs as an ordinary channel 10 in the pool, while the foam uses the
  // separate ID stream. Both have to end up as channel 10 in the frame.
  liquid.channels[10] = idWords(liquidIds);
  liquid.writeInfo = true;
  liquid.systemInfo = 77;
  liquid.writeExtra = true;
  for (int i = 0; i < 8; ++i) liquid.systemExtra[i] = uint8_t(i + 10);
  host::KelGroupSystem foam;
  foam.name = "foam";
  foam.count = 7;
  foam.channels[0] = channelWords(0, 7, -20.0f);
  foam.writeIds = true;
  foam.ids = {100, 90, 300, 5, 7, 1000, 2};  // not ascending
  g.systems = {liquid, foam};
  w.tagParticles(g);

  w.chunkDescription("round trip");
  w.chunkRanges({{1, {0.0f, 10.0f}}, {2, {-1.0f, 1.0f}}});
  w.chunkValues({{3, -99}});
  uint8_t d[24] = {9};
  w.chunk1005(d);
  w.chunkRaw(4242, {1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(read(file("rt.kel", w.bytes())), 0);

  EXPECT_EQ(frame.version, v);
  EXPECT_EQ(frame.channelMask, 0x6);
  EXPECT_EQ(frame.flags, FrameFlagComplete);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(frame.transform[i], t[i]);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 12; ++i) EXPECT_EQ(frame.extraTransforms[k][i], t3[k][i]);
  EXPECT_EQ(frame.frameNumber, 42);
  EXPECT_EQ(frame.timeScale, 0.05f);
  EXPECT_EQ(frame.auxValue, 0.25f);
  EXPECT_EQ(frame.simRecord.get<double>(SimRecord::TimeAt), 1.5);
  EXPECT_EQ(frame.simRecord.get<double>(SimRecord::SecondValueAt), 3.5);
  EXPECT_EQ(frame.simRecord.get<int32_t>(SimRecord::OrderAt), 7);
  EXPECT_EQ(std::memcmp(frame.simRecord.bytes + SimRecord::TailAt, tail, 8), 0);
  // Bytes 0 and 300 lie outside the members that the later tags write, so they still hold what tag
  // 12 stored.
  EXPECT_EQ(frame.simRecord.bytes[0], rec[0]);
  EXPECT_EQ(frame.simRecord.bytes[300], rec[300]);
  EXPECT_EQ(std::string(frame.description.text()), "round trip");
  EXPECT_EQ(frame.channelChunkValues[3], -99);
  EXPECT_EQ(frame.chunk1005Data[0], 9);

  // The grid decodes from the packed records with the codec of the version.
  EXPECT_EQ(frame.packedGridDataSzInts, int64_t(packed.words().size()));
  EXPECT_EQ(frametest::cellsOf(frame.getChannel(1)), temperature);
  EXPECT_EQ(frametest::cellsOf(frame.getChannel(2)), smoke);
  float range[2];
  // The temperatures run from 300 to 329.5, so a range of 0 to 10 can only come from the chunk.
  // Both channels were decoded just before, which must not replace it.
  ASSERT_TRUE(frame.getChannelRange(1, range));
  EXPECT_EQ(range[0], 0.0f);  // from chunk 1003
  EXPECT_EQ(range[1], 10.0f);

  ASSERT_EQ(frame.particleSystems.count, 2);
  SolvaneFramePartSys& l = frame.particleSystems[0];
  EXPECT_EQ(std::string(l.name.text()), "liquid");
  EXPECT_EQ(l.count, 40);
  EXPECT_EQ(l.systemInfo, 77);
  EXPECT_EQ(l.systemExtra[7], 17);
  for (int id : {0, 1, 3, 12, 10}) EXPECT_EQ(dataOf(l, id), liquid.channels[id]) << id;
  // The group carries no mask of its own for the system; the expected bits are those of the five
  // channels that were written, ID channel included.
  EXPECT_EQ(l.channelMask, (1 << 0) | (1 << 1) | (1 << 3) | (1 << 10) | (1 << 12));
  EXPECT_EQ(l.findById(5000000000LL + 9), 3);
  SolvaneFramePartSys& f = frame.particleSystems[1];
  EXPECT_EQ(std::string(f.name.text()), "foam");
  EXPECT_EQ(dataOf(f, 0), foam.channels[0]);
  EXPECT_EQ(dataOf(f, 10), idWords(foam.ids));
  EXPECT_EQ(f.channelMask, (1 << 0) | (1 << 10));
  // A negative delta built the order of the IDs.
  EXPECT_EQ(std::vector<int>(f.idOrder.items, f.idOrder.items + f.idOrder.count),
            (std::vector<int>{6, 3, 4, 1, 0, 2, 5}));
  // The result is the particle's index in file order, 2, and not its place in the sorted order,
  // which is 5.
  EXPECT_EQ(f.findById(300), 2);

  // Bounds over both systems' positions (no chunk 1000).
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  // Positions are interleaved x, y, z, so i % 3 is the axis. The foam starts at -20 and supplies
  // the minimum, the liquid reaches 0.5 + 39 * 1.5 = 59 in x and supplies the maximum; bounds
  // taken from one system alone would fail.
  for (const auto* words : {&liquid.channels[0], &foam.channels[0]})
    for (size_t i = 0; i < words->size(); ++i) {
      float x;
      std::memcpy(&x, &(*words)[i], 4);
      lo[i % 3] = std::min(lo[i % 3], x);
      hi[i % 3] = std::max(hi[i % 3], x);
    }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(frame.particleBounds[k], lo[k]);
    EXPECT_EQ(frame.particleBounds[3 + k], hi[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, ImportKelRoundTrip,
                         ::testing::Values(RoundTrip{1, false}, RoundTrip{2, true}, RoundTrip{3, false},
                                           RoundTrip{4, true}, RoundTrip{5, false}, RoundTrip{6, true},
                                           RoundTrip{1, true}, RoundTrip{6, false}, RoundTrip{7, true}),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) {
                           // Test names within a suite must be unique. Versions 1 and 6 run with
                           // both group forms, so the version alone would not do; the suffix is
                           // the tag the group is stored under.
                           return "v" + std::to_string(i.param.version) + (i.param.compressed ? "tag13" : "tag7");
                         });

// ---- chunk and header rules ----

TEST_F(ImportKelTest, Version2ListEndsAfterChunk1000) {
  // Both versions get the same three chunks. Version 2 stops after chunk 1000, so it returns 0
  // with an empty description and does not reach the bad size; version 3 goes on to it and returns
  // 4.
  for (int v : {2, 3}) {
    host::KelWriter w(v);
    const float b[6] = {0, 0, 0, 1, 1, 1};
    w.chunkDescriptors({{"a", 1, 1, 0}}, b);
    w.chunkDescription("after 1000");
    w.chunkRaw(31337, {}, -8);  // a negative size: refused where it is read
    if (v == 2) {
      ASSERT_EQ(read(file("v2.kel", w.bytes())), 0);
      EXPECT_EQ(frame.particleSystems.count, 1);
      EXPECT_EQ(std::string(frame.description.text()), "");
    } else {
      EXPECT_EQ(read(file("v3.kel", w.bytes())), 4);
    }
  }
}

// In version 6 the word count of tag 3 stands in a chunk behind the header. The reader needs the
// chunk list before it can step over the grid words, and trusting the 999 would run past the end
// of the file.
TEST_F(ImportKelTest, Version6TakesTheGridSizeFromChunk1006) {
  host::KelWriter w(6);
  const int32_t cells[3] = {1, 1, 1};
  w.tagGrid(cells, {5, 6, 7, 8}, 999);  // the int32 of tag 3 is ignored
  ASSERT_EQ(read(file("v6.kel", w.bytes())), 0);
  ASSERT_EQ(frame.packedGridDataSzInts, 4);
  EXPECT_EQ(frame.packedGridData[3], 8);

  // With a size of 3 the reader takes 5, 6 and 7 and goes on at the fourth word, the 0, as the
  // next tag.
  host::KelWriter five(5);
  five.tagGrid(cells, {5, 6, 7, 0}, 3);  // up to version 5 it is the size; the 0 ends the header
  ASSERT_EQ(read(file("v5.kel", five.bytes())), 0);
  EXPECT_EQ(frame.packedGridDataSzInts, 3);
}

TEST_F(ImportKelTest, RepeatedTag3ReplacesTheGridData) {
  host::KelWriter w(5);
  const int32_t a[3] = {1, 1, 1}, b[3] = {2, 2, 1};
  w.tagGrid(a, {1, 2, 3});
  w.tagGrid(b, {4, 5});
  ASSERT_EQ(read(file("twice.kel", w.bytes())), 0);  // the sanitizer run finds a leaked first block
  ASSERT_EQ(frame.packedGridDataSzInts, 2);
  EXPECT_EQ(frame.packedGridData[0], 4);
  EXPECT_EQ(frame.resolution[0], 2);
}

TEST_F(ImportKelTest, Tag12KeepsAtMost392Bytes) {
  host::KelWriter w(4);
  std::vector<uint8_t> rec(400);
  // The values run from 1 to 251 and are not 0, so a byte the reader left unset would differ from
  // its source.
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(i % 251 + 1);
  w.tagSimRecord(rec);
  // The record holds 392 of the 400 bytes. Unless the other 8 are also consumed, the reader would
  // take them for a tag and miss this frame number.
  w.tagFrameNumber(8);  // read after the 8 dropped bytes
  ASSERT_EQ(read(file("t12.kel", w.bytes())), 0);
  EXPECT_EQ(std::memcmp(frame.simRecord.bytes, rec.data(), SimRecord::Size), 0);
  EXPECT_EQ(frame.frameNumber, 8);
}

// The mapping string pairs a render channel with a file channel name. Channel 2's range of 20 to
// 21 must reach both render channels that show it, 1 and 4, so the reader cannot stop at the first
// match.
TEST_F(ImportKelTest, ChunkRangesGoToEveryRenderChannelShowingTheFileChannel) {
  host::KelWriter w(4);
  w.chunkRanges({{0, {-5.f, 5.f}}, {1, {10.f, 11.f}}, {2, {20.f, 21.f}}, {3, {30.f, 31.f}}, {26, {1.f, 2.f}}});
  // Render 1 and 4 show file channel 2, render 2 shows file channel 1.
  ASSERT_EQ(read(file("ranges.kel", w.bytes()), false, "1,Smoke_sol;2,Temperature_sol;4,Smoke_sol;3,Fuel_sol;"), 0);
  EXPECT_EQ(frame.channelMap[1], 2);
  EXPECT_EQ(frame.channels[1].min, 20.f);
  EXPECT_EQ(frame.channels[4].max, 21.f);
  EXPECT_EQ(frame.channels[2].min, 10.f);
  EXPECT_EQ(frame.channels[3].min, 30.f);  // Speed keeps its own id
  EXPECT_EQ(frame.channels[0].min, FLT_MAX);  // index 0 is the unmapped entry
  // An index that received no range keeps FLT_MAX as its minimum.
  EXPECT_EQ(frame.channels[10].min, FLT_MAX);

  // The identity map gives each index its own channel.
  SolvaneFrameData plain;
  // Reads into a fresh frame, so the ranges checked next cannot be left over from the mapped read.
  ASSERT_EQ(ImportKel((dir + "/ranges.kel").c_str(), &plain, 1, 0, nullptr), 0);
  EXPECT_EQ(plain.channels[1].min, 10.f);
  EXPECT_EQ(plain.channels[2].min, 20.f);
}

TEST_F(ImportKelTest, ChunkOfCompressedSystemsHoldsPackedChannels) {
  host::KelWriter w(6);
  std::vector<uint32_t> pos = channelWords(0, 33, 1.0f);
  std::vector<uint32_t> age = channelWords(3, 33, 2.0f);
  host::KelCompressedSystem s;
  s.name = "spray";
  s.count = 33;
  s.systemInfo = 4;
  s.systemExtra[0] = 0x5A;
  // An entry is the channel id, the packing method and the packed bytes. The method given here has
  // to match the one used for packing, as the reader unpacks by it.
  s.channels.push_back({0, 4, host::packParticleChannel(4, pos.data(), 33, 3)});
  s.channels.push_back({3, 1, host::packParticleChannel(1, age.data(), 33, 1)});
  s.channels.push_back({5, 0, {}});  // no bytes: the channel stays absent
  w.chunkCompressedSystems({s});
  ASSERT_EQ(read(file("c1002.kel", w.bytes())), 0);
  ASSERT_EQ(frame.particleSystems.count, 1);
  SolvaneFramePartSys& p = frame.particleSystems[0];
  EXPECT_EQ(std::string(p.name.text()), "spray");
  EXPECT_EQ(p.systemInfo, 4);
  EXPECT_EQ(p.systemExtra[0], 0x5A);
  EXPECT_EQ(p.channelMask, (1 << 0) | (1 << 3));
  // The packing method stays with the channel, and the data fetched next still comes back as the
  // plain words.
  EXPECT_EQ(p.channels[0].method, 4);
  EXPECT_EQ(dataOf(p, 0), pos);
  EXPECT_EQ(dataOf(p, 3), age);

  // Header-only skips the chunk.
  SolvaneFrameData header;
  ASSERT_EQ(ImportKel((dir + "/c1002.kel").c_str(), &header, 1, 1, nullptr), 0);
  EXPECT_EQ(header.particleSystems.count, 0);
}

// A file with descriptors, packed systems, a grid and a raw group with IDs.
std::vector<uint8_t> headerOnlyFile(bool withDescriptors) {
  host::KelWriter w(6);
  const int32_t cells[3] = {2, 2, 2};
  w.tagGrid(cells, {1, 2, 3, 4, 5});
  host::KelGroup g;
  host::KelGroupSystem s;
  s.name = "drops";
  s.count = 3;
  s.channels[0] = channelWords(0, 3, 1.0f);
  s.writeIds = true;
  s.ids = {1, 2, 3};
  g.systems.push_back(s);
  w.tagParticles(g);
  if (withDescriptors) {
    const float b[6] = {-9, -9, -9, 9, 9, 9};
    // Two systems are described but the group holds one. A reader that kept the count of the
    // descriptors would report 2, so the difference shows that the group resizes the list.
    w.chunkDescriptors({{"drops", 3, 1, 0}, {"other", 4, 0, 0}}, b);
    host::KelCompressedSystem c;
    c.name = "packed";
    c.count = 1;
    c.channels.push_back({0, 0, std::vector<uint8_t>(12, 1)});
    w.chunkCompressedSystems({c});
  }
  return w.bytes();
}

// Covers two cases of a header-only read. With descriptors the group's particle data is skipped;
// without them it is loaded, because the bounds have no other source.
TEST_F(ImportKelTest, HeaderOnlyReadsNoGridIdsOrKnownParticleData) {
  ASSERT_EQ(read(file("ho.kel", headerOnlyFile(true)), true), 0);
  EXPECT_EQ(frame.flags, FrameFlagHeaderOnly | FrameFlagComplete);
  // The file holds five grid words. A header-only read reports one and still leaves packedGridData
  // set, so code that tests the pointer sees a grid.
  ASSERT_EQ(frame.packedGridDataSzInts, 1);
  ASSERT_TRUE(frame.packedGridData);
  EXPECT_EQ(frame.resolution[2], 2);
  // Chunk 1002 skipped; the group resized the descriptors' systems and named the first.
  ASSERT_EQ(frame.particleSystems.count, 1);
  SolvaneFramePartSys& s = frame.particleSystems[0];
  EXPECT_EQ(std::string(s.name.text()), "drops");
  EXPECT_EQ(s.count, 3);
  EXPECT_FALSE(s.hasChannel(0));  // the pool was skipped: descriptors were known
  EXPECT_FALSE(s.hasChannel(10));
  EXPECT_EQ(s.channelMask, 1);    // from the descriptor, nothing loaded
  EXPECT_EQ(frame.particleBounds[0], -9.f);

  // Without descriptors the group's channels load, the bounds are computed, IDs are skipped.
  ASSERT_EQ(read(file("ho2.kel", headerOnlyFile(false)), true), 0);
  ASSERT_EQ(frame.particleSystems.count, 1);
  SolvaneFramePartSys& t = frame.particleSystems[0];
  EXPECT_TRUE(t.hasChannel(0));
  EXPECT_FALSE(t.hasChannel(10));
  EXPECT_EQ(t.channelMask, 1);
  // The x of the first position. The -9 which the previous read put into this same frame must be
  // gone.
  EXPECT_EQ(frame.particleBounds[0], 1.0f);
  EXPECT_EQ(frame.packedGridDataSzInts, 1);
}

// Two of the four "wild" particles are bad: the one with an infinite x and the one at 50000. They
// are counted and left out, so the box spans (1, 1, 1), (2, 3, 4) and the "tame" particle at (-1,
// -2, -3).
TEST_F(ImportKelTest, BoundsOnlyWithoutDescriptorsAndBadParticlesLoggedOncePerSystem) {
  auto build = [](bool descriptors) {
    host::KelWriter w(5);
    host::KelGroup g;
    host::KelGroupSystem a, b;
    a.name = "wild";
    a.count = 4;
    const float inf = std::numeric_limits<float>::infinity();
    const float p[12] = {1, 1, 1, inf, 0, 0, 50000, 50000, 0, 2, 3, 4};
    for (float x : p) a.channels[0].push_back(bitsOf(x));
    b.name = "tame";
    b.count = 1;
    b.channels[0] = {bitsOf(-1), bitsOf(-2), bitsOf(-3)};
    g.systems = {a, b};
    w.tagParticles(g);
    if (descriptors) {
      // An all-zero box is taken as it stands. It does not count as missing, and no bounds are
      // computed in its place.
      const float box[6] = {0, 0, 0, 0, 0, 0};
      w.chunkDescriptors({{"wild", 4, 1, 0}, {"tame", 1, 1, 0}}, box);
    }
    return w.bytes();
  };
  {
    LogCapture log;
    ASSERT_EQ(read(file("bounds.kel", build(false))), 0);
    const float box[6] = {-1, -2, -3, 2, 3, 4};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(frame.particleBounds[k], box[k]) << k;
    EXPECT_EQ(log.count("#bad particles found in group wild, count:2\n"), 1);
    // Counting the shorter text as well shows that the system without bad particles logged
    // nothing.
    EXPECT_EQ(log.count("#bad particles"), 1);
  }
  {
    LogCapture log;
    ASSERT_EQ(read(file("bounds1000.kel", build(true))), 0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(frame.particleBounds[k], 0.0f) << k;
    EXPECT_EQ(log.count("#bad particles"), 0);
  }
}

// An empty order means that the file order is already sorted. The equal pair -7, -7 gives a delta
// of 0 and the negative first ID is not a descent, so neither may cause an order to be built.
TEST_F(ImportKelTest, AscendingIdsLeaveTheOrderEmpty) {
  host::KelWriter w(4);
  host::KelGroup g;
  host::KelGroupSystem s;
  s.name = "ids";
  s.count = 4;
  s.channels[0] = channelWords(0, 4, 0.0f);
  s.writeIds = true;
  s.idCoding = host::Coding::Raw;
  s.ids = {-7, -7, 3, (int64_t(1) << 40)};  // deltas after the first are not negative
  g.systems.push_back(s);
  w.tagParticles(g);
  ASSERT_EQ(read(file("asc.kel", w.bytes())), 0);
  SolvaneFramePartSys& p = frame.particleSystems[0];
  EXPECT_EQ(p.idOrder.count, 0);
  EXPECT_EQ(dataOf(p, 10), idWords(s.ids));
}

// ---- opening ----

int g_opens = 0;
// The opener hook is a plain function pointer and cannot carry state, so the number of failures,
// the error and the count of calls are globals. A case has to reset them before it reads.
int g_failures = 0;
int g_errno = EINVAL;
// Fails the first g_failures calls with g_errno and then opens the file for real, so one function
// plays both a passing fault and a lasting one.
FILE* failingOpener(const char* path, const char* mode) {
  ++g_opens;
  if (g_opens <= g_failures) {
    errno = g_errno;
    return nullptr;
  }
  return std::fopen(path, mode);
}
std::vector<unsigned> g_sleeps;
// Stands in for the real wait and records it; 29 waits of 200 ms would otherwise add 5.8 seconds
// to the test.
void recordSleep(unsigned ms) { g_sleeps.push_back(ms); }

TEST_F(ImportKelTest, OpenRetriesOnlyInvalidArgumentFailures) {
  const std::string path = file("open.kel", host::KelWriter(5).bytes());
  setKelFileOpener(failingOpener);
  setCacheFileSleep(recordSleep);
  struct Case {
    int failures, err;
    uint8_t noWait;
    int32_t code;
    int opens;
    size_t sleeps;
  } cases[] = {
      {2, EINVAL, 0, 0, 3, 2},     // retried every 200 ms
      {100, EINVAL, 0, 3, 30, 29}, // 30 attempts
      {1, ENOENT, 0, 3, 1, 0},     // other failures end at once
      {1, EINVAL, 1, 3, 1, 0},     // noWait: a single attempt
      {0, 0, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    g_opens = 0;
    g_failures = c.failures;
    g_errno = c.err;
    g_sleeps.clear();
    EXPECT_EQ(ImportKel(path.c_str(), &frame, c.noWait, 0, nullptr), c.code) << c.failures << " " << c.err;
    EXPECT_EQ(g_opens, c.opens);
    // One less than the attempts when all of them fail: there is no wait after the last one.
    EXPECT_EQ(g_sleeps.size(), c.sleeps);
    for (unsigned ms : g_sleeps) EXPECT_EQ(ms, 200u);
    EXPECT_FALSE(keltest::nameHeld(path.c_str()));
  }
  setKelFileOpener(nullptr);
  EXPECT_EQ(read(dir + "/missing.kel"), 3);
  EXPECT_EQ(ImportKel("", &frame, 1, 0, nullptr), 3);
  // Called directly because read() takes a std::string, which cannot be built from a null pointer.
  EXPECT_EQ(ImportKel(nullptr, &frame, 1, 0, nullptr), 3);
}

// ---- refusals ----

struct Refusal {
  const char* name;
  // A function instead of ready bytes, so the file is built when the test reaches the case and a
  // failure inside is reported under its name.
  std::function<std::vector<uint8_t>()> bytes;
  int32_t code;
  std::vector<std::string> log;  // lines the log must hold
};

// Takes the bytes by copy, overwrites four of them at a byte position and returns the result. The
// position is not checked, so at + 4 must lie within the file.
std::vector<uint8_t> setI32(std::vector<uint8_t> b, size_t at, int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
  return b;
}

// One system with positions only. The override changes entries of the offset table and leaves the
// pool alone, which gives a well-formed file whose table points to the wrong place.
host::KelGroup oneSystem(int count, std::map<int, int32_t> override = {}) {
  host::KelGroup g;
  host::KelGroupSystem s;
  s.name = "s";
  s.count = count;
  s.channels[0] = channelWords(0, count, 1.0f);
  s.offsetOverride = override;
  g.systems.push_back(s);
  return g;
}

// The optional layout returns the byte positions of fields, which the refusals use to patch a
// single count in place.
std::vector<uint8_t> groupFile(int version, const host::KelGroup& g, host::KelLayout* layout = nullptr) {
  host::KelWriter w(version);
  w.tagParticles(g);
  return w.bytes(layout);
}

// A header ending in an unknown tag, then the given tag and body, as a version-4 file.
std::vector<uint8_t> withTag(int32_t tag, const Bytes& body) {
  host::KelWriter w(4);
  w.tagRaw(tag, body.b);
  return w.bytes();
}

// Lists damaged files with their return code and log lines. Where it can, an entry starts from a
// good file of the host writer and changes one field, so the refusal can be put down to that
// field. A missing footer tag gives 13, a negative data offset 3 and the others 4.
std::vector<Refusal> refusals() {
  // As a count of 4-byte words this passes the int32 range once turned into bytes, so it also
  // tests that sizes are computed wide enough.
  const int32_t big = INT32_MAX;
  std::vector<Refusal> r;
  r.push_back({"no footer tag", [] {
                 auto b = host::KelWriter(5).bytes();
                 b.back() = 'X';
                 return b;
               }, 13, {kFooterMessage}});
  r.push_back({"negative int32 data offset", [] {
                 host::KelLayout l;
                 auto b = host::KelWriter(3).bytes(&l);
                 return setI32(b, l.footerAt, -5);
               }, 3, {}});
  r.push_back({"no header magic", [] {
                 auto b = host::KelWriter(4).bytes();
                 b[0] = 'X';
                 return b;
               }, 4, {"[ERROR] No kelo header!\n"}});
  // Three bytes cannot hold the 8-byte footer tag; stepping back from the end would land before
  // the start, so it is the seek that fails and not the read.
  r.push_back({"shorter than the footer", [] { return std::vector<uint8_t>{'K', 'E', 'L'}; }, 4,
               {"Failed while seeking to kelo2 magic!\n"}});
  r.push_back({"negative grid size up to version 5", [] {
                 host::KelWriter w(5);
                 const int32_t c[3] = {1, 1, 1};
                 w.tagGrid(c, {}, -2);
                 return w.bytes();
               }, 4, {"ImportKel bad packedGridDataSzInts!\n"}});
  r.push_back({"negative chunk 1006", [] {
                 host::KelWriter w(6);
                 const int32_t c[3] = {1, 1, 1};
                 w.tagGrid(c, {});
                 w.chunkGridSize(-1);
                 return w.bytes();
               }, 4, {"ImportKel bad packedGridDataSzInts!\n"}});
  r.push_back({"grid word count past the end", [=] {
                 host::KelWriter w(5);
                 const int32_t c[3] = {1, 1, 1};
                 w.tagGrid(c, {1}, big);
                 return w.bytes();
               }, 4, {"x41\n"}});
  r.push_back({"chunk 1006 past the end", [] {
                 host::KelWriter w(6);
                 const int32_t c[3] = {1, 1, 1};
                 w.tagGrid(c, {});
                 w.chunkGridSize(int64_t(1) << 40);
                 return w.bytes();
               }, 4, {"x41\n"}});
  // Two grids with a negative side and two whose sides are positive but huge. The product of three
  // INT32_MAX sides overflows 64 bits, while INT32_MAX * INT32_MAX * 2 just fits, so testing for
  // overflow alone would let the last one through.
  for (auto cells : std::vector<std::vector<int32_t>>{{-1, 1, 1}, {4, -3, 2}, {big, big, big}, {big, big, 2}}) {
    r.push_back({"bad resolution", [=] {
                   host::KelWriter w(5);
                   w.tagGrid(cells.data(), {});
                   return w.bytes();
                 }, 4, {kBroken}});
  }
  r.push_back({"unknown sub-record kind", [] {
                 host::KelLayout l;
                 auto b = groupFile(5, oneSystem(1), &l);
                 // The system's records end with kind 0 right before the end tag.
                 return setI32(b, l.dataOffset - 8, 4);
               }, 4, {"[ERROR] Unknown data chunk!\n"}});
  // Two particles need 6 words, which is the whole pool. Starting at word 1 the channel would end
  // at 7, one word too far.
  r.push_back({"raw channel past the pool", [] { return groupFile(5, oneSystem(2, {{0, 1}})); }, 4, {kBroken}});
  // The offset is -2 because -1 is valid and means that the channel is absent.
  r.push_back({"raw channel below the pool", [] { return groupFile(5, oneSystem(2, {{0, -2}})); }, 4, {kBroken}});
  r.push_back({"codec channel past the pool", [] {
                 host::KelGroup g = oneSystem(2, {{0, 1000}});
                 g.compressed = true;
                 return groupFile(5, g);
               }, 4, {kBroken}});
  // The table has 32 entries but channel ids end at 17. Entry 20 with offset 0 counts as present
  // and must be refused even though its offset lies in the pool.
  r.push_back({"channel id above 17", [] { return groupFile(5, oneSystem(1, {{20, 0}})); }, 4, {kBroken}});
  r.push_back({"negative particle count", [] {
                 host::KelLayout l;
                 auto b = groupFile(5, oneSystem(1), &l);
                 // The particle count is the word right in front of the offset table, hence the 4
                 // bytes back.
                 return setI32(b, l.offsetTableAt[0] - 4, -1);
               }, 4, {kBroken}});
  r.push_back({"pool count past the end", [] {
                 host::KelLayout l;
                 auto b = groupFile(5, oneSystem(1), &l);
                 // The pool count follows the tag word, so it is 4 bytes after the tag's position.
                 return setI32(b, l.tagAt[0] + 4, INT32_MAX);
               }, 4, {"x91\n"}});
  r.push_back({"codec pool count past the end", [] {
                 host::KelGroup g = oneSystem(1);
                 g.compressed = true;
                 host::KelLayout l;
                 auto b = groupFile(5, g, &l);
                 return setI32(b, l.tagAt[0] + 4, INT32_MAX);
               }, 4, {"13\n"}});
  r.push_back({"system count past the end", [] {
                 host::KelLayout l;
                 auto b = groupFile(5, oneSystem(1), &l);
                 return setI32(b, l.groupSystemsAt[0], 1 << 24);
               }, 4, {"11\n"}});
  r.push_back({"ID stream past the end", [] {
                 host::KelGroup g = oneSystem(2);
                 g.systems[0].writeIds = true;
                 g.systems[0].ids = {1, 2};
                 host::KelLayout l;
                 auto b = groupFile(5, g, &l);
                 return setI32(b, l.idStreamAt[0], INT32_MAX);
               }, 4, {"x161\n"}});
  r.push_back({"ID stream too short for the count", [] {
                 host::KelGroup g;
                 host::KelGroupSystem s;
                 s.name = "ids";
                 s.count = 2;
                 s.writeIds = true;
                 s.ids = {1, 2};
                 g.systems.push_back(s);
                 host::KelLayout l;
                 auto b = groupFile(5, g, &l);
                 // 400 particles: the stream ends long before their IDs do.
                 return setI32(b, l.offsetTableAt[0] - 4, 400);
               }, 4, {kBroken}});
  // 400 IDs are simply too many for the stream. With 1 << 28 the raw size is 2^28 * 8 = 2^31
  // bytes, one more than an int32 can hold, so a size computed in 32 bits would wrap and could
  // pass the check.
  for (int32_t count : {400, 1 << 28}) {
    r.push_back({"ID count beyond what the stream holds", [=] {
                   host::KelGroup g;
                   host::KelGroupSystem s;
                   s.name = "ids";
                   s.count = 2;
                   s.writeIds = true;
                   s.idCoding = host::Coding::Raw;
                   s.ids = {5, 6};
                   g.systems.push_back(s);
                   host::KelLayout l;
                   auto b = groupFile(4, g, &l);
                   return setI32(b, l.offsetTableAt[0] - 4, count);
                 }, 4, {kBroken}});
  }
  r.push_back({"tag 12 count past the end", [=] { return withTag(12, Bytes().i32(big)); }, 4, {"x121\n"}});
  r.push_back({"tag 12 negative count", [] { return withTag(12, Bytes().i32(-1)); }, 4, {"x121\n"}});
  // Version 3 has an int32 chunk size and version 4 an int64 one, so the two go through different
  // reads and both are tried.
  for (int v : {3, 4}) {
    r.push_back({"unknown chunk with a negative size", [=] {
                   host::KelWriter w(v);
                   w.chunkRaw(4321, {}, -12);
                   return w.bytes();
                 }, 4, {kBroken}});
    r.push_back({"unknown chunk past the end", [=] {
                   host::KelWriter w(v);
                   // The last argument replaces the size that is written, while only two bytes
                   // follow it.
                   w.chunkRaw(4321, {1, 2}, 1 << 20);
                   return w.bytes();
                 }, 4, {kBroken}});
  }
  r.push_back({"descriptor count past the end", [] {
                 host::KelWriter w(4);
                 w.chunkRaw(1000, Bytes().i32(1 << 28).b);
                 return w.bytes();
               }, 4, {kBroken}});
  r.push_back({"packed system count past the end", [] {
                 host::KelWriter w(4);
                 w.chunkRaw(1002, Bytes().i32(1 << 28).b);
                 return w.bytes();
               }, 4, {kBroken}});
  r.push_back({"packed channel count past the end", [] {
                 host::KelWriter w(4);
                 w.chunkRaw(1002, Bytes().i32(1).str("p").i32(0).i32(1).i64(0).i32(1 << 28).b);
                 return w.bytes();
               }, 4, {kBroken}});
  r.push_back({"packed channel bytes past the end", [] {
                 host::KelWriter w(4);
                 w.chunkRaw(1002, Bytes().i32(1).str("p").i32(0).i32(1).i64(0).i32(1).i32(0).i32(1).i32(1 << 28).b);
                 return w.bytes();
               }, 4, {kBroken}});
  r.push_back({"packed channel id above 17", [] {
                 host::KelWriter w(4);
                 // The 4 data bytes are there and the counts agree, which leaves the id 18 as the
                 // reason for the refusal.
                 w.chunkRaw(1002, Bytes().i32(1).str("p").i32(0).i32(1).i64(0).i32(1).i32(18).i32(0).i32(4).i32(0).b);
                 return w.bytes();
               }, 4, {kBroken}});
  r.push_back({"range count past the end", [] {
                 host::KelWriter w(4);
                 w.chunkRaw(1003, Bytes().i32(1 << 28).b);
                 return w.bytes();
               }, 4, {kBroken}});
  r.push_back({"value count past the end", [] {
                 host::KelWriter w(4);
                 w.chunkRaw(1004, Bytes().i32(1 << 28).b);
                 return w.bytes();
               }, 4, {kBroken}});
  r.push_back({"description length past the end", [] {
                 host::KelWriter w(4);
                 w.chunkRaw(1001, Bytes().i32(1 << 28).b);
                 return w.bytes();
               }, 4, {kBroken}});
  return r;
}

TEST_F(ImportKelTest, EveryRefusalHasItsCodeAndReleasesTheFile) {
  // Counts are checked before anything is allocated for them: no large block is asked for.
  lumostub::failAllocationsFrom(size_t(1) << 24);
  int i = 0;
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const std::string path = file("bad" + std::to_string(i++) + ".kel", c.bytes());
    EXPECT_EQ(read(path), c.code);
    for (const std::string& line : c.log) EXPECT_GE(log.count(line), 1) << log.text();
    if (c.code == 4) {
      // Exactly once and with the path: a refusal deep inside a record must not report the broken
      // file again on its way out.
      EXPECT_EQ(log.count(kBroken + path + "\n"), 1) << log.text();
    }
    if (c.code == 3) {
      // Code 3 is also what a failed open returns, and it leaves the log empty.
      EXPECT_EQ(log.text(), "");
    }
    // Holds for refusals after the grid was read as well, such as a bad particle group or tag, so
    // a broken read has to free the grid and reset its size.
    EXPECT_EQ(frame.packedGridData, nullptr);
    EXPECT_EQ(frame.packedGridDataSzInts, 0);
  }
}

// Reads that fail at a position log the label of the record being read.
TEST_F(ImportKelTest, ShortReadsLogTheRecordsLabel) {
  host::KelWriter w(4);
  w.tagTimeScale(0.5f);                         // tag at 4, body at 8
  const int32_t cells[3] = {1, 1, 1};
  w.tagGrid(cells, {1, 2});                     // 12: cells at 16, count at 28, data at 32
  w.tagSimRecord(std::vector<uint8_t>(10, 1));  // 40: n at 44, bytes at 48
  w.tagTime(2.0f);                              // 58: body at 62
  w.tagOrder(1, 2.0f);                          // 66: at 70 and 74
  const std::vector<uint8_t> bytes = w.bytes();
  const std::string path = file("short.kel", bytes);
  struct Case {
    // The byte position at which the stream fails. 36 and 50 lie inside the grid words and the tag
    // 12 bytes, so a read that starts well and breaks off is covered too.
    int64_t at;
    const char* label;
  } cases[] = {{4, "0\n"}, {8, "7\n"}, {16, "3\n"}, {28, "Failed reading packedGridDataSzInts!\n"},
               {36, "x41\n"}, {44, "12\n"}, {50, "x121\n"}, {62, "20\n"}, {70, "21\n"}, {74, "22\n"},
               {int64_t(bytes.size()) - 8, "Failed reading kelo2 magic!\n"},
               {int64_t(bytes.size()) - 12, "Failed reading kelo2 version!\n"},
               {int64_t(bytes.size()) - 20, "Failed reading kelo2 data offset!\n"},
               {int64_t(bytes.size()) - 24, "Failed reading chunk id!\n"}};
  // The file itself is good; the opener returns a stream that fails as the fault plan says. The
  // tail positions count back from the end: 8 for the tag, 12 with the version, 20 with the int64
  // offset and 24 with the last chunk id.
  setKelFileOpener(keltest::faultyOpener);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    keltest::faultPlan().failAt = c.at;
    LogCapture log;
    EXPECT_EQ(read(path), 4);
    EXPECT_EQ(log.count(c.label), 1) << log.text();
    EXPECT_EQ(log.count(kBroken), 1);
  }
  // Turns the position fault off, so the next read fails only at its seek to the end.
  keltest::faultPlan().failAt = -1;
  keltest::faultPlan().failSeekEnd = true;
  LogCapture log;
  EXPECT_EQ(read(path), 4);
  EXPECT_EQ(log.count("Failed to seek to EOF!\n"), 1);
  // The plan is shared state and has to be cleared, or the next read with this opener would fail
  // as well.
  keltest::faultPlan() = keltest::FaultPlan();
  EXPECT_EQ(read(path), 0);  // the stream itself reads the file
  EXPECT_EQ(frame.timeScale, 0.5f);
}

TEST_F(ImportKelTest, OutOfMemoryForParticleDataIsABrokenRead) {
  host::KelGroup g = oneSystem(64);
  g.compressed = true;
  const std::string path = file("oom.kel", groupFile(6, g));
  for (int nth = 1; nth < 12; ++nth) {
    lumostub::failNthAllocation(nth);
    const int32_t rc = read(path);
    // Switched off before anything else runs, so a failure that was not used up cannot hit the
    // checks or the next round.
    lumostub::failNthAllocation(0);
    // Both results are allowed, because a later nth can lie beyond the last allocation of the
    // read, which then succeeds. The release of the file is checked by read() either way.
    EXPECT_TRUE(rc == 4 || rc == 0) << nth;
  }
  EXPECT_EQ(read(path), 0);
}

// Raw channels lie anywhere in the pool: out of order, overlapping, with unused words between
// them, and shared by two systems. Each channel holds its words of the pool, and the records
// after the pool and after each offset table are read where they stand.
TEST_F(ImportKelTest, RawChannelsHoldTheirPoolWordsWhereverTheyLie) {
  const int32_t W = 40;
  std::vector<uint32_t> pool(W);
  // A different value for each word, so a channel copied from the wrong offset cannot match by
  // chance.
  for (int32_t i = 0; i < W; ++i) pool[size_t(i)] = bitsOf(float(i) * 0.75f - 3.0f);
  struct System {
    const char* name;
    int32_t count;
    std::vector<std::pair<int, int32_t>> offsets;
    int32_t info;
  };
  // In the first system channel 0 takes words 20 to 28, behind its ID channel at 11 to 16. In the
  // second, channel 4 starts at word 4, inside channel 0's words 2 to 7, and channel 17 at 38 ends
  // exactly with the pool of 40.
  const System systems[] = {
      {"late first", 3, {{0, 20}, {1, 2}, {3, 35}, {10, 11}}, 7},
      {"overlapping", 2, {{0, 2}, {4, 4}, {12, 20}, {17, 38}}, 8},
      {"empty", 0, {{0, 0}, {1, 0}}, 9},
  };
  Bytes h;
  h.text("KELO");
  h.i32(7).i32(W);
  for (uint32_t v : pool) h.i32(int32_t(v));
  h.i32(3);
  for (const System& sys : systems) {
    h.str(sys.name).i32(sys.count);
    std::vector<int32_t> o(32, -1);
    for (auto& e : sys.offsets) o[size_t(e.first)] = e.second;
    for (int32_t v : o) h.i32(v);
    h.i32(1).i32(sys.info).i32(0);
  }
  // Read correctly only if the reader stands right behind the last system's records, however it
  // moved within the pool before.
  h.i32(4).i32(23);  // a record after the group
  h.i32(0);
  const int64_t dataOffset = int64_t(h.size());
  h.i32(0).i32(9999999);
  h.i64(dataOffset).i32(4).text("KELO2SOL");
  ASSERT_EQ(read(file("pool.kel", h.b)), 0);
  EXPECT_EQ(frame.frameNumber, 23);
  ASSERT_EQ(frame.particleSystems.count, 3);
  for (int i = 0; i < 3; ++i) {
    SolvaneFramePartSys& got = frame.particleSystems.items[i];
    const System& sys = systems[i];
    EXPECT_STREQ(got.name.text(), sys.name);
    EXPECT_EQ(got.systemInfo, sys.info) << sys.name;
    for (auto& e : sys.offsets) {
      const size_t words = size_t(sys.count) * size_t(ParticleChannels::words(e.first));
      // A system without particles has valid offsets but no words, and its channels must then
      // count as absent.
      if (words == 0) {
        EXPECT_FALSE(got.hasChannel(e.first)) << sys.name << " channel " << e.first;
        continue;
      }
      const std::vector<uint32_t> want(pool.begin() + e.second, pool.begin() + e.second + long(words));
      EXPECT_EQ(dataOf(got, e.first), want) << sys.name << " channel " << e.first;
    }
  }
}

// Every allocation of a read (grid words, systems, channels, codecs, ID stream and order) may
// fail: the read is then broken (4), and nothing it allocated outlives the frame.
TEST_F(ImportKelTest, EveryFailedAllocationOfAReadIsABrokenReadWithoutLeaks) {
  const int32_t cells[3] = {4, 3, 2};
  std::vector<float> smoke(24);
  for (size_t i = 0; i < smoke.size(); ++i) smoke[i] = float(i) * 0.5f;
  for (bool compressed : {false, true}) {
    host::EncodeOptions o = host::codecOptionsForVersion(6, cells[0], cells[1]);
    host::PackedGridWriter packed;
    packed.addCodecChannel(2, smoke.data(), 24, o);
    host::KelWriter w(6);
    w.tagGrid(cells, packed.words());
    host::KelGroup g;
    g.compressed = compressed;
    g.codec.lossless = true;
    host::KelGroupSystem s;
    s.name = "s";
    s.count = 16;
    s.channels[0] = channelWords(0, 16, 1.0f);
    s.channels[3] = channelWords(3, 16, 2.0f);
    s.writeIds = true;
    // Steps of 7 modulo 16 visit each of 0 to 15 once: 0, 7, 14, 5 and so on. The drop from 14 to
    // 5 makes the reader build an order, which adds an allocation that can fail.
    for (int i = 0; i < 16; ++i) s.ids.push_back(int64_t((i * 7) % 16));  // not ascending: an order
    g.systems.push_back(s);
    w.tagParticles(g);
    const std::string path = file(compressed ? "oom13.kel" : "oom7.kel", w.bytes());
    {
      // A full read without faults shows first that the file is good. Anything set up once per
      // process is then already part of the live count taken in the loop.
      SolvaneFrameData warm;
      ASSERT_EQ(ImportKel(path.c_str(), &warm, 1, 0, nullptr), 0);
    }
    int broken = 0, readsInARow = 0;
    // Hides the fixture's read() within this loop, so the file is read through ImportKel directly.
    bool read = false;
    // Past the read's last allocation every read succeeds.
    for (int nth = 1; nth < 400 && readsInARow < 20; ++nth) {
      LogCapture log;
      // Taken before the frame exists and compared after it is deleted, so blocks the frame still
      // owns after a broken read are not counted as leaks but lost ones are.
      const int64_t live = lumostub::liveBlocks();
      SolvaneFrameData* f = new SolvaneFrameData;
      lumostub::failNthAllocation(nth);
      const int32_t rc = ImportKel(path.c_str(), f, 1, 0, nullptr);
      lumostub::failNthAllocation(0);
      if (rc == 0) {
        // Keeps the result of the latest successful read. Returning 0 is not enough: the ID
        // channel and the full order of 16 have to be there, so an allocation failure that was
        // swallowed would be noticed.
        read = f->particleSystems.count == 1 && f->particleSystems.items[0].hasChannel(10) &&
               f->particleSystems.items[0].idOrder.count == 16;
        ++readsInARow;
      } else {
        readsInARow = 0;
        EXPECT_EQ(rc, 4) << "allocation " << nth;
        EXPECT_EQ(f->packedGridData, nullptr);
        ++broken;
      }
      delete f;
      EXPECT_EQ(lumostub::liveBlocks(), live) << "allocation " << nth;
    }
    EXPECT_TRUE(read) << "compressed " << compressed;
    // Makes sure the faults really hit the read; without it the test would pass if the hook did
    // nothing.
    EXPECT_GE(broken, 5) << "compressed " << compressed;
  }
}

TEST(IOErrException, ShortReadsAndFailedSeeksLogTheirLabelAndThrow) {
  LogCapture log;
  const std::string path = keltest::writeBytes(soltest::makeTempDir("io") + "/f", {1, 2, 3});
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  uint8_t b[4];
  readOrThrow(b, 1, 3, f, "a\n");
  // fread returns 0 for a size of 0, which must not be taken for a short read: nothing was asked
  // for, so there is no throw and no log line.
  readOrThrow(b, 0, 9, f, "zero sized\n");
  EXPECT_THROW(readOrThrow(b, 1, 1, f, "b\n"), IOErrException);
  // A null label still throws but logs nothing, which is why the log at the end holds only two
  // lines.
  EXPECT_THROW(readOrThrow(b, 1, 1, f, nullptr), IOErrException);
  EXPECT_THROW(seekOrThrow(f, -10, SEEK_SET, "c\n"), IOErrException);
  // After the failed seek the stream can still be positioned, and a seek that works leaves no
  // trace in the log.
  seekOrThrow(f, 1, SEEK_SET, "d\n");
  std::fclose(f);
  EXPECT_EQ(log.text(), "b\nc\n");
}

}  // namespace
