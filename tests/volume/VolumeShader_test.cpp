// The shader's life cycle: binding a grid size, one live light cache over repeated
// preparations, the release log line, render channel slots with their frame references (the
// registry must be empty after every test) and the base answers of the bridge slots.
#include "volume/VolumeShader.h"

#include <gtest/gtest.h>

#include "../cache/FrameRegistryCheck.h"
#include "VolumeShaderFixtures.h"
#include "cache/FrameDataArray.h"
#include "cache/SolvaneFrameData.h"

namespace {

// Set during static initialisation, so the registry check is in place before the first test runs.
// The first test asserts it.
const bool kChecked = frametest::FrameRegistryCheck::install();

// The line break is part of the text, so the count matches the name only where it ends a log line.
const char kReleaseLine[] = "VolumeShader::releaseVolumeShaderInternal\n";

FloatGridHandle makeGrid(float value) {
  FloatGridHandle h;
  const int32_t size[3] = {2, 2, 2};
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning a
  // handle cannot do.
  EXPECT_TRUE(h.allocate(size));
  for (int64_t i = 0; i < h.holder->values.count; ++i) h.holder->values.items[i] = value;
  return h;
}

// A registered frame with one reference held by the test.
SolvaneFrameData* newFrame() {
  // The caller owns the one reference and has to end with releaseFrame(f), otherwise the registry
  // still holds the frame after the test.
  SolvaneFrameData* f = new SolvaneFrameData;
  EXPECT_EQ(acquireFrame(f, true), f);
  return f;
}

// Read before and after a test, so the comparison does not depend on the registry being empty at
// the start.
int registered() { return getFrameRegistry()->count; }

}  // namespace

TEST(VolumeShaderGrid, NegativeSizeBecomesZeroAndTheBoxFollows) {
  ASSERT_TRUE(kChecked);
  vstest::LogCapture log;
  VolumeShader s;
  const int size[3] = {-4, 10, 3};
  s.setGridSize(size);
  int got[3];
  s.getGridSize(got);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 10);
  EXPECT_EQ(got[2], 3);
  // setGridSize sets this bit, even when a side was clamped to zero, and release clears it.
  EXPECT_TRUE(s.flags & 0x2000);
  EXPECT_EQ(log.count("VolumeShader::setGridSize: 0 10 3\n"), 1) << log.text();
  vstest::expectNear(s.gridBox.pmin, 0, 0, 0, 0);
  // The box is built from the clamped size, so its X extent is 0 and not -4.
  vstest::expectNear(s.gridBox.pmax, 0, 10, 3, 0);
}

TEST(VolumeShaderGrid, RepeatedPreparationsKeepOneLightCache) {
  vstest::LogCapture log;
  // A baseline, so caches alive elsewhere do not disturb the counts.
  const int live = vstest::CountedCache::live();
  {
    vstest::CountedCacheShader s;
    const int size[3] = {4, 4, 4};
    s.setGridSize(size);
    s.releaseChannels();
    s.setGridSize(size);
    // The second setGridSize made a second cache, yet one is alive: the old one must be deleted
    // when it is replaced.
    EXPECT_EQ(s.made, 2);
    EXPECT_EQ(vstest::CountedCache::live(), live + 1);
    s.release();
    EXPECT_EQ(vstest::CountedCache::live(), live);
    // The pointer has to be cleared along with the delete, since the shader is prepared again
    // right below and destroyed after that.
    EXPECT_EQ(s.lightCache, nullptr);
    s.setGridSize(size);
    EXPECT_EQ(vstest::CountedCache::live(), live + 1);
  }
  EXPECT_EQ(vstest::CountedCache::live(), live) << "the destructor deletes the cache";
}

