// The frame: its shared layout and defaults, the stored-channel rules, lazy decoding from packed
// records (channel maps, the packed colour channel, Speed from velocity, codec choice, damaged
// records), ranges, sampling, voxel reads, axis swaps, reset and clear, and the frame lock.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "MemoryVolgate.h"
#include "SolvaneFrameDataFixtures.h"
#include "cache/LoaderBindings.h"
#include "cache/PackedGridRecord.h"
#include "cache/SGCompressor.h"

using frametest::cellsOf;
using frametest::LogCapture;
using frametest::lossless;
using frametest::ramp;
using frametest::setPacked;
using frametest::setResolution;

namespace {

// The newline is part of the text, so LogCapture::count matches whole lines ending here and not a
// longer message with the same beginning.
const char kInvalid[] = "[ERROR] Invalid cache file!\n";

// Compares exact bit patterns, which tells apart values that an ordinary float comparison treats
// as equal, such as 0 and -0. Copying the bytes avoids reading a float through a pointer of
// another type.
uint32_t bitsOf(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

// A 4 x 3 x 2 frame of version 6 with the given records.
class FrameTest : public ::testing::Test {
 protected:
  static constexpr int kCells = 24;
  // The count is taken after install, and TearDown compares it before uninstall, so storage held
  // by the installed grid library itself is on both sides of the comparison.
  void SetUp() override {
    memvolgate::install();
    blocks = lumostub::liveBlocks();
  }
  // The frame has to go before the blocks are counted, since it owns most of what a test
  // allocates. The hooks are reset here as well, because a failed ASSERT can leave a test before
  // it resets them, and later tests would then inherit failing allocations.
  void TearDown() override {
    delete frame;
    frame = nullptr;
    lumostub::resetAllocationHooks();
    EXPECT_EQ(lumostub::liveBlocks(), blocks) << "leaked storage";
    memvolgate::uninstall();
  }
  // The fixture owns one frame at a time and this overwrites the pointer without deleting the old
  // one. A test that calls it in a loop therefore deletes the frame and sets it to null between
  // calls. The words are copied, so the writer may be destroyed afterwards.
  SolvaneFrameData& make(const host::PackedGridWriter& w, int32_t mask, int32_t version = 6) {
    frame = new SolvaneFrameData;
    setResolution(*frame, 4, 3, 2);
    frame->version = version;
    frame->channelMask = mask;
    setPacked(*frame, w.words());
    return *frame;
  }
  SolvaneFrameData* frame = nullptr;
  int64_t blocks = 0;
};

// Works on a live object, because offsetof is not guaranteed for a class with virtual functions.
// An array member binds as the whole array, so its offset is that of its first element.
template <class T>
size_t offsetIn(const SolvaneFrameData& f, const T& member) {
  return size_t(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&f));
}

}  // namespace

TEST(SolvaneFrameDataLayout, FieldsInTheSharedOrderAndWidths) {
  SolvaneFrameData f;
  const size_t order[] = {
      offsetIn(f, f.flags), offsetIn(f, f.channelStreams), offsetIn(f, f.channelChunkValues),
      offsetIn(f, f.packedGridData), offsetIn(f, f.packedGridDataSzInts), offsetIn(f, f.channelMask),
      offsetIn(f, f.resolution), offsetIn(f, f.frameNumber), offsetIn(f, f.version),
      offsetIn(f, f.writeMode), offsetIn(f, f.simRecord), offsetIn(f, f.auxValue),
      offsetIn(f, f.transform), offsetIn(f, f.timeScale), offsetIn(f, f.extraTransforms),
      offsetIn(f, f.channels), offsetIn(f, f.codec1), offsetIn(f, f.codec3),
      offsetIn(f, f.particleBounds), offsetIn(f, f.frameLock), offsetIn(f, f.description),
      offsetIn(f, f.path), offsetIn(f, f.mappingText), offsetIn(f, f.fileTime),
      offsetIn(f, f.reservedScale), offsetIn(f, f.axesSwapped), offsetIn(f, f.refCount),
      offsetIn(f, f.bboxJob), offsetIn(f, f.chunk1005Data), offsetIn(f, f.particleSystems),
      offsetIn(f, f.channelMap), offsetIn(f, f.fileChannels)};
  EXPECT_EQ(order[0], sizeof(void*)) << "flags follow the interface's table pointer";
  // Strictly increasing offsets catch two fields that trade places, but not a field that changes
  // its width. The size checks below cover selected widths.
  for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) EXPECT_LT(order[i - 1], order[i]) << i;
  EXPECT_EQ(sizeof f.simRecord, 392u);
  EXPECT_EQ(sizeof f.frameLock, 12u);
  EXPECT_EQ(sizeof f.chunk1005Data, 24u);
  EXPECT_EQ(sizeof f.channelChunkValues, 32 * 8u);
  EXPECT_EQ(sizeof f.extraTransforms, 3 * 48u);
  EXPECT_EQ(sizeof f.channelMap, 26 * 4u);
  EXPECT_EQ(sizeof f.channels / sizeof f.channels[0], 32u);
  // There are 32 render channels but only 26 file channels and map entries, so a render index
  // above 25 must not be used to index either of the smaller arrays.
  EXPECT_EQ(sizeof f.fileChannels / sizeof f.fileChannels[0], 26u);
  EXPECT_EQ(FrameFlagMaskSign, 1);
  EXPECT_EQ(FrameFlagDownsampled, 2);
  EXPECT_EQ(FrameFlagHeaderOnly, 4);
  EXPECT_EQ(FrameFlagPrivate, 8);
  // The five flags are separate bits that together make 0x1F, the value ResetAndClearData uses to
  // set them all.
  EXPECT_EQ(FrameFlagComplete, 16);
}

