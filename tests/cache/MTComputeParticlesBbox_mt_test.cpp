// Particle passes on real pool threads: the bounds pass and the bit-plane rebuild over ranges
// that split groups of 32 particles give what a plain loop gives.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include "GlobalThreadManager.h"
#include "ParticleChannelEncoder.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"
#include "WinThreadManager.h"
#include "cache/MTComputeParticlesBbox.h"
#include "cache/SolvaneFramePartSys.h"

namespace {
class ParticlePasses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("LUMO_NUM_THREADS", "7", 0); }
  void SetUp() override { ASSERT_NE(manager, nullptr); }
  soltest::RegisteredThreadManager pool;
  LumoUtils::ThreadManager* manager = pool.manager;
};

// Positions with a bad particle now and then.
std::vector<float> positions(int n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-500.0f, 500.0f);
  std::vector<float> p(size_t(n) * 3);
  for (float& v : p) v = u(rng);
  for (int i = 0; i < n; i += 97) p[size_t(i) * 3 + 1] = i % 2 ? 2e5f : NAN;
  return p;
}
}  // namespace

TEST_F(ParticlePasses, BoundsMatchAPlainLoop) {
  const int n = 100003;
  const std::vector<float> p = positions(n);
  float want[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  int64_t wantBad = 0;
  for (int i = 0; i < n; ++i) {
    const float* q = &p[size_t(i) * 3];
    const float s = (q[1] + q[0]) + q[2];
    if (!std::isfinite(s) || std::fabs(s) >= 100000.0f) {
      ++wantBad;
      continue;
    }
    for (int a = 0; a < 3; ++a) {
      want[a] = std::fmin(want[a], q[a]);
      want[3 + a] = std::fmax(want[3 + a], q[a]);
    }
  }
  soltest::withWatchdog([&] {
    for (int round = 0; round < 20; ++round) {
      SolvaneFramePartSys s;
      s.count = n;
      // Packed, so that the first job to read the positions finds them still coded.
      const std::vector<uint8_t> packed = host::packParticleChannel(1, p.data(), n, 3);
      std::memcpy(s.packedBuffer(0, 1, int64_t(packed.size())), packed.data(), packed.size());
      MTComputeParticlesBbox pass(&s);
      ASSERT_TRUE(pass.run());
      EXPECT_GT(pass.threadCount, 1);
      EXPECT_EQ(pass.badCount(), wantBad);
      const MTComputeParticlesBbox::Box b = pass.mergedBox();
      for (int a = 0; a < 6; ++a) ASSERT_EQ(b.v[a], want[a]) << a;
    }
  });
}

TEST_F(ParticlePasses, BitPlaneRebuildOverSplitGroups) {
  // 1001 particles over 7 jobs: every range boundary falls inside a group of 32.
  const int n = 1001;
  std::vector<uint32_t> words(size_t(n) * 3);
  std::mt19937 rng(9);
  for (uint32_t& w : words) w = rng();
  const std::vector<uint8_t> packed = host::packParticleChannel(4, words.data(), n, 3);
  soltest::withWatchdog([&] {
    for (int round = 0; round < 20; ++round) {
      SolvaneFramePartSys s;
      s.count = n;
      std::memcpy(s.packedBuffer(0, 4, int64_t(packed.size())), packed.data(), packed.size());
      const char* d = s.channelData(0, true);
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(std::memcmp(d, words.data(), words.size() * 4), 0) << round;
    }
  });
}