TEST(VolumeShaderGrid, OnlyAReleaseAfterABoundGridLogs) {
  vstest::LogCapture log;
  VolumeShader s;
  s.release();
  EXPECT_EQ(log.count(kReleaseLine), 0);
  const int size[3] = {2, 2, 2};
  s.setGridSize(size);
  s.release();
  // The first release cleared the bound bit, so this one has nothing to report.
  s.release();
  EXPECT_EQ(log.count(kReleaseLine), 1) << log.text();
  EXPECT_FALSE(s.flags & 0x2000);
}

TEST(VolumeShaderChannels, SlotsHoldFrameReferencesUntilReleased) {
  const int before = registered();
  SolvaneFrameData* f = newFrame();
  FloatGridHandle grid = makeGrid(3.0f);
  {
    VolumeShader s;
    s.setChannel(f, VolumeShader::kSlotOpacity, grid);
    // One reference from newFrame and one from the slot. The grid's holder is counted the same
    // way, by the test's handle and the slot's.
    EXPECT_EQ(f->refCount, 2);
    EXPECT_EQ(s.channelFrames[2], f);
    EXPECT_TRUE(s.renderChannels[2].isPresent());
    EXPECT_EQ(s.renderChannels[2].holder, grid.holder);
    EXPECT_EQ(grid.holder->refCount, 2);

    // Binding a slot to itself keeps the grid and the one reference.
    s.setChannel(f, 2, s.renderChannels[2]);
    EXPECT_EQ(f->refCount, 2);
    EXPECT_EQ(grid.holder->refCount, 2);
    EXPECT_TRUE(s.renderChannels[2].isPresent());

    // No frame: the grid is bound, no reference taken.
    s.setChannel(nullptr, VolumeShader::kSlotSurface, grid);
    EXPECT_EQ(s.channelFrames[3], nullptr);
    EXPECT_TRUE(s.renderChannels[3].isPresent());
    EXPECT_EQ(f->refCount, 2);

    // A handle that is not present empties the slot and drops its reference.
    FloatGridHandle none;
    // A second slot takes its own reference to the same frame, so the count is one for the test
    // plus one per bound slot: 3 here, and 2 once slot 12 is emptied.
    s.setChannel(f, 12, grid);
    EXPECT_EQ(f->refCount, 3);
    s.setChannel(f, 12, none);
    EXPECT_FALSE(s.renderChannels[12].isPresent());
    EXPECT_EQ(s.channelFrames[12], nullptr);
    EXPECT_EQ(f->refCount, 2);

    s.releaseChannels();
    // Slots 2 and 3 were still bound, but slot 3 had no frame, so one frame reference is dropped
    // and the test's own remains.
    EXPECT_EQ(f->refCount, 1);
    for (int i = 0; i < VolumeShader::kRenderChannels; ++i) {
      EXPECT_EQ(s.renderChannels[i].holder, nullptr) << i;
      EXPECT_EQ(s.channelFrames[i], nullptr) << i;
    }
    EXPECT_EQ(grid.holder->refCount, 1);

    s.setChannel(f, 0, grid);
    s.setChannel(f, 7, grid);
    EXPECT_EQ(f->refCount, 3);
    // release() has to let go of the channels too: 3 falls to 1, one for each of slots 0 and 7.
    s.release();
    EXPECT_EQ(f->refCount, 1);
    // Left bound on purpose, so the end of the scope tests the destructor.
    s.setChannel(f, 5, grid);
  }
  EXPECT_EQ(f->refCount, 1) << "the destructor drops the last binding's reference";
  EXPECT_EQ(grid.holder->refCount, 1);
  // Drops the last reference, after which the frame must be gone from the registry.
  releaseFrame(f);
  EXPECT_EQ(registered(), before);
}

TEST(VolumeShaderChannels, ASlotOutsideTheTableIsRefused) {
  vstest::LogCapture log;
  SolvaneFrameData* f = newFrame();
  FloatGridHandle grid = makeGrid(1.0f);
  VolumeShader s;
  // Both calls must be turned down before a reference is taken or a slot written, with one log
  // message each.
  s.setChannel(f, 15, grid);
  s.setChannel(f, -1, grid);
  EXPECT_EQ(f->refCount, 1);
  EXPECT_EQ(grid.holder->refCount, 1);
  EXPECT_EQ(log.count("setChannel"), 2);
  releaseFrame(f);
}