TEST(SolvaneFrameDataLayout, DefaultsAfterConstruction) {
  SolvaneFrameData f;
  EXPECT_EQ(f.flags, 0);
  for (auto& s : f.channelStreams) EXPECT_EQ(s.count, 0);
  for (int64_t v : f.channelChunkValues) EXPECT_EQ(v, -1);
  EXPECT_EQ(f.packedGridData, nullptr);
  EXPECT_EQ(f.packedGridDataSzInts, 0);
  EXPECT_EQ(f.channelMask, 0);
  EXPECT_EQ(f.resolution[0] | f.resolution[1] | f.resolution[2], 0);
  EXPECT_EQ(uint32_t(f.frameNumber), 0x80000000u);
  // CodecByVersion shows that this default selects SGCompressor<3>, so a frame whose version was
  // never assigned does not take the flat codec although the number is large.
  EXPECT_EQ(f.version, 0x7FFFFFFF);
  EXPECT_EQ(f.writeMode, 0);
  for (uint8_t b : f.simRecord.bytes) EXPECT_EQ(b, 0);
  EXPECT_EQ(f.auxValue, 0.0f);
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(f.transform, identity, 48), 0);
  EXPECT_EQ(f.timeScale, 0.0f);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f.extraTransforms[0][i] + f.extraTransforms[1][i], 0.0f);
  EXPECT_EQ(std::memcmp(f.extraTransforms[2], identity, 48), 0);
  for (auto& h : f.channels) {
    EXPECT_EQ(h.holder, nullptr);
    // A minimum above the maximum means that no range is known yet. The first value compared
    // against such a pair replaces both ends.
    EXPECT_EQ(h.min, FLT_MAX);
    EXPECT_EQ(h.max, -FLT_MAX);
  }
  EXPECT_EQ(f.codec1, nullptr);
  EXPECT_EQ(f.codec3, nullptr);
  for (int i = 0; i < 3; ++i) {
    // The two patterns differ only in the sign bit. The first three bounds start hugely positive
    // and the last three equally negative, which makes an inverted box that the first point
    // included would replace.
    EXPECT_EQ(bitsOf(f.particleBounds[i]), 0x60AD78ECu);
    EXPECT_EQ(bitsOf(f.particleBounds[3 + i]), 0xE0AD78ECu);
  }
  EXPECT_EQ(f.frameLock.flag.load() | f.frameLock.owner.load() | f.frameLock.depth, 0);
  EXPECT_EQ(f.description.length() + f.path.length() + f.mappingText.length(), 0);
  EXPECT_EQ(f.fileTime, 0u);
  EXPECT_EQ(f.reservedScale, 1.0f);
  EXPECT_EQ(f.axesSwapped, 0);
  EXPECT_EQ(f.refCount, 0);
  EXPECT_EQ(f.bboxJob, nullptr);
  for (uint8_t b : f.chunk1005Data) EXPECT_EQ(b, 0);
  EXPECT_EQ(f.particleSystems.count, 0);
  EXPECT_EQ(f.particleSystems.growDiv, 4);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(f.channelMap[i], i);
  for (auto& h : f.fileChannels) EXPECT_EQ(h.holder, nullptr);
}

// The two answers differ for Speed: it counts as available when all three velocity bits are set,
// but as stored only when its own bit 3 is set. The colour components count as stored through bit
// 18, since they are unpacked from that record.
TEST(SolvaneFrameDataRules, HasChannelFromTheMaskAlone) {
  struct Case {
    uint32_t mask;
    int channel;
    bool has, stored;
  };
  const uint32_t velocity = (1u << 4) | (1u << 5) | (1u << 6);
  const Case cases[] = {
      {1u << 1, 1, true, true},       {1u << 1, 2, false, false},
      {1u << 18, 18, false, false},   // the packed colour is never a channel itself
      {1u << 18, 7, true, true},      {1u << 18, 8, true, true},
      {1u << 18, 9, true, true},      {1u << 18, 10, false, false},
      {velocity, 3, true, false},     // Speed can be made from velocity
      {(1u << 4) | (1u << 5), 3, false, false},
      {(1u << 4) | (1u << 6), 3, false, false},
      {1u << 3, 3, true, true},       {0x80000000u, 31, false, false},  // bit 31 never counts
      {0xFFFFFFFFu, 30, true, true},  {0xFFFFFFFFu, -1, false, false},
      {0xFFFFFFFFu, 32, false, false}, {0xFFFFFFFFu, 0, true, true},
  };
  for (const Case& c : cases) {
    // A new frame for each case keeps results from carrying over. It has no packed data at all, so
    // the answers can come only from the mask.
    SolvaneFrameData f;
    f.channelMask = int32_t(c.mask);
    EXPECT_EQ(f.hasChannel(c.channel), c.has) << std::hex << c.mask << " " << std::dec << c.channel;
    EXPECT_EQ(f.hasStoredChannel(c.channel), c.stored) << std::hex << c.mask << " " << std::dec << c.channel;
    // The cases include channels -1, 30, 31 and 32, while fileChannels has 26 entries, so indices
    // outside it are replaced by 0 to keep this check within the array.
    EXPECT_EQ(f.fileChannels[c.channel < 0 || c.channel > 25 ? 0 : c.channel].holder, nullptr)
        << "nothing decoded";
  }
}

TEST_F(FrameTest, IdentityMapDecodesOnFirstUseAndSharesTheHolder) {
  host::PackedGridWriter w;
  const auto t = ramp(kCells, 1), s = ramp(kCells, 2);
  w.addCodecChannel(1, t.data(), kCells, lossless());
  w.addCodecChannel(2, s.data(), kCells, lossless());
  SolvaneFrameData& f = make(w, (1 << 1) | (1 << 2));

  FloatGridHandle& h = f.getChannel(1);
  // The reference is the frame's own slot and not a temporary, so it stays usable for as long as
  // the frame lives and the slot is not released.
  EXPECT_EQ(&h, &f.channels[1]);
  ASSERT_TRUE(h.isPresent());
  EXPECT_EQ(cellsOf(h), t);
  EXPECT_EQ(h.holder, f.fileChannels[1].holder);
  // One reference belongs to the file channel and one to the render channel, which share the
  // decoded values instead of copying them.
  EXPECT_EQ(h.holder->refCount, 2);
  EXPECT_FALSE(f.fileChannels[2].isPresent()) << "only the requested channel decodes";
  EXPECT_NE(f.codec1, nullptr);
  EXPECT_EQ(f.codec3, nullptr);

  FloatGridHolder* first = h.holder;
  EXPECT_EQ(f.getChannel(1).holder, first);
  EXPECT_EQ(first->refCount, 2) << "a second request takes no further reference";
  const float* data = f.getChannelData(2);
  ASSERT_TRUE(f.channels[2].isPresent());
  EXPECT_EQ(data, f.channels[2].holder->values.items);
  EXPECT_EQ(cellsOf(f.channels[2]), s);
  EXPECT_EQ(f.getChannelData(32), nullptr);
  EXPECT_EQ(f.getChannelData(-1), nullptr);
  EXPECT_EQ(f.getChannelData(10), nullptr) << "not stored";
  EXPECT_FALSE(f.getChannel(10).isPresent());
  EXPECT_FALSE(f.getChannel(0).isPresent()) << "channel 0 has no file channel";

  // A volume shader's reference keeps the grid after the frame is gone.
  FloatGridHandle bound;
  // The copy takes its own reference, so the count goes from 2 to 3. Deleting the frame gives up
  // its two, and the last one goes when bound leaves scope, before TearDown looks for leaks.
  bound = f.channels[1];
  EXPECT_EQ(first->refCount, 3);
  delete frame;
  frame = nullptr;
  EXPECT_EQ(first->refCount, 1);
  EXPECT_EQ(cellsOf(bound), t);
}

