// The volume instance tree's queries on many render threads: every thread's first query races
// the build and the others' walks, and one thread's refused storage fails the tree while the
// others walk it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <lumo/lumalloc.h>

#include "../common/Watchdog.h"
#include "QNDTreeQueriesHelpers.h"

using namespace qndtest;

namespace {

struct RayCase {
  Vector o, d;
  std::vector<std::pair<const VolumeShader*, GridRay>> want;
};

std::vector<RayCase> rays(const std::vector<Instance>& all, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<RayCase> out;
  for (int i = 0; i < n; ++i) {
    RayCase r;
    r.o = Vector(70 * u(rng), 70 * u(rng), 70 * u(rng));
    r.d = unit(Vector(u(rng), u(rng), u(rng)));
    // The reference is worked out before any thread starts and is only read afterwards. It comes
    // sorted by shader pointer.
    r.want = bruteForce(all, r.o, r.d, 0, 200);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

TEST(QNDTreeQueriesThreads, FirstQueriesRaceTheBuild) {
  soltest::withWatchdog([] {
    const std::vector<Instance> all = randomInstances(2000, 11);
    const std::vector<RayCase> cases = rays(all, 60, 12);
    for (bool prealloc : {false, true}) {
      host::VolumeInstanceTree tree(settings(0, 64, 8, prealloc));
      // Above the 2000 instances, so that the level limit does not shorten a list.
      tree.maxTranspLevels = 8192;
      addInstances(tree, all);
      std::atomic<int> ready{0}, wrong{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
          // Each thread reports in and waits for the other seven. Otherwise the first could finish
          // the build before the last had started.
          ++ready;
          while (ready.load() < 8) std::this_thread::yield();
          for (size_t i = 0; i < cases.size(); ++i) {
            // Thread t starts 7 t cases further on, thread 3 at case 21 for example, and still
            // visits each case once.
            const RayCase& c = cases[(i + size_t(t) * 7) % cases.size()];
            int n = 0;
            // The parity of i + t picks the query, so on the first round even threads use the
            // plain one and odd threads the large one, both against an unbuilt tree.
            const VolumeShaderBBoxIntersectEntry* e =
                (i + size_t(t)) % 2 ? tree.collectRayPrimitivesLarge(&n, &c.o, &c.d, 0, 200, t)
                                    : tree.collectRayPrimitives(&n, &c.o, &c.d, 0, 200, t);
            std::vector<const VolumeShader*> got, want;
            for (int k = 0; e && k < n; ++k) got.push_back(e[k].shader);
            for (const auto& w : c.want) want.push_back(w.first);
            // The order of the entries is not compared. Only got needs sorting, as want is sorted
            // already.
            std::sort(got.begin(), got.end());
            // Null counts as an error even when nothing is hit: a ray that misses everything must
            // give a valid pointer and n = 0.
            if (!e || got != want) ++wrong;
            if ((tree.anyRayHit(&c.o, &c.d, 0, 200, t) != 0) != !want.empty()) ++wrong;
          }
        });
      for (auto& th : threads) th.join();
      EXPECT_EQ(wrong.load(), 0);
      // Read after the join, when no query can still be using the bits.
      EXPECT_TRUE(bitmapsClear(tree));
    }
  });
}

TEST(QNDTreeQueriesThreads, OneThreadsRefusedStorageWhileOthersWalk) {
  soltest::withWatchdog([] {
    const std::vector<Instance> all = randomInstances(2000, 13);
    const std::vector<RayCase> cases = rays(all, 40, 14);
    host::VolumeInstanceTree tree(settings(0, 64, 8, false));
    tree.maxTranspLevels = 8192;
    addInstances(tree, all);
    // Threads 1 to 7 have their storage; thread 0 has none yet.
    for (int t = 1; t < 8; ++t) {
      int n = 0;
      ASSERT_NE(tree.collectRayPrimitives(&n, &cases[0].o, &cases[0].d, 0, 200, t), nullptr);
    }
    std::atomic<int> ready{0}, wrong{0}, answered{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> walkers;
    for (int t = 1; t < 8; ++t)
      walkers.emplace_back([&, t] {
        ++ready;
        while (!stop.load()) {
          for (const RayCase& c : cases) {
            int n = 0;
            const VolumeShaderBBoxIntersectEntry* e = tree.collectRayPrimitives(&n, &c.o, &c.d, 0, 200, t);
            // After the failure each query may return null, and the walker keeps asking until stop
            // is set.
            if (!e) continue;  // the tree has failed
            ++answered;
            if (size_t(n) != c.want.size()) ++wrong;
            // Following wrappingBox reads the tree's own data, which would go wrong if the failure
            // freed it during a walk.
            for (int k = 0; k < n; ++k)
              if (!e[k].shader || e[k].wrappingBox->shader != e[k].shader) ++wrong;
          }
        }
      });
    while (ready.load() < 7) std::this_thread::yield();
    // Armed once all walkers are running with storage of their own, so that the refusal is met by
    // thread 0's first query.
    lumostub::failNthAllocation(1);
    int n = 0;
    const VolumeShaderBBoxIntersectEntry* e =
        tree.collectRayPrimitives(&n, &cases[1].o, &cases[1].d, 0, 200, 0);
    // Lifted straight after that query, before the checks and the joins can allocate.
    lumostub::resetAllocationHooks();
    stop = true;
    for (auto& w : walkers) w.join();
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(tree.failed.load());
    EXPECT_EQ(wrong.load(), 0);
    // The failed tree keeps its primitives until reset(), which is called only after the walkers
    // have been joined.
    EXPECT_EQ(tree.gatheredCount, 2000);  // not released under the walkers
    tree.reset();
  });
}
