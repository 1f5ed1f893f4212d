// The frame loader's shared layout and start state, and the private empty frames it makes in
// memory for a node without a cache.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

#include "FrameRegistryCheck.h"
#include "cache/FrameDataArray.h"
#include "cache/FrameLoader.h"
#include "cache/GridMapping.h"
#include "cache/SolvaneFrameData.h"

namespace {

// Measures the byte offset of a member in a live object. Taking the member by reference keeps
// arrays from decaying to pointers, and no offsetof is needed, which the language guarantees only
// for standard-layout types.
template <class T>
size_t at(const FrameLoader& l, const T& member) {
  return size_t(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&l));
}

}  // namespace

TEST(FrameLoaderLayout, FieldsInTheHostsOrderAndItsStartState) {
  FrameLoader l;
  const size_t order[] = {at(l, l.unusedFirst),  at(l, l.loopWeight),     at(l, l.loopFrame),
                          at(l, l.currentTime),  at(l, l.currentPattern), at(l, l.smoothMask),
                          at(l, l.smoothParams), at(l, l.unusedNext),     at(l, l.blendA),
                          at(l, l.blendB),       at(l, l.blendBuffers),   at(l, l.blendBuffersValid),
                          at(l, l.currentFrame), at(l, l.loadedFrame),    at(l, l.lastFailureCode),
                          at(l, l.failedTime),   at(l, l.failedPattern),  at(l, l.failedMapping)};
  // The first field at offset 0 also means that no virtual table pointer sits in front of it.
  EXPECT_EQ(order[0], 0u);
  // Rising offsets catch swapped fields but not a changed size or padding, so a few exact offsets
  // and sizes follow.
  for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) EXPECT_LT(order[i - 1], order[i]) << i;
  EXPECT_EQ(order[1], 4u);
  EXPECT_EQ(order[4], 16u) << "three int32 words and a float before the pattern";
  // Three rows of 26 floats, the row index first and the channel second, as in smoothParams[0][2]
  // for channel 2.
  EXPECT_EQ(sizeof l.smoothParams, 3 * 26 * sizeof(float));
  EXPECT_EQ(sizeof l.blendBuffers, 26 * sizeof(void*));
  EXPECT_EQ(l.currentFrame, nullptr);
  EXPECT_EQ(l.loadedFrame, nullptr);
  EXPECT_EQ(l.blendA, nullptr);
  EXPECT_EQ(l.blendB, nullptr);
  for (float* b : l.blendBuffers) EXPECT_EQ(b, nullptr);
  EXPECT_EQ(l.blendBuffersValid, 0);
  EXPECT_EQ(l.lastFailureCode, 0);
  // 0 is a usable frame number, so the start value has to lie outside the times a node would ask
  // for.
  EXPECT_EQ(l.failedTime, INT_MIN);
  EXPECT_EQ(l.currentTime, INT_MIN);
  EXPECT_LT(l.loopWeight, 0.0f);
  // Lengths are not negative, so a sum of 0 means that each of the three strings is empty.
  EXPECT_EQ(l.failedPattern.length() + l.failedMapping.length() + l.currentPattern.length(), 0);
}