TEST_F(FrameTest, ChannelMapShowsAnotherFileChannel) {
  host::PackedGridWriter w;
  const auto t = ramp(kCells, 1), s = ramp(kCells, 2);
  w.addCodecChannel(1, t.data(), kCells, lossless());
  w.addCodecChannel(2, s.data(), kCells, lossless());
  SolvaneFrameData& f = make(w, (1 << 1) | (1 << 2));
  // The map is changed before any request, so no render slot has been filled through the identity
  // map yet. Render channels 1, 2 and 10 all lead to file channel 2 from here on.
  f.channelMap[1] = 2;
  f.channelMap[10] = 2;

  EXPECT_EQ(cellsOf(f.getChannel(1)), s);
  EXPECT_FALSE(f.fileChannels[1].isPresent());
  FloatGridHolder* holder = f.fileChannels[2].holder;
  EXPECT_EQ(f.channels[1].holder, holder);
  EXPECT_EQ(holder->refCount, 2);
  EXPECT_EQ(f.getChannel(2).holder, holder);
  EXPECT_EQ(f.getChannel(10).holder, holder);
  // The file handle and the three render handles of channels 1, 2 and 10 each hold one reference,
  // although the record was decoded once.
  EXPECT_EQ(holder->refCount, 4);
  // Dropping all four references frees the grid, so the local holder pointer must not be followed
  // after this call.
  f.releaseChannels();
  EXPECT_EQ(f.fileChannels[2].holder, nullptr);
}

TEST_F(FrameTest, PackedColourExpandsIntoItsThreeComponents) {
  std::vector<uint32_t> words(kCells);
  // The top byte 0xAB belongs to no component and must not show up in one. The three formulas stay
  // within a byte for 24 cells: the largest red is 23 * 11 = 253, green runs from 255 down to 232,
  // and blue reaches 162.
  for (int i = 0; i < kCells; ++i)
    words[size_t(i)] = 0xAB000000u | host::packRGB(uint8_t(i * 11), uint8_t(255 - i), uint8_t(i * 7 + 1));
  host::PackedGridWriter w;
  w.addColorChannel(words.data(), kCells);
  SolvaneFrameData& f = make(w, 1 << 18);
  f.channelMap[10] = 8;  // the fuel slot shows green

  FloatGridHandle& red = f.getChannel(7);
  ASSERT_TRUE(red.isPresent());
  EXPECT_TRUE(f.channels[8].isPresent()) << "the same call fills the other components";
  EXPECT_TRUE(f.channels[9].isPresent());
  EXPECT_TRUE(f.channels[10].isPresent());
  EXPECT_EQ(f.channels[10].holder, f.channels[8].holder);
  EXPECT_FALSE(f.fileChannels[18].isPresent()) << "the packed words are dropped";
  EXPECT_EQ(f.fileChannels[18].holder, nullptr);
  EXPECT_FALSE(f.channels[18].isPresent());
  for (int c = 7; c <= 9; ++c) EXPECT_EQ(f.channels[c].holder, f.fileChannels[c].holder);
  // Green is held by its file handle, by render channel 8 and by render channel 10, which is
  // mapped to it.
  EXPECT_EQ(f.channels[8].holder->refCount, 3);
  for (int i = 0; i < kCells; ++i) {
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The bit comparison pins the
    // multiplication by this very constant, since dividing by 255 could round the last bit
    // differently.
    const uint32_t wd = words[size_t(i)];
    EXPECT_EQ(bitsOf(f.channels[7].holder->values.items[i]), bitsOf(float((wd >> 16) & 0xFF) * 0.003921569f)) << i;
    EXPECT_EQ(bitsOf(f.channels[8].holder->values.items[i]), bitsOf(float((wd >> 8) & 0xFF) * 0.003921569f)) << i;
    EXPECT_EQ(bitsOf(f.channels[9].holder->values.items[i]), bitsOf(float(wd & 0xFF) * 0.003921569f)) << i;
  }
  // The packed words are gone by now, so this request has to be answered from the component grid
  // that the first call left behind.
  EXPECT_EQ(f.getChannel(8).holder, f.fileChannels[8].holder);
}

TEST_F(FrameTest, SpeedIsTheLengthOfTheVelocity) {
  std::vector<float> v[3];
  host::PackedGridWriter w;
  for (int a = 0; a < 3; ++a) {
    v[a] = ramp(kCells, 4 + a);
    w.addCodecChannel(4 + a, v[a].data(), kCells, lossless());
  }
  SolvaneFrameData& f = make(w, (1 << 4) | (1 << 5) | (1 << 6));
  // Bit 3 is not in the mask and the writer holds no record for channel 3, so everything below
  // comes from the three velocity records.
  ASSERT_TRUE(f.hasChannel(3));
  FloatGridHandle& speed = f.getChannel(3);
  ASSERT_TRUE(speed.isPresent());
  for (int i = 0; i < kCells; ++i) {
    const float x = v[0][size_t(i)], y = v[1][size_t(i)], z = v[2][size_t(i)];
    // The comparison allows a few units in the last place, so the squares may be summed or fused
    // differently from the expression here.
    EXPECT_FLOAT_EQ(speed.holder->values.items[i], std::sqrt(x * x + y * y + z * z)) << i;
  }
  EXPECT_EQ(speed.holder, f.fileChannels[3].holder);
  EXPECT_EQ(speed.holder->refCount, 2);
  // Making Speed asks for the velocity channels on the way, and they stay decoded in the frame
  // instead of being dropped after use.
  EXPECT_TRUE(f.channels[4].isPresent() && f.channels[5].isPresent() && f.channels[6].isPresent());
}

