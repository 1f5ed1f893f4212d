// Particle blending by ID against the particle-by-particle reference on one thread, and blends
// whose allocations fail one after another.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include "ParticleBlendReference.h"
#include "SolvaneFrameDataFixtures.h"

namespace {

TEST(ParticleBlendPaths, BlendByIdMatchesTheReferenceOnOneThread) {
  frametest::LogCapture log;
  partref::checkEveryCase(3000);
}

// A failed allocation drops what it was for (the system's entries, or one channel, logged) and
// leaves the rest as the reference has it; nothing outlives the blended frame.
TEST(ParticleBlendPaths, EveryFailedAllocationOfABlendByIdLeavesNoLeak) {
  const partref::Case c = partref::cases(300)[4];
  const partref::Expected e = partref::reference(c);
  SolvaneFrameData A, B;
  partref::setFrames(A, B, c);
  {
    SolvaneFrameData warm;
    FrameLoadResult r;
    blendParticlesById(&r, &A, &B, &warm, c.w, c.offsetA, c.offsetB);
  }
  int dropped = 0, whole = 0;
  for (int nth = 1; nth < 400 && whole < 10; ++nth) {
    frametest::LogCapture log;
    const int64_t live = lumostub::liveBlocks();
    {
      SolvaneFrameData C;
      FrameLoadResult r;
      lumostub::failNthAllocation(nth);
      blendParticlesById(&r, &A, &B, &C, c.w, c.offsetA, c.offsetB);
      lumostub::failNthAllocation(0);
      EXPECT_EQ(r.code, ParticleBlendOk) << "allocation " << nth;
      bool all = C.particleSystems.count == 1;
      for (int ch : {0, 1, 3, 4, 10, 12}) {
        if (!all) break;
        SolvaneFramePartSys& s = C.particleSystems.items[0];
        if (!s.hasChannel(ch)) {
          all = false;
          continue;
        }
        EXPECT_EQ(s.count, int32_t(e.ids.size()));
        if (ch == 10) continue;
        const uint32_t* got = reinterpret_cast<const uint32_t*>(s.channelData(ch, false));
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(std::equal(e.words[ch].begin(), e.words[ch].end(), got)) << "channel " << ch << ", allocation " << nth;
      }
      if (all) {
        ++whole;
      } else {
        whole = 0;
        ++dropped;
        if (C.particleSystems.count == 1) {
          EXPECT_GE(log.count("[ERROR] Failed to allocate channel "), 1) << "allocation " << nth;
        }
      }
    }
    EXPECT_EQ(lumostub::liveBlocks(), live) << "allocation " << nth;
  }
  EXPECT_GE(dropped, 5);
  lumostub::resetAllocationHooks();
}

}  // namespace
