// The skip map on real pool threads: jobs interleave their cells, so the bits of one word come
// from several jobs; 1, 2, 3 and all threads must give the same map as the plain reference.
#include <gtest/gtest.h>

#include <vector>

#include "RegisteredThreadManager.h"
#include "TestVolumeShader.h"
#include "TranspMapReference.h"
#include "Watchdog.h"

TEST(TransparencyMapMT, ThreadCountsGiveOneMap) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager threads;
    for (int sampler : {1, 2}) {
      vstest::TestVolumeShader s;
      s.setSize(37, 29, 23);
      s.renderParams.sampler = sampler;
      s.renderParams.smoketransp = -1.0f;
      s.renderParams.shadingRequest = 2 | 0x70;
      s.flags |= VolumeFlag::kDiffuse | VolumeFlag::kEmission;
      s.renderParams.fire_opacity_mode = 1;
      std::vector<float> ramp(kRampEntries, 1.0f);
      std::fill(ramp.begin(), ramp.begin() + 2400, 0.0f);
      s.opacityRamp = ramp.data();
      ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotOpacity, [](int x, int y, int z) {
        return ((x * 13 + y * 7 + z * 3) % 17 == 0) ? 0.5f : 0.1f;
      }));
      ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotGreen, [](int x, int y, int z) {
        return (x > 20 && (y + z) % 9 == 0) ? 0.25f : 0.0f;
      }));
      const std::vector<bool> expect = vstest::referenceSkipMap(s);
      size_t skipped = 0;
      for (bool b : expect) skipped += b;
      ASSERT_GT(skipped, 0u);
      ASSERT_LT(skipped, expect.size());
      for (int t : {1, 2, 3, -1}) {
        // Words full of set bits first, so a lost clear or set would show.
        vstest::runSkipMapJobs(s, t, true);
        EXPECT_EQ(vstest::mapBits(s), expect) << "sampler " << sampler << " threads " << t;
      }
    }
  });
}