TEST_F(FrameTest, SpeedFromSparseVelocityOfALoaderLibrary) {
  frame = new SolvaneFrameData;
  SolvaneFrameData& f = *frame;
  setResolution(f, 4, 3, 2);
  // One word cannot hold the id and length of a record, so nothing can be decoded from this frame.
  // Its channels exist only because the slots are filled by hand below.
  setPacked(f, {0});  // the one-word placeholder of an imported frame
  // The last argument gives the grid three slots, one for each velocity component. All three
  // holders point to this one grid and differ only in sparseSlot, so the grid has to outlive the
  // first two releases and go with the third.
  void* grid = memvolgate::createGrid(4, 3, 2, 3);
  for (int a = 0; a < 3; ++a) {
    FloatGridHandle& h = f.channels[4 + a];
    ASSERT_TRUE(h.create());
    // The handle is filled by hand, so its own reference is entered by hand too. The slot counts
    // as present only once the present field is set at the end.
    h.holder->refCount = 1;
    h.holder->kind = 1;
    h.holder->sparseGrid = grid;
    h.holder->sparseSlot = a;
    for (int i = 0; i < 3; ++i) h.holder->size[i] = f.resolution[i];
    h.present = 1;
  }
  // The components 3, 4 and 12 were chosen for an exact length: 9 + 16 + 144 = 169, whose root is
  // 13. The single component -2 in cell (3, 0, 0) checks that the length comes out positive.
  memvolgate::setVoxel(grid, 0, 1, 2, 1, 3.0f);
  memvolgate::setVoxel(grid, 1, 1, 2, 1, 4.0f);
  memvolgate::setVoxel(grid, 2, 1, 2, 1, 12.0f);
  memvolgate::setVoxel(grid, 2, 3, 0, 0, -2.0f);
  f.channelMask = (1 << 4) | (1 << 5) | (1 << 6);

  FloatGridHandle& speed = f.getChannel(3);
  ASSERT_TRUE(speed.isPresent());
  EXPECT_FALSE(speed.holder->isSparse());
  std::vector<float> expected(kCells, 0.0f);
  // Cell (1, 2, 1) lies at 1 + 4 * (2 + 3 * 1) = 21 in the dense Speed grid. Cells in which no
  // velocity voxel was set must come out as 0.
  expected[1 + 4 * (2 + 3 * 1)] = 13.0f;
  expected[3] = 2.0f;
  EXPECT_EQ(cellsOf(speed), expected);

  const int cell[3] = {1, 2, 1};
  float out[4] = {-1, -1, -1, -1};
  // Reads channels 3 to 6 in one call, so a dense grid and three sparse ones are mixed. The cell
  // is the same one in both layouts.
  EXPECT_EQ(f.getVoxelValues(cell, 3, 4, out), 1);
  EXPECT_EQ(out[0], 13.0f);
  EXPECT_EQ(out[1], 3.0f) << "sparse voxels through volgate";
  EXPECT_EQ(out[2], 4.0f);
  EXPECT_EQ(out[3], 12.0f);
  delete frame;
  frame = nullptr;
  EXPECT_EQ(memvolgate::liveGrids(), 0) << "the sparse channels go with the frame";
}

TEST_F(FrameTest, ADamagedPayloadLeavesOnlyItsChannelAbsent) {
  LogCapture log;
  host::PackedGridWriter w;
  const auto s = ramp(kCells, 2);
  // Only the payload is bad. The id and length are well formed, so the walk can step over this
  // record and still reach channel 2.
  w.addRecord(1, 3, {int32_t(0xFC02FC02), 0x7777, 0x1234});  // not a codec stream
  w.addCodecChannel(2, s.data(), kCells, lossless());
  SolvaneFrameData& f = make(w, (1 << 1) | (1 << 2));

  EXPECT_FALSE(f.getChannel(1).isPresent());
  EXPECT_EQ(f.getChannelData(1), nullptr);
  // getChannel and getChannelData each try to decode and each log the failure once. Nothing
  // remembers a failed channel, so a caller that keeps asking keeps paying for the attempt and
  // adding log lines.
  EXPECT_EQ(log.count(kInvalid), 2) << "the later request tries again";
  EXPECT_FALSE(f.fileChannels[1].isPresent());
  EXPECT_EQ(cellsOf(f.getChannel(2)), s);
}

TEST_F(FrameTest, PackedColourLengthMustFitItsRecord) {
  std::vector<uint32_t> words(kCells, host::packRGB(255, 0, 51));
  const std::vector<uint8_t> zip = host::zipBytes(words.data(), words.size() * 4);
  // Room for the length and the stream, and one spare word of padding.
  const int32_t n = int32_t((8 + zip.size() + 3) / 4) + 1;
  // The payload begins with an 8-byte length, and the rest may belong to the stream. With a stream
  // of 21 bytes, n is (8 + 21 + 3) / 4 + 1 = 9 words, which leaves room for 36 - 8 = 28 bytes.
  const int64_t fits = int64_t(n) * 4 - 8;
  struct Case {
    int64_t length;
    bool ok;
  };
  // A length that reaches into the zero padding still works, because the compressed stream marks
  // its own end. One byte past the record is refused, and so is a length one byte short, which
  // cuts the stream off. INT64_MAX would overflow a check that adds the 8 header bytes to it.
  const Case cases[] = {{int64_t(zip.size()), true}, {fits, true},     {fits + 1, false},
                        {-1, false},                 {0, false},       {INT64_MAX, false},
                        {int64_t(zip.size()) - 1, false}};
  for (const Case& c : cases) {
    LogCapture log;
    std::vector<int32_t> payload(size_t(n), 0);
    std::memcpy(payload.data(), &c.length, 8);
    std::memcpy(payload.data() + 2, zip.data(), zip.size());
    host::PackedGridWriter w;
    w.addRecord(18, n, payload);
    SolvaneFrameData& f = make(w, 1 << 18);
    EXPECT_EQ(f.getChannel(7).isPresent(), c.ok) << c.length;
    // Channel 9 is read from its slot and not requested, so each case makes a single decoding
    // attempt. That is why one log line is expected for a bad length.
    EXPECT_EQ(f.channels[9].isPresent(), c.ok) << c.length;
    if (c.ok) {
      EXPECT_EQ(f.channels[9].holder->values.items[5], 51.0f * 0.003921569f);
    }
    EXPECT_EQ(log.count(kInvalid), c.ok ? 0 : 1) << c.length;
    delete frame;
    frame = nullptr;
  }
  // A record of one word cannot even hold the length.
  host::PackedGridWriter w;
  w.addRecord(18, 1, {0});
  EXPECT_FALSE(make(w, 1 << 18).getChannel(8).isPresent());
}

