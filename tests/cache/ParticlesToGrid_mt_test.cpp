// The liquid step on real pool threads: every channel it fills is the same, bit for bit, for
// 1, 2, 4 and 16 jobs per pass.
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>

#include "GlobalThreadManager.h"
#include "LiquidFrames.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"
#include "cache/ParticlesToGrid.h"

namespace {

// Runs the liquid step repeatedly on one particle set and takes the one-job result as the baseline
// for the higher job counts. The particles are drawn before the loop from a fixed seed, so the job
// count is the only input that changes between runs. Channels are copied into integers before they
// are compared, because float equality would accept 0 against -0 and would reject two NaNs with
// the same bits.
std::vector<uint32_t> bitsOf(const std::vector<float>& v) {
  std::vector<uint32_t> out(v.size());
  if (!v.empty()) std::memcpy(out.data(), v.data(), v.size() * 4);
  return out;
}

}  // namespace

TEST(LiquidThreads, SameChannelsForOneToSixteenJobs) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager registered;
    EXPECT_EQ(SOLUtils::getGlobalThreadManager(), registered.manager);
    const int res[3] = {23, 18, 15};
    std::mt19937 rng(3);
    // A dense blob (many particles per half cell) and a thin spray around it.
    liquidtest::Floats pos = liquidtest::blob(20000, res, 5.0f, rng);
    const liquidtest::Floats spray = liquidtest::blob(3000, res, 8.5f, rng);
    pos.insert(pos.end(), spray.begin(), spray.end());
    // pos.size() counts floats, so colour gets three values per particle and viscosity, sized by
    // pos.size() / 3, gets one.
    const liquidtest::Floats col = liquidtest::randomValues(pos.size(), rng);
    const liquidtest::Floats visc = liquidtest::randomValues(pos.size() / 3, rng);
    std::vector<std::vector<uint32_t>> first;
    for (int threads : {1, 2, 4, 16}) {
      SCOPED_TRACE(threads);
      // A new frame for each job count keeps the channels of the previous run out of the next one.
      SolvaneFrameData f;
      liquidtest::setResolution(f, res[0], res[1], res[2]);
      liquidtest::addSystem(f, "Liquid", pos, col, visc);
      auto t0 = std::chrono::steady_clock::now();
      const ParticlesToGrid::Result r = ParticlesToGrid::liquidToGrid(f, (1u << 26) - 1, threads);
      fprintf(stderr, "DBG %d %f\n", threads, std::chrono::duration<double>(std::chrono::steady_clock::now()-t0).count());
      ASSERT_EQ(r.code, 6);
      ASSERT_EQ(r.filledChannels, (1u << 1) | (7u << 7) | (1u << 22));
      std::vector<std::vector<uint32_t>> got;
      for (int ch : {1, 7, 8, 9, 22}) got.push_back(bitsOf(liquidtest::cells(f.channels[ch])));
      if (first.empty()) {
        // The list starts with 1, so the baseline comes from the single-job run.
        first = got;
      } else {
        for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(got[k] == first[k]) << "channel set " << k;
      }
    }
  });
}
