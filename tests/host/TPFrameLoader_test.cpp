// The host's frame loader for the operator plug-in over a .kel frame from the host's writer:
// one registry reference per load, channel presence, samples at cell centres, the grid box and
// an empty registry after the releases.
#include <gtest/gtest.h>
#include <climits>

#include "HostFrames.h"
#include "TPFrameLoader.h"
#include "TempDir.h"
#include "cache/FrameDataArray.h"
#include "cache/SolvaneFrameData.h"

namespace {

// Loads a frame written to a temporary directory through the ITPFrameLoader interface and reads it
// back by channel, by sample and by bounds. Ownership shows in two counts: the global registry's
// count of frames and each frame's refCount. The registry is shared by both tests, so each must
// leave it at 0, and every successful load needs its own releaseFrame.
TEST(TPFrameLoader, LoadsSamplesAndReleasesThroughTheRegistry) {
  const std::string pattern = hosttest::writeSmokeFrame(soltest::makeTempDir("tploader"), 5);
  host::TPFrameLoader loader;
  ITPFrameLoader& face = loader;
  ASSERT_EQ(getFrameRegistry()->count, 0);

  SolvaneFrameData* frame = nullptr;
  ASSERT_EQ(face.loadFrame(&frame, 5, pattern.c_str(), nullptr, true, true, false, false, false), 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(getFrameRegistry()->count, 1);
  EXPECT_EQ(frame->refCount, 1) << "one reference for the caller";

  FloatGridHandle* smoke = face.getChannel(frame, 2);
  ASSERT_NE(smoke, nullptr);
  EXPECT_NE(smoke->present, 0);
  FloatGridHandle* temperature = face.getChannel(frame, 1);
  ASSERT_NE(temperature, nullptr);
  // A channel the frame lacks still yields a handle here, so a caller has to look at present and
  // not only at the pointer.
  EXPECT_EQ(temperature->present, 0);

  for (int z = 0; z < hosttest::kResZ; ++z)
    for (int y = 0; y < hosttest::kResY; ++y)
      for (int x = 0; x < hosttest::kResX; ++x) {
        float v = -1;
        EXPECT_NE(face.sampleChannels(frame, Point3(float(x), float(y), float(z)), 2, 1, &v), 0);
        EXPECT_EQ(v, hosttest::smokeAt(x, y, z)) << x << " " << y << " " << z;
      }
  float between = 0;
  // Halfway between two cells the weights are 0.5 each, so a result of 1.0 means their smoke
  // values add up to 2.
  face.sampleChannels(frame, Point3(0.5f, 0, 0), 2, 1, &between);
  EXPECT_FLOAT_EQ(between, 1.0f) << "trilinear between cells 0 and 1";
  // Starting at -1 shows that the call writes 0 for an absent channel even though it returns 0.
  float absent = -1;
  EXPECT_EQ(face.sampleChannels(frame, Point3(1, 1, 1), 1, 1, &absent), 0);
  EXPECT_EQ(absent, 0.0f);

  float box[6] = {-1, -1, -1, -1, -1, -1};
  face.getGridBox(box, frame, 0);
  // The upper corner is the last sample's index, one less than the resolution on each axis.
  const float want[6] = {0, 0, 0, hosttest::kResX - 1, hosttest::kResY - 1, hosttest::kResZ - 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], want[i]) << i;

  // A second load shares the frame with a reference of its own.
  SolvaneFrameData* again = nullptr;
  ASSERT_EQ(face.loadFrame(&again, 5, pattern.c_str(), nullptr, true, true, false, false, false), 0);
  EXPECT_EQ(again, frame);
  EXPECT_EQ(frame->refCount, 2);
  face.releaseFrame(again);
  EXPECT_EQ(getFrameRegistry()->count, 1);
  face.releaseFrame(frame);
  EXPECT_EQ(getFrameRegistry()->count, 0);
}

TEST(TPFrameLoader, AMissingFrameIsAFailureThatLeavesTheOutPointer) {
  const std::string pattern = hosttest::writeSmokeFrame(soltest::makeTempDir("tpmissing"), 5);
  host::TPFrameLoader loader;
  // The loader's address serves only as a recognisable non-null value for comparison and must not
  // be dereferenced as a frame.
  SolvaneFrameData* sentinel = reinterpret_cast<SolvaneFrameData*>(&loader);
  SolvaneFrameData* out = sentinel;
  EXPECT_NE(loader.loadFrame(&out, 6, pattern.c_str(), nullptr, true, true, false, false, false), 0);
  EXPECT_EQ(out, sentinel);
  // Frame 5 does exist, so the null pattern alone has to cause this failure.
  EXPECT_NE(loader.loadFrame(&out, 5, nullptr, nullptr, true, true, false, false, false), 0);
  EXPECT_EQ(out, sentinel);
  EXPECT_NE(loader.loadFrame(nullptr, 5, pattern.c_str(), nullptr, true, true, false, false, false), 0);
  EXPECT_EQ(getFrameRegistry()->count, 0);

  float box[6] = {-1, -1, -1, -1, -1, -1};
  loader.getGridBox(box, nullptr, 0);
  for (float b : box) EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(loader.getChannel(nullptr, 2), nullptr);
  float v = -1;
  EXPECT_EQ(loader.sampleChannels(nullptr, Point3(), 2, 1, &v), 0);
}

}  // namespace