// A record is an id, a word count and that many payload words, and the position returned is that
// of the first payload word. In {1, 2, 10, 11, 2, 1, 20} record 1 has its payload at index 2,
// record 2 starts at index 4 and its payload is at index 6.
TEST(PackedGridRecord, WalkStaysInsideTheData) {
  struct Case {
    std::vector<int32_t> words;
    int32_t id;
    int64_t at;  // -1: not found
    bool logged;
  };
  // The logged column separates damage from plain absence: reaching the end without a match is
  // silent, while a length that is not positive or runs past the end is reported. For the length
  // 0x7FFFFFFF, adding it to the position in 32 bits would wrap and seem to fit.
  const Case cases[] = {
      {{1, 2, 10, 11, 2, 1, 20}, 2, 6, false},
      {{1, 2, 10, 11, 2, 1, 20}, 1, 2, false},
      {{1, 2, 10, 11, 2, 1, 20}, 3, -1, false},
      {{1, 0, 2, 1, 20}, 2, -1, true},            // a zero length ends the walk
      {{1, -4, 2, 1, 20}, 2, -1, true},           // so does a negative one
      {{2, 1, 20, 1, 0, 5}, 2, 2, false},         // found before the bad record
      {{1, 2, 10, 11, 2, 2, 20}, 2, -1, true},    // runs past the end by one word
      {{1, 0x7FFFFFFF, 10}, 1, -1, true},         // a huge length
      {{1, 1, 10, 2}, 2, -1, false},              // a lone trailing word is no record
      {{}, 1, -1, false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // An exact-size block, so that a read past the end is caught by the sanitizer.
    int32_t* data = new int32_t[c.words.size() + (c.words.empty() ? 1 : 0)];
    std::copy(c.words.begin(), c.words.end(), data);
    int64_t at = -1;
    int32_t n = 0;
    const bool found = findPackedGridRecord(data, int64_t(c.words.size()), c.id, at, n);
    EXPECT_EQ(found, c.at >= 0);
    if (found) {
      EXPECT_EQ(at, c.at);
      // The length returned must be the word just before the payload, which ties both outputs to
      // the same record.
      EXPECT_EQ(n, c.words[size_t(at - 1)]);
    }
    EXPECT_EQ(!log.text().empty(), c.logged) << log.text();
    delete[] data;
  }
  int64_t at;
  int32_t n;
  // Both outputs are still uninitialised here and only the return value may be relied on, even
  // though the count claims ten words.
  EXPECT_FALSE(findPackedGridRecord(nullptr, 10, 1, at, n));
}

TEST_F(FrameTest, RecordsAfterABadLengthAreNotStored) {
  host::PackedGridWriter w;
  const auto t = ramp(kCells, 1), s = ramp(kCells, 2);
  w.addCodecChannel(1, t.data(), kCells, lossless());
  // Without a valid length there is no way to tell where the next record starts, so the walk ends
  // here. The mask still names channel 2, which shows that a set bit does not promise a grid.
  w.addRecord(5, 0, {});
  w.addCodecChannel(2, s.data(), kCells, lossless());
  SolvaneFrameData& f = make(w, (1 << 1) | (1 << 2));
  EXPECT_EQ(cellsOf(f.getChannel(1)), t);
  EXPECT_FALSE(f.getChannel(2).isPresent());
}

TEST_F(FrameTest, CellsNoBlockCoversAreZero) {
  // Twelve values are exactly the slab z = 0 of the 4 x 3 x 2 grid. The slab z = 1 has no block,
  // and its cells must be 0 instead of whatever the new storage contained.
  std::vector<float> half = ramp(kCells / 2, 1);
  host::StreamBlock block;
  block.body = host::rawFloatBlock(half.data(), kCells / 2);
  host::PackedGridWriter w;
  w.addStream(1, host::directoryStream({block}));
  SolvaneFrameData& f = make(w, 1 << 1);
  ASSERT_TRUE(f.getChannel(1).isPresent());
  std::vector<float> expected = half;
  expected.resize(kCells, 0.0f);
  EXPECT_EQ(cellsOf(f.channels[1]), expected);
}

TEST_F(FrameTest, CodecByVersion) {
  // Smooth values in quantised blocks: each block shape decodes only with its own codec.
  std::vector<float> v(kCells);
  for (int i = 0; i < kCells; ++i) v[size_t(i)] = std::sin(0.37f * float(i)) * 5.0f + float(i % 4);
  struct Case {
    int32_t version;
    bool flat;  // SGCompressor<1>
  };
  // The flat codec serves versions from 5 up to INT_MAX - 1. INT_MAX itself, the value of a frame
  // that was never given a version, goes with the versions below 5.
  const Case cases[] = {{4, false}, {0, false}, {-3, false}, {INT_MAX, false},
                        {5, true},  {6, true},  {INT_MAX - 1, true}};
  for (const Case& c : cases) {
    for (int shape = 0; shape < 2; ++shape) {
      const bool flatShape = shape == 0;
      // The version passed here decides only how the data is written, independently of the version
      // given to the frame. Every frame version therefore meets one stream it should read and one
      // it should not.
      host::EncodeOptions o = host::codecOptionsForVersion(flatShape ? 5 : 4, 4, 3);
      // The slab spans the full depth of 2 and a flat block spans all 24 cells, so either shape
      // puts the whole grid into one block.
      o.slabZ = 2;
      o.blockValues = kCells;
      host::PackedGridWriter w;
      w.addCodecChannel(1, v.data(), kCells, o);
      SolvaneFrameData& f = make(w, 1 << 1, c.version);
      const FloatGridHandle& h = f.getChannel(1);
      // The codec object exists after the first request even when the stream has the other shape,
      // since the choice depends on the version and not on the data.
      EXPECT_EQ(f.codec1 != nullptr, c.flat) << c.version;
      EXPECT_EQ(f.codec3 != nullptr, !c.flat) << c.version;
      // An absent channel counts as infinitely wrong. It fails the check for a matching codec and
      // passes the one for a mismatch, where the decoder may either refuse the stream or produce
      // wrong values.
      float worst = h.isPresent() ? 0.0f : INFINITY;
      for (int i = 0; h.isPresent() && i < kCells; ++i)
        worst = std::fmax(worst, std::fabs(h.holder->values.items[i] - v[size_t(i)]));
      if (flatShape == c.flat)
        EXPECT_LT(worst, 1e-3f) << c.version << " shape " << shape;
      else
        EXPECT_GT(worst, 1e-2f) << c.version << " shape " << shape;
      delete frame;
      frame = nullptr;
    }
  }
}

TEST_F(FrameTest, RangeCachedOrComputedOverFiniteCells) {
  host::PackedGridWriter w;
  std::vector<float> v(kCells, 2.0f);
  // Every comparison with NaN is false, so a minimum seeded from this cell would never be
  // replaced. The infinities must be skipped as well, which leaves -1.5 and 9 as the extremes
  // among the finite cells.
  v[0] = NAN;  // a NaN first cell must not become the minimum
  v[3] = -1.5f;
  v[7] = INFINITY;
  v[8] = -INFINITY;
  v[20] = 9.0f;
  w.addCodecChannel(1, v.data(), kCells, lossless());
  const auto s = ramp(kCells, 2);
  w.addCodecChannel(2, s.data(), kCells, lossless());
  std::vector<float> nans(kCells, NAN);
  w.addCodecChannel(10, nans.data(), kCells, lossless());
  SolvaneFrameData& f = make(w, (1 << 1) | (1 << 2) | (1 << 10));

  float out[2] = {-7, -7};
  ASSERT_TRUE(f.getChannelRange(1, out));
  EXPECT_EQ(out[0], -1.5f);
  // The second output is the width of the range and not its maximum: 9 - (-1.5) = 10.5. The holder
  // and the handle keep the actual minimum and maximum.
  EXPECT_EQ(out[1], 10.5f);
  EXPECT_EQ(f.channels[1].holder->min, -1.5f);
  EXPECT_EQ(f.channels[1].holder->max, 9.0f);
  EXPECT_EQ(f.channels[1].min, -1.5f);

  // A range known before decoding (the cache's range chunk) is answered without decoding and
  // handed over to the grid when it decodes.
  f.channels[2].min = -100.0f;
  // The true values of channel 2 run from 193 to 198.75, so a range of -100 to 50 can only be the
  // one set here. Its width is 50 + 100 = 150.
  f.channels[2].max = 50.0f;
  ASSERT_TRUE(f.getChannelRange(2, out));
  EXPECT_EQ(out[0], -100.0f);
  EXPECT_EQ(out[1], 150.0f);
  EXPECT_FALSE(f.fileChannels[2].isPresent());
  ASSERT_TRUE(f.getChannel(2).isPresent());
  // Decoding must not replace the known range with one computed from the cells, or the answer
  // would change between two calls for the same channel.
  EXPECT_EQ(f.channels[2].holder->min, -100.0f);
  EXPECT_EQ(f.channels[2].holder->max, 50.0f);
  ASSERT_TRUE(f.getChannelRange(2, out));
  EXPECT_EQ(out[1], 150.0f);

  EXPECT_FALSE(f.getChannelRange(10, out)) << "no finite cell";
  // On failure the outputs are still written, with start 0 and width 1, so a caller that divides
  // by the width does not divide by zero.
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);
  out[0] = out[1] = -7;
  EXPECT_FALSE(f.getChannelRange(22, out)) << "not stored";
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_FALSE(f.getChannelRange(40, out));
  EXPECT_FALSE(f.getChannelRange(-1, out));
}

