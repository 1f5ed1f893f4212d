// Field3D files through the render side's import dispatch: the loader set-up binds the built
// densgate library, importF3D with a mapping text gives a frame whose channels sample to the
// fixture's values, and an empty mapping text gives code 10 without reaching the library.
#include <gtest/gtest.h>
#include <string>
#include "cache/ImportCache.h"
#include "cache/LoaderLibraries.h"
#include "cache/SolvaneFrameData.h"

namespace {
std::string fixture(const std::string& name) { return std::string(SOL_FIXTURES_DIR) + "/field3d/" + name; }

float sampleAt(SolvaneFrameData& frame, int channel, float x, float y, float z) {
  frame.getChannel(channel);
  const float p[3] = {x, y, z};
  float v = -1;
  EXPECT_EQ(frame.sampleChannels(p, channel, 1, &v), 1) << channel;
  return v;
}

class DensgateThroughImportF3D : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(CacheIO::initCacheIO(CacheIO::kLoaderDensgate, SOL_LOADER_DIR, SOL_LOADER_SUFFIX) &
                  CacheIO::kLoaderDensgate,
              0);
  }
};
}  // namespace

TEST_F(DensgateThroughImportF3D, MappingTextGivesTheFixtureValues) {
  SolvaneFrameData frame;
  ASSERT_EQ(CacheIO::importF3D(fixture("multi.f3d").c_str(), &frame, "1,fluid:temperature;10,fluid:fuel;", 0), 0);
  EXPECT_EQ(frame.resolution[0], 6);
  EXPECT_EQ(frame.resolution[1], 4);
  EXPECT_EQ(frame.resolution[2], 3);
  // temperature = 300 + i + 10 j + 100 k, fuel = 0.5 i - j + 0.25 k; linear, so the trilinear
  // sample between cells is the formula at the sample point.
  EXPECT_FLOAT_EQ(sampleAt(frame, 1, 2, 1, 1), 412.0f);
  EXPECT_FLOAT_EQ(sampleAt(frame, 1, 2.5f, 1.5f, 0.25f), 300 + 2.5f + 15 + 25);
  EXPECT_FLOAT_EQ(sampleAt(frame, 10, 2.5f, 1, 1), 0.5f);
  EXPECT_FLOAT_EQ(sampleAt(frame, 10, 5, 3, 2), 2.5f - 3 + 0.5f);

  // A vector layer fills the whole velocity, which the dispatch keeps.
  SolvaneFrameData vel;
  ASSERT_EQ(CacheIO::importF3D(fixture("dense_vec3.f3d").c_str(), &vel, "4,vel;", 0), 0);
  // value (i, -j, 0.5 k) over the data window 1..4 x 0..3 x 2..4: cell (x, y, z) is voxel
  // (x + 1, y, z + 2).
  EXPECT_FLOAT_EQ(sampleAt(vel, 4, 1, 2, 0), 2.0f);
  EXPECT_FLOAT_EQ(sampleAt(vel, 5, 1, 2, 0), -2.0f);
  EXPECT_FLOAT_EQ(sampleAt(vel, 6, 1, 2, 0.5f), 1.25f);
}

TEST_F(DensgateThroughImportF3D, EmptyMappingGives10AndHeaderOnlyReadsTheGrid) {
  SolvaneFrameData frame;
  EXPECT_EQ(CacheIO::importF3D(fixture("dense_float.f3d").c_str(), &frame, "", 0), 10);
  ASSERT_EQ(CacheIO::importF3D(fixture("dense_float.f3d").c_str(), &frame, "1,density;", 1), 0);
  EXPECT_EQ(frame.resolution[0], 8);
  EXPECT_TRUE(frame.flags & FrameFlagHeaderOnly);
  EXPECT_FALSE(frame.channels[1].isPresent());
  EXPECT_EQ(CacheIO::importF3D(fixture("ogawa_float.f3d").c_str(), &frame, "1,density;", 0), 6);
}
