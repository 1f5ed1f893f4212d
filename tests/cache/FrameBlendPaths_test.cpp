// The blending passes against the general per-cell path on one thread, and blends whose
// allocations fail one after another.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <set>
#include <string>

#include "BlendReference.h"
#include "SolvaneFrameDataFixtures.h"
#include "cache/BlendVector.h"
#include "cache/DenseTrilinear.h"

namespace {

// The passes' dense sampler gives the frame sampler's bits at interior points, on and past every
// face, at non-finite positions and on an axis of one cell.
TEST(FrameBlendPaths, DenseSamplerMatchesTheFrameSampler) {
  const float inf = INFINITY, nan = NAN;
  const float points[][3] = {{1.25f, 2.5f, 0.75f}, {0.0f, 0.0f, 0.0f},   {6.0f, 4.0f, 2.0f},    {5.999f, 3.5f, 1.999f},
                             {-0.5f, 1.0f, 1.0f},  {7.5f, -2.0f, 9.0f},  {3.0f, 4.0f, 0.5f},    {nan, 1.0f, 1.0f},
                             {inf, -inf, 0.5f},    {1e30f, 2.0f, -1e30f}, {2.0000002f, 1.0f, 1.0f}, {-0.0f, 3.9999998f, 1.5f}};
  const int sizes[][3] = {{7, 5, 3}, {7, 5, 1}, {1, 1, 1}, {2, 6, 4}};
  for (const auto& n : sizes) {
    SolvaneFrameData f;
    blendtest::setGrid(f, n[0], n[1], n[2]);
    blendtest::fill(f, 3, [](int x, int y, int z) { return blendref::wave(x, y, z, 3) * (x == 1 ? -1.0f : 1.0f); });
    const blendcells::DenseGrid grid(f.channels[3].holder);
    ASSERT_TRUE(grid.usable());
    for (const auto& p : points) {
      float want = 0.0f;
      f.sampleChannels(p, 3, 1, &want);
      const float got = grid.sample(p);
      EXPECT_EQ(std::memcmp(&got, &want, 4), 0)
          << n[0] << "x" << n[1] << "x" << n[2] << " at " << p[0] << ", " << p[1] << ", " << p[2] << ": " << got
          << " instead of " << want;
    }
  }
}

TEST(FrameBlendPaths, LinearAndVelocityPassesMatchTheGeneralPathOnOneThread) {
  frametest::LogCapture log;
  blendref::checkEveryPair(0.3f);
  blendref::checkEveryPair(0.85f);
}

// Where the CPU runs the eight-cell passes, the scalar dense passes are still checked.
TEST(FrameBlendPaths, ScalarDensePassesMatchTheGeneralPath) {
  frametest::LogCapture log;
  blendcells::setVectorPassesEnabled(false);
  blendref::checkEveryPair(0.3f);
  blendref::checkEveryPair(0.85f);
  blendcells::setVectorPassesEnabled(true);
}

// Every allocation of a blend may fail: the result is then code 2 with the message of what could
// not be had (or a success, for the allocations a blend can do without), and nothing the blend
// allocated outlives the blended frame and the buffers.
TEST(FrameBlendPaths, EveryFailedAllocationOfABlendGivesCode2WithoutLeaks) {
  const std::set<std::string> messages = {
      "Out of memory during frame blending - could not allocate grid channel 1",
      "Out of memory during frame blending - could not allocate grid channel 2",
      "Out of memory during frame blending - could not allocate grid channel 7",
      "Out of memory during frame blending - could not allocate grid channel 8",
      "Out of memory during frame blending - could not allocate grid channel 9",
      "Out of memory during frame blending - could not allocate velocity blend buffers",
      "Out of memory during frame blending - could not allocate packedGridData",
      "Out of memory during frame blending - could not register the blended frame",
      "Frame Blending - the MTLinInterpCache pass could not run",
      "Frame Blending - the MTCalcBlendSource pass could not run",
      "Frame Blending - the MTInterpUsingVelocity pass could not run",
  };
  frametest::LogCapture log;
  for (int method : {0, 1}) {
    SolvaneFrameData A, B;
    blendref::pairs()[1].make(A, B);
    {
      blendtest::Target warm;
      blendtest::Buffers buffers;
      FrameLoadResult r;
      blendFrames(&r, &A, &B, warm.f, 0.4f, method, true, buffers.b);
      ASSERT_EQ(r.code, 6) << r.message.text();
    }
    int failed = 0, blendsInARow = 0;
    for (int nth = 1; nth < 2000 && blendsInARow < 20; ++nth) {
      const int64_t live = lumostub::liveBlocks();
      {
        blendtest::Target target;
        blendtest::Buffers buffers;
        FrameLoadResult r;
        lumostub::failNthAllocation(nth);
        blendFrames(&r, &A, &B, target.f, 0.4f, method, true, buffers.b);
        lumostub::failNthAllocation(0);
        if (r.code == 6) {
          ++blendsInARow;
        } else {
          blendsInARow = 0;
          ++failed;
          EXPECT_EQ(r.code, 2) << "method " << method << ", allocation " << nth;
          EXPECT_EQ(messages.count(r.message.text()), 1u) << r.message.text();
          EXPECT_EQ(target.f->refCount, 0) << "a failed blend is not registered";
        }
      }
      EXPECT_EQ(lumostub::liveBlocks(), live) << "method " << method << ", allocation " << nth;
    }
    EXPECT_GE(failed, 6) << "method " << method;
  }
  lumostub::resetAllocationHooks();
}

}  // namespace
