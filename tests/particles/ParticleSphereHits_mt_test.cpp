// Many threads following rays through one sphere tree, each with its own records, illuminator
// and thread slot: every thread sees the surfaces one thread sees, and each slot keeps its own
// thread's random value.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "SphereScene.h"
#include "Watchdog.h"

using LumoUtils::Vector;
using ptest::SphereScene;

namespace {

// Walks the same random rays through one sphere tree, first on a single thread and then on eight
// threads at once, and counts every walk whose hits differ. The single-thread pass fills the
// expected lists before a thread starts; from then on they are only read, and each thread writes
// its own element of the two counter vectors. The counters are checked after the joins, and modes
// 0, 1 and 2 each get a new scene.
constexpr int kThreads = 8;
constexpr int kRays = 150;

// Compares the floats by their bytes, so a difference in the last bit counts as a mismatch.
bool same(const SphereScene::Hit& a, const SphereScene::Hit& b) {
  return a.hits[0] == b.hits[0] && a.hits[1] == b.hits[1] &&
         std::memcmp(&a.t, &b.t, sizeof a.t) == 0 && std::memcmp(&a.pos, &b.pos, sizeof a.pos) == 0 &&
         std::memcmp(&a.normal, &b.normal, sizeof a.normal) == 0;
}

}  // namespace

TEST(SphereHitsThreads, ManyThreadsFollowRaysAsOneThreadDoes) {
  soltest::withWatchdog([] {
    for (int mode : {0, 1, 2}) {
      SphereScene s(mode);
      std::vector<std::pair<Vector, Vector>> rays;
      s.addRandom(1500, rays, kRays);
      s.build();
      std::vector<std::vector<SphereScene::Hit>> expect(kRays);
      size_t surfaces = 0;
      for (int i = 0; i < kRays; ++i) {
        vstest::TestIlluminator illum;
        // Both passes seed with the ray's index, so a ray's random draws do not depend on its
        // thread or round.
        illum.seed = uint32_t(i);
        RayMarchContext r = s.ray(rays[i].first, rays[i].second);
        expect[i] = s.walk(r, illum, 0.0f, 1000);
        surfaces += expect[i].size();
      }
      // Keeps the comparison below from passing on walks that are nearly all empty.
      EXPECT_GT(surfaces, size_t(kRays)) << mode;

      std::vector<int> mismatches(kThreads, 0), slotErrors(kThreads, 0);
      std::vector<std::thread> threads;
      for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
          for (int round = 0; round < 2; ++round)
            for (int i = 0; i < kRays; ++i) {
              vstest::TestIlluminator illum;
              // Gives each thread a slot of its own, read back after every walk.
              illum.threadIndex = n;
              illum.seed = uint32_t(i);
              RayMarchContext r = s.ray(rays[i].first, rays[i].second);
              const auto got = s.walk(r, illum, 0.0f, 1000, true);
              bool ok = got.size() == expect[i].size();
              for (size_t j = 0; ok && j < got.size(); ++j) ok = same(got[j], expect[i][j]);
              if (!ok) ++mismatches[n];
              float saved;
              std::memcpy(&saved,
                          s.common.threadShadeRecords[n].bytes + offsetof(RayMarchContext, threshold),
                          sizeof saved);
              if (saved != r.threshold) ++slotErrors[n];
            }
        });
      // The threads hold references to the scene and the counters, so they must end before either
      // is read or destroyed.
      for (std::thread& t : threads) t.join();
      for (int n = 0; n < kThreads; ++n) {
        EXPECT_EQ(mismatches[n], 0) << "mode " << mode << " thread " << n;
        EXPECT_EQ(slotErrors[n], 0) << "mode " << mode << " thread " << n;
      }
    }
  });
}