TEST(VolumeShaderChannels, TexCoordsComeFromTheTexChannelsOrTheGridSize) {
  VolumeShader s;
  const int size[3] = {4, 10, 3};
  s.setGridSize(size);
  LumoUtils::Vector uvw;
  // With no texture channels bound the position is divided by the grid size: 2 / 4, 5 / 10 and 1.5
  // / 3 are all 0.5.
  vstest::expectNear(s.getTexCoords(uvw, LumoUtils::Vector(2, 5, 1.5f), 1), 0.5f, 0.5f, 0.5f);

  // Linear U = 0.1 x, V = 0.2 y, W = 0.3 z: trilinear reads them exactly.
  const float slope[3] = {0.1f, 0.2f, 0.3f};
  for (int c = 0; c < 3; ++c) {
    FloatGridHandle h;
    const int32_t gs[3] = {4, 10, 3};
    ASSERT_TRUE(h.allocate(gs));
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 4; ++x) {
          const int pos[3] = {x, y, z};
          // X runs fastest, as in the shader's grids. Channel c varies along axis c alone, so
          // mixed-up channels or axes would give different numbers.
          h.holder->values.items[x + 4 * (y + 10 * z)] = slope[c] * float(pos[c]);
        }
    // h ends with this pass of the loop, so the slot's own reference has to keep the values alive
    // for the lookup below.
    s.setChannel(nullptr, VolumeShader::kSlotTexU + c, h);
  }
  // The channels give 0.1 * 1.5 = 0.15, 0.2 * 2.25 = 0.45 and 0.3 * 0.5 = 0.15. Dividing by the
  // grid size would give 0.375, 0.225 and 0.167, so the bound channels clearly win.
  vstest::expectNear(s.getTexCoords(uvw, LumoUtils::Vector(1.5f, 2.25f, 0.5f), 1), 0.15f,
                     0.45f, 0.15f);
}

TEST(VolumeShaderSlots, BaseAnswersNothing) {
  VolumeShader s;
  LumoUtils::AColor c = s.SampleTexture(0, LumoUtils::Vector(1, 1, 1), LumoUtils::Vector(1, 1, 1));
  EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
  EXPECT_FALSE(s.hasTexture(0));
  EXPECT_FALSE(s.isLinkedShader(&s));
  vstest::expectNear(s.getVelocity(LumoUtils::Vector(1, 2, 3)), 0, 0, 0, 0);
  EXPECT_EQ(s.getHostObject(1), nullptr);
  // The base class has no progress object to hand out, and setProgress answers false. The two
  // calls after it return nothing and have to work without one.
  EXPECT_EQ(s.startProgress(), nullptr);
  EXPECT_FALSE(s.setProgress(5, 10));
  s.setProgressText("x");
  s.endProgress();

  const float w[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1};
  s.setTransforms(vstest::makeTransform(w), vstest::makeTransform(w), vstest::makeTransform(w));
  LumoUtils::Transform open, close;
  s.getGridTransforms(open, close);
  // getGridTransforms hands out the inverses, grid to world, as stored: the input scales by 2, so
  // these scale by 0.5.
  vstest::expectTransformNear(open, s.gridToWorld[0], 0);
  vstest::expectTransformNear(close, s.gridToWorld[1], 0);
  // Called through the interface to check that the override answers there. The sizes start at 1,
  // so a sum of 0 shows they were written; no grid size has been set on this shader.
  ISolvaneFXVolRendSampler* sampler = &s;
  int size[3] = {1, 1, 1};
  sampler->getGridSize(size);
  EXPECT_EQ(size[0] + size[1] + size[2], 0);
}
