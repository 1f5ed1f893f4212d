// The volume instance tree under many render threads: the first query builds, the rest wait.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../common/Watchdog.h"
#include "QNDTreeHelpers.h"

using namespace qndtest;

TEST(QNDTreeThreads, ManyThreadsBuildOnce) {
  // Threads waiting for a build that never signals would hang the run, so the watchdog bounds the
  // test.
  soltest::withWatchdog([] {
    const std::vector<Box> boxes = randomBoxes(3000, 21);
    for (int method = 0; method <= 3; ++method) {
      // A tree filled and built by one thread is the reference for the node count below.
      host::VolumeInstanceTree once(settings(method, 64, 8, true));
      addAll(once, boxes);
      ASSERT_TRUE(once.ensureBuilt());

      host::VolumeInstanceTree tree(settings(method, 64, 8, true));
      std::vector<std::thread> adders;
      // Instances arrive from several threads too; the lock serialises them.
      for (int t = 0; t < 4; ++t)
        adders.emplace_back([&, t] {
          // Adder t takes boxes t, t + 4, t + 8 and so on, so the records arrive in an order that
          // changes between runs.
          for (size_t i = size_t(t); i < boxes.size(); i += 4) QNDTree::addVolumeInstance(&tree, nullptr, boxes[i]);
        });
      for (auto& a : adders) a.join();
      std::atomic<int> ready{0}, ok{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
          // The threads spin until the eighth arrives, so they reach ensureBuilt() close together.
          ++ready;
          while (ready.load() < 8) std::this_thread::yield();
          if (tree.ensureBuilt() && tree.root != 0) ++ok;
        });
      for (auto& t : threads) t.join();
      EXPECT_EQ(ok.load(), 8);
      EXPECT_EQ(tree.gatheredCount, 3000);
      // A second build would hand out more nodes than the reference did.
      EXPECT_EQ(tree.nodePool.handedOut, once.nodePool.handedOut);
      TreeChecker(tree).check();
    }
  });
}