namespace {
// Serves as ReadVDBminMax in the test below, where the grid has 4 * 3 * 2 = 24 cells. Inactive
// voxels are skipped so that the background does not enter the range. A slot with no active voxel
// leaves the minimum above the maximum, which getChannelRange has to report as having no range.
void minMaxOfMemoryGrid(void* grid, int32_t slot, float* min, float* max) {
  *min = FLT_MAX;
  *max = -FLT_MAX;
  for (int64_t i = 0; i < 24; ++i) {
    if (!memvolgate::isActive(grid, slot, i)) continue;
    const float v = memvolgate::ReadVDBvoxel(grid, slot, i);
    *min = std::fmin(*min, v);
    *max = std::fmax(*max, v);
  }
}
}  // namespace

TEST_F(FrameTest, RangeOfEmptyAndSparseGrids) {
  frame = new SolvaneFrameData;
  SolvaneFrameData& f = *frame;
  setResolution(f, 0, 3, 2);
  int32_t none[3] = {0, 3, 2};
  // This channel is present but has no cells, a different case from an absent channel: the scan
  // has nothing to look at and must not return the inverted starting values.
  ASSERT_TRUE(f.channels[1].allocate(none));
  float out[2];
  EXPECT_FALSE(f.getChannelRange(1, out)) << "a grid of no cells has no range";

  setResolution(f, 4, 3, 2);
  // The function is placed in the shared table before the first range request, since the range of
  // a sparse grid is obtained through it and not by reading cells.
  CacheIO::boundVolgate().ReadVDBminMax = minMaxOfMemoryGrid;
  void* grid = memvolgate::createGrid(4, 3, 2, 2);
  for (int slot = 0; slot < 2; ++slot) {
    FloatGridHandle& h = f.channels[2 + slot];
    ASSERT_TRUE(h.create());
    h.holder->refCount = 1;
    h.holder->kind = 1;
    h.holder->sparseGrid = grid;
    h.holder->sparseSlot = slot;
    h.present = 1;
  }
  memvolgate::setVoxel(grid, 0, 1, 1, 1, -3.0f);
  memvolgate::setVoxel(grid, 0, 2, 1, 1, 5.0f);
  ASSERT_TRUE(f.getChannelRange(2, out));
  EXPECT_EQ(out[0], -3.0f);
  // The extremes -3 and 5 give a width of 8. The background between the two set voxels does not
  // count, and slot 1 never receives a voxel.
  EXPECT_EQ(out[1], 8.0f);
  EXPECT_FALSE(f.getChannelRange(3, out)) << "a sparse channel without values";
}

TEST_F(FrameTest, VoxelValuesClampTheCell) {
  host::PackedGridWriter w;
  const auto t = ramp(kCells, 1), s = ramp(kCells, 2);
  w.addCodecChannel(1, t.data(), kCells, lossless());
  w.addCodecChannel(2, s.data(), kCells, lossless());
  w.addCodecChannel(4, s.data(), kCells, lossless());
  SolvaneFrameData& f = make(w, (1 << 1) | (1 << 2) | (1 << 4));
  // All three channels are decoded up front, so the reads below depend only on the clamping and on
  // which channels are present.
  f.getChannel(1);
  f.getChannel(2);
  f.getChannel(4);

  const int cell[3] = {-5, 0, 2 + 3};  // reads cell (0, 0, resZ - 1)
  float out[4] = {-1, -1, -1, -1};
  EXPECT_EQ(f.getVoxelValues(cell, 1, 4, out), 1);
  // The index is 12, where channel 1 holds 100 + 12 * 0.25 - 7 = 96 and channel 2 holds 196, so
  // reading the wrong channel or cell shows at once.
  const size_t at = 0 + 4 * (0 + 3 * 1);
  EXPECT_EQ(out[0], t[at]);
  EXPECT_EQ(out[1], s[at]);
  EXPECT_EQ(out[2], 0.0f) << "channel 3 is absent";
  EXPECT_EQ(out[3], s[at]);
  // Each axis is clamped on its own: 99 becomes x = 3 and y = 2, and -1 becomes z = 0, which is
  // index 3 + 4 * 2 = 11.
  const int far[3] = {99, 99, -1};
  EXPECT_EQ(f.getVoxelValues(far, 1, 1, out), 1);
  EXPECT_EQ(out[0], t[3 + 4 * 2]);

  float zeros[3] = {-1, -1, -1};
  // The first channel decides the result. Channel 4 is present and would fill the second entry,
  // yet all three entries are set to zero because channel 3 is absent.
  EXPECT_EQ(f.getVoxelValues(cell, 3, 3, zeros), 0) << "absent first channel";
  for (float z : zeros) EXPECT_EQ(z, 0.0f);
  float tail[3] = {-1, -1, -1};
  // Entries 30, 31 and 32 run past the last render channel, so the final one must be zeroed
  // without looking at a slot.
  EXPECT_EQ(f.getVoxelValues(cell, 30, 3, tail), 0);
  for (float z : tail) EXPECT_EQ(z, 0.0f);
}

