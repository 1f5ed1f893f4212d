// Concurrent use of one sparse grid: eight threads reading, and eight threads writing disjoint
// voxels of existing leaves.
#include <gtest/gtest.h>
#include <future>
#include <thread>
#include <vector>
#include "VdbFixtures.h"
#include "VdbSparseGrid.h"

// Fills one slot from a fog grid, lets eight threads sum it at once, and then lets eight threads
// overwrite it. Both phases run inside an async task, so a deadlock shows up as a timeout. The
// final check runs after the task has finished.
TEST(VdbSparseGridConcurrent, ReadsAndDisjointWritesFromEightThreads) {
  int size[3] = {16, 8, 7};
  openvdb::Coord origin(-3, 2, 5);
  auto tree = vdbtest::fogGrid("d", 1.0f, origin, openvdb::Coord(12, 9, 11));
  volgate::VdbSparseGrid grid(origin, size);
  grid.setSlot(0, tree->deepCopy());
  const int64_t n = 16 * 8 * 7;
  auto run = [&](auto body) {
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) ts.emplace_back(body, t);
    for (auto& th : ts) th.join();
  };
  auto watchdog = std::async(std::launch::async, [&] {
    std::vector<double> sums(8, 0.0);
    run([&](int t) {
      double s = 0;
      for (int rep = 0; rep < 20; ++rep)
        for (int64_t i = 0; i < n; ++i) s += grid.read(0, i);
      // The threads add the same values in the same order, so the sums can be compared exactly.
      sums[size_t(t)] = s;
    });
    for (int t = 1; t < 8; ++t) EXPECT_EQ(sums[size_t(t)], sums[0]);
    run([&](int t) {
      // Thread t takes t, t + 8, t + 16 and so on, so no index has two writers.
      for (int64_t i = t; i < n; i += 8) grid.write(0, i, float(i));
    });
  });
  ASSERT_EQ(watchdog.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  watchdog.get();
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(grid.read(0, i), float(i)) << i;
}