TEST(InMemoryFrame, CellsTransformAndRegistration) {
  const float size[3] = {4.4f, 3.6f, 2.5f};
  SolvaneFrameData* slot = nullptr;
  ASSERT_TRUE(makeInMemoryFrame(&slot, size, 0.5f, false));
  SolvaneFrameData* f = slot;
  // The size is already in cells: floor(4.4 + 0.5) is 4 and floor(3.6 + 0.5) is 4. The cell size
  // of 0.5 does not change the counts.
  EXPECT_EQ(f->resolution[0], 4);
  EXPECT_EQ(f->resolution[1], 4);
  EXPECT_EQ(f->resolution[2], 3) << "floor(2.5 + 0.5)";
  // Nine numbers for the 3x3 part, then three for the translation. The scale is 1 / 0.5 = 2 on
  // each axis.
  const float scaled[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f->transform[i], scaled[i]) << i;
  EXPECT_EQ(f->flags, FrameFlagPrivate);
  EXPECT_EQ(f->frameNumber, 0);
  EXPECT_EQ(f->packedGridData, nullptr);
  EXPECT_EQ(f->path.length(), 0);
  EXPECT_EQ(f->fileTime, 0u);
  EXPECT_EQ(f->timeScale, 1.0f / 30.0f) << "reset";
  EXPECT_TRUE(f->mappingText == CacheIO::defaultGridMappings().text());
  // The one reference belongs to the caller's slot.
  EXPECT_EQ(f->refCount, 1);
  EXPECT_GE(getFrameRegistry()->count, 1);

  // Normalized: the cell counts as the scale, the origin at the middle of the base.
  ASSERT_TRUE(makeInMemoryFrame(&slot, size, 1.0f, true));
  // The scale is the counts 4, 4, 3 and the translation half of each: 2, 2, 1.5. The call reused
  // the slot, so f is no longer valid from here on.
  const float normalized[12] = {4, 0, 0, 0, 4, 0, 0, 0, 3, 2, 2, 1.5f};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(slot->transform[i], normalized[i]) << i;

  struct Bad {
    float size[3];
    float cell;
  };
  // In the first row floor(0.4 + 0.5) is 0. In the second -2 * -2 * 1 = 4, so a test of the
  // product alone would let it through. NAN fails every ordered comparison, and 3e10 does not fit
  // in an int.
  const Bad bad[] = {{{0.4f, 3, 3}, 1.0f},  // no cell along X
                     {{-2, -2, 1}, 1.0f},   // two negative counts make a positive product
                     {{3, 3, 3}, 0.0009f},  // cells too small
                     {{3, 3, 3}, NAN},
                     {{NAN, 3, 3}, 1.0f},
                     {{3e10f, 3, 3}, 1.0f}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(makeInMemoryFrame(&slot, b.size, b.cell, false)) << b.size[0] << " " << b.cell;
    // Only the first row still finds a frame in the slot. The later ones start from null and must
    // leave it null.
    EXPECT_EQ(slot, nullptr) << "the old frame was released";
  }
  EXPECT_EQ(getFrameRegistry()->count, 0);
}

TEST(FrameLoaderSmoothing, SmoothsOnlyTheChannelsOfItsMask) {
  // A frame with a sharp step in two channels: only the masked one is blurred.
  SolvaneFrameData* f = nullptr;
  const float size[3] = {8, 8, 8};
  ASSERT_TRUE(makeInMemoryFrame(&f, size, 1.0f, false));
  for (int c : {1, 2}) {
    ASSERT_TRUE(f->channels[c].allocate(f->resolution));
    float* v = f->channels[c].holder->values.items;
    // X runs fastest, so i % 8 is the X index and each row steps from 0 to 10 between cells 3 and
    // 4.
    for (int i = 0; i < 512; ++i) v[i] = (i % 8) < 4 ? 0.0f : 10.0f;
  }
  const std::vector<float> before(f->channels[1].holder->values.items, f->channels[1].holder->values.items + 512);
  FrameLoader l;
  // Stored without an acquireFrame call, so the single reference stays with this test.
  l.currentFrame = f;
  l.smoothMask = 1 << 2;
  l.smoothParams[0][2] = 0.0f;  // no threshold: every interior cell with a gradient blurs
  l.smoothCurrentFrame();
  const float* smoke = f->channels[2].holder->values.items;
  // X 3, Y 4, Z 4 gives index 291. The cell held 0 and its X neighbour 10, so a blur must land
  // strictly between them.
  const int edge = 3 + 8 * (4 + 8 * 4);  // interior cell next to the step
  EXPECT_GT(smoke[edge], 0.0f);
  EXPECT_LT(smoke[edge], 10.0f);
  EXPECT_EQ(std::vector<float>(f->channels[1].holder->values.items, f->channels[1].holder->values.items + 512),
            before)
      << "channel 1 is not in the mask";
  // Cleared before f is released, so the loader does not keep a pointer to a deleted frame.
  l.currentFrame = nullptr;
  l.smoothCurrentFrame();  // nothing to smooth
  releaseFrame(f);
}