TEST_F(FrameTest, SampleChannelsTrilinear) {
  host::PackedGridWriter w;
  const auto t = ramp(kCells, 1), s = ramp(kCells, 2);
  w.addCodecChannel(1, t.data(), kCells, lossless());
  w.addCodecChannel(3, s.data(), kCells, lossless());
  SolvaneFrameData& f = make(w, (1 << 1) | (1 << 3));
  f.getChannel(1);
  f.getChannel(3);

  auto at = [](const std::vector<float>& g, int x, int y, int z) { return g[size_t(x + 4 * (y + 3 * z))]; };
  // Whole coordinates fall exactly on cells, so the result equals the stored value with no
  // half-cell shift.
  const float whole[3] = {2, 1, 1};
  float out[3] = {-1, -9, -1};
  EXPECT_EQ(f.sampleChannels(whole, 1, 3, out), 1);
  EXPECT_EQ(out[0], at(t, 2, 1, 1));
  // This differs from getVoxelValues, which writes 0 for an absent channel after the first. A
  // caller that reuses the array keeps its earlier value here.
  EXPECT_EQ(out[1], -9.0f) << "an absent channel keeps its entry";
  EXPECT_EQ(out[2], at(s, 2, 1, 1));

  // The point is halfway between cells in x and z and exact in y, so four corners weigh a quarter
  // each. Their indices are 5, 6, 17 and 18, the mean index is 11.5, and the ramp there is 100 +
  // 2.875 - 7 = 95.875.
  const float mid[3] = {1.5f, 1.0f, 0.5f};
  EXPECT_EQ(f.sampleChannels(mid, 1, 1, out), 1);
  const float expected = 0.25f * (at(t, 1, 1, 0) + at(t, 2, 1, 0) + at(t, 1, 1, 1) + at(t, 2, 1, 1));
  EXPECT_NEAR(out[0], expected, 1e-4f);
  const float outside[3] = {-4, 7, 9};
  EXPECT_EQ(f.sampleChannels(outside, 1, 1, out), 1);
  EXPECT_EQ(out[0], at(t, 0, 2, 1)) << "clamped at the borders";

  float zeros[2] = {-1, -1};
  // As with the voxel reads, an absent first channel ends the call with zeros in every entry,
  // although channel 3 is present and was also asked for.
  EXPECT_EQ(f.sampleChannels(whole, 2, 2, zeros), 0);
  EXPECT_EQ(zeros[0], 0.0f);
  EXPECT_EQ(zeros[1], 0.0f);
  EXPECT_EQ(f.sampleChannels(whole, 40, 2, zeros), 0);
}

