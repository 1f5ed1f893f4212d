// volgate's sparse entry points from 8 threads at once: reads and cube sums beside writes to
// disjoint voxels whose leaves exist.
#include <gtest/gtest.h>

#include <openvdb/openvdb.h>

#include <thread>
#include <vector>

#include "ImportTestSupport.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "cache/SolvaneFrameData.h"

using importtest::Mappings;
using importtest::vdb;

TEST(VolgateLibraryThreads, ReadsBesideDisjointWrites) {
  ASSERT_TRUE(importtest::loadVolgate());
  const std::string dir = soltest::makeTempDir("vdb");
  // A 64^3 active block (leaves exist everywhere) and a far voxel, so the channel is sparse.
  auto g = openvdb::FloatGrid::create(0.0f);
  g->setName("block");
  g->tree().fill(openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(63)), 1.0f, true);
  g->tree().voxelizeActiveTiles();
  g->tree().setValue(openvdb::Coord(300), 5.0f);
  const std::string path = dir + "/block.vdb";
  openvdb::io::File(path).write({g});

  SolvaneFrameData f;
  Mappings m("1,block;");
  bool complete = false;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &f, &complete, 0, m.items(), m.count(), nullptr), 0);
  FloatGridHolder* h = f.channels[1].holder;
  ASSERT_TRUE(h && h->isSparse());
  const int64_t nx = f.resolution[0], ny = f.resolution[1];
  auto index = [&](int x, int y, int z) { return int64_t(x) + nx * (int64_t(y) + ny * z); };

  constexpr int kThreads = 8;
  std::vector<int> bad(kThreads, 0);
  soltest::withWatchdog([&] {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Writers own the z slices z % 8 == t of the lower half; everyone reads the upper half.
      for (int z = t; z < 32; z += kThreads)
        for (int y = 0; y < 64; ++y)
          for (int x = 0; x < 64; ++x) vdb().WriteVDBvoxel(h->sparseGrid, 1, index(x, y, z), float(t + 2));
      const float w[8] = {0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f};
      for (int z = 32; z < 63; ++z)
        for (int y = 0; y < 63; y += 3)
          for (int x = 0; x < 63; x += 5) {
            const int32_t base[3] = {x, y, z};
            if (vdb().ReadVDBvoxel(h->sparseGrid, 1, index(x, y, z)) != 1.0f) ++bad[size_t(t)];
            if (vdb().SumVDBcube2x2(h->sparseGrid, 1, base, w) != 1.0f) ++bad[size_t(t)];
          }
    });
  for (auto& th : threads) th.join();
  }, 120);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[size_t(t)], 0) << t;
  for (int z = 0; z < 32; ++z)
    ASSERT_EQ(vdb().ReadVDBvoxel(h->sparseGrid, 1, index(7, 9, z)), float(z % kThreads + 2)) << z;
}