TEST(SolvaneFrameDataOps, SwapYZAxesTwiceRestores) {
  SolvaneFrameData f;
  const float t[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::memcpy(f.transform, t, sizeof t);
  f.swapYZAxes(1);
  // The second group of three becomes the negated third, and the third becomes the former second.
  // The translation in the last three entries is untouched.
  const float swapped[12] = {1, 2, 3, -7, -8, -9, 4, 5, 6, 10, 11, 12};
  EXPECT_EQ(std::memcmp(f.transform, swapped, sizeof t), 0);
  EXPECT_EQ(f.axesSwapped, 1);
  // This call has to apply the inverse. Repeating the first mapping would leave the second and
  // third groups negated instead of restoring them.
  f.swapYZAxes(2);
  EXPECT_EQ(std::memcmp(f.transform, t, sizeof t), 0);
  EXPECT_EQ(f.axesSwapped, 0);
  float copy[12];
  f.getTransform(copy);
  EXPECT_EQ(std::memcmp(copy, t, sizeof t), 0);
}

TEST_F(FrameTest, ResetAndClearData) {
  host::PackedGridWriter w;
  const auto t = ramp(kCells, 1);
  w.addCodecChannel(1, t.data(), kCells, lossless());
  SolvaneFrameData& f = make(w, 1 << 1);
  f.getChannel(1);
  // From here on, the fields are given values that differ from their defaults, so each check below
  // can tell a field that was restored from one that was left alone.
  f.flags = 0x1F;
  f.frameNumber = 12;
  f.transform[9] = 5;
  f.timeScale = 7;
  f.auxValue = 3;
  f.axesSwapped = 1;
  f.extraTransforms[0][0] = 2;
  f.extraTransforms[2][0] = 2;
  f.simRecord.set<double>(SimRecord::TimeAt, 1.5);
  f.channelChunkValues[3] = 9;
  f.particleBounds[0] = 0;
  f.path = "a.kel";
  f.description = "text";
  ASSERT_TRUE(f.channelStreams[2].setSize(5));
  ASSERT_TRUE(f.setPartSysCount(2));

  f.reset(true);
  // The argument decides whether the header-only flag is set after all the other flags are
  // cleared. Passing false below leaves none.
  EXPECT_EQ(f.flags, FrameFlagHeaderOnly);
  // These two do not return to the zeros of a new frame: reset gives timeScale 1/30 and auxValue
  // 0.001, each as the nearest float.
  EXPECT_EQ(bitsOf(f.timeScale), 0x3D088889u);
  EXPECT_EQ(bitsOf(f.auxValue), 0x3A83126Fu);
  EXPECT_EQ(f.simRecord.get<double>(SimRecord::TimeAt), 0.0);
  EXPECT_EQ(f.extraTransforms[0][0], 0.0f);
  EXPECT_EQ(f.extraTransforms[2][0], 1.0f);
  EXPECT_EQ(f.extraTransforms[2][4], 1.0f);
  EXPECT_EQ(f.extraTransforms[2][1], 0.0f);
  EXPECT_EQ(bitsOf(f.particleBounds[0]), 0x60AD78ECu);
  EXPECT_EQ(f.channels[1].holder, nullptr);
  EXPECT_EQ(f.fileChannels[1].holder, nullptr);
  EXPECT_EQ(f.channelChunkValues[3], -1);
  EXPECT_EQ(f.channelMask, 0);
  EXPECT_EQ(f.axesSwapped, 0);
  // Left alone by reset:
  EXPECT_NE(f.packedGridData, nullptr);
  EXPECT_EQ(f.frameNumber, 12);
  EXPECT_EQ(f.transform[9], 5.0f);
  EXPECT_EQ(f.resolution[0], 4);
  EXPECT_EQ(f.version, 6);
  EXPECT_TRUE(f.path == "a.kel");
  EXPECT_EQ(f.channelStreams[2].count, 5);
  EXPECT_EQ(f.partSysCount(), 2);
  f.reset(false);
  EXPECT_EQ(f.flags, 0);

  // reset cleared the mask, so the channel has to be announced again before it can be decoded from
  // the packed words that stayed.
  f.channelMask = 1 << 1;
  EXPECT_TRUE(f.getChannel(1).isPresent()) << "the packed data survives reset";
  // Goes further than reset by freeing the packed words, the streams and the particle systems and
  // emptying the description. The path stays, so the frame still knows its file.
  f.clearData();
  EXPECT_EQ(f.channels[1].holder, nullptr);
  EXPECT_EQ(f.packedGridData, nullptr);
  EXPECT_EQ(f.packedGridDataSzInts, 0);
  EXPECT_EQ(f.channelStreams[2].count, 0);
  EXPECT_EQ(f.partSysCount(), 0);
  EXPECT_EQ(f.description.length(), 0);
  EXPECT_TRUE(f.path == "a.kel");
  EXPECT_FALSE(f.getChannel(1).isPresent());
}

TEST(SolvaneFrameDataOps, ParticleSystemsByPositionAndName) {
  SolvaneFrameData f;
  ASSERT_TRUE(f.setPartSysCount(3));
  EXPECT_EQ(f.partSysCount(), 3);
  const char* names[3] = {"foam", "", "splash"};
  for (int i = 0; i < 3; ++i) f.particleSystems.items[i].name = names[i];
  const float pos[6] = {1, 2, 3, 4, 5, 6};
  // System 0 stays empty. The count is set before the positions are handed over because
  // setRawChannel is given no length, and the six floats are two points of three coordinates.
  for (int i : {1, 2}) {
    f.particleSystems.items[i].count = 2;
    ASSERT_TRUE(f.particleSystems.items[i].setRawChannel(0, pos));
  }
  EXPECT_EQ(f.nonEmptyPartSysCount(), 2);
  // The index counts only systems that have particles, so 0 means items[1] here. It must not be
  // mixed with the plain position that partSys takes.
  EXPECT_EQ(f.nonEmptyPartSys(0), &f.particleSystems.items[1]);
  EXPECT_EQ(f.nonEmptyPartSys(1), &f.particleSystems.items[2]);
  EXPECT_EQ(f.nonEmptyPartSys(2), nullptr);
  EXPECT_EQ(f.nonEmptyPartSys(-1), nullptr);
  EXPECT_EQ(f.partSysByName("splash"), &f.particleSystems.items[2]);
  EXPECT_EQ(f.partSysByName(nullptr), &f.particleSystems.items[1]) << "null equals the empty name";
  EXPECT_EQ(f.partSysByName("Foam"), nullptr);
  EXPECT_EQ(f.partSysIndexByName("foam"), 0);
  EXPECT_EQ(f.partSysIndexByName("mist"), -1);
  EXPECT_EQ(f.partSys(2), &f.particleSystems.items[2]);
  EXPECT_EQ(f.partSys(3), nullptr);
  // Shrinking keeps the systems from the front, and the one that remains is the empty "foam", so
  // the count of non-empty systems drops to 0.
  ASSERT_TRUE(f.setPartSysCount(1));
  EXPECT_EQ(f.partSysCount(), 1);
  EXPECT_EQ(f.nonEmptyPartSysCount(), 0);

  ISolCache& cache = f;
  f.resolution[0] = 7;
  int size[3];
  cache.getGridSize(size);
  EXPECT_EQ(size[0], 7);
}

TEST(FrameLock, ReentersOnTheOwningThread) {
  FrameLock lock;
  lock.acquire();
  // A lock without an owner check would wait for itself here forever. The second call only raises
  // the depth, and each acquire needs its own release.
  lock.acquire();
  EXPECT_EQ(lock.depth, 2);
  EXPECT_TRUE(lock.heldByCaller());
  lock.release();
  EXPECT_EQ(lock.flag.load(), 1) << "still held after the inner release";
  lock.release();
  EXPECT_EQ(lock.flag.load(), 0);
  EXPECT_EQ(lock.owner.load(), 0);
  EXPECT_EQ(lock.depth, 0);
  lock.release();  // by a thread that does not hold it: ignored
  EXPECT_EQ(lock.depth, 0);
}

TEST_F(FrameTest, ALateColourFallbackDoesNotExpandAgain) {
  // A thread that found a colour channel absent asks for the packed colour after another
  // thread expanded it: the component grids already shared must stay as they are.
  std::vector<uint32_t> words(kCells, host::packRGB(10, 20, 30));
  host::PackedGridWriter w;
  w.addColorChannel(words.data(), kCells);
  SolvaneFrameData& f = make(w, 1 << 18);
  ASSERT_TRUE(f.getChannel(7).isPresent());
  // This pointer is the reference for the checks below: a second expansion would put new holders
  // into the slots, and renderers still using the old grid would no longer share it with the
  // frame.
  FloatGridHolder* red = f.channels[7].holder;
  // The mask still has bit 18 and the packed record is still in the frame, so only the components
  // already present can stop it from being decoded again.
  f.getChannel(18);
  EXPECT_EQ(f.channels[7].holder, red);
  EXPECT_EQ(f.fileChannels[7].holder, red);
  EXPECT_EQ(red->refCount, 2);
  EXPECT_EQ(f.fileChannels[18].holder, nullptr) << "not decoded again";
}

TEST_F(FrameTest, GetChannelWhileHoldingTheFrameLock) {
  host::PackedGridWriter w;
  std::vector<uint32_t> words(kCells, host::packRGB(1, 2, 3));
  w.addColorChannel(words.data(), kCells);
  SolvaneFrameData& f = make(w, 1 << 18);
  f.frameLock.acquire();
  EXPECT_TRUE(f.getChannel(9).isPresent()) << "the colour fallback re-enters the lock";
  // A depth of 1 shows that every acquire made inside getChannel was paired with a release and
  // that the caller's own hold was not given up.
  EXPECT_EQ(f.frameLock.depth, 1);
  f.frameLock.release();
  EXPECT_EQ(f.frameLock.flag.load(), 0);
}

TEST_F(FrameTest, OutOfMemoryLeavesTheChannelAbsentAndRetries) {
  host::PackedGridWriter w;
  const auto t = ramp(kCells, 1);
  w.addCodecChannel(1, t.data(), kCells, lossless());
  std::vector<uint32_t> words(kCells, host::packRGB(9, 8, 7));
  w.addColorChannel(words.data(), kCells);
  SolvaneFrameData& f = make(w, (1 << 1) | (1 << 18));
  // A grid of 24 floats needs 96 bytes, so its storage is refused. The frame and its packed words
  // were allocated earlier and are not affected.
  lumostub::failAllocationsFrom(kCells * 4);
  EXPECT_FALSE(f.getChannel(1).isPresent());
  EXPECT_FALSE(f.getChannel(7).isPresent());
  lumostub::resetAllocationHooks();
  // The failed attempts left neither a half-filled grid nor a mark on the channel, so the same
  // request succeeds once memory is available.
  EXPECT_EQ(cellsOf(f.getChannel(1)), t);
  EXPECT_TRUE(f.getChannel(7).isPresent());
}
