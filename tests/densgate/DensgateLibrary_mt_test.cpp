// densgate under threads: imports and listings of several fixtures from many threads at once
// (the library serialises its use of HDF5) each give the frame a single-threaded import gives.
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "DensgateLibrary.h"
#include "Watchdog.h"
#include "cache/GridMapping.h"
#include "cache/SolvaneFrameData.h"

namespace {
std::string fixture(const std::string& name) { return std::string(SOL_FIXTURES_DIR) + "/field3d/" + name; }

struct Job {
  const char* file;
  const char* mapping;
  int channel;
};

// The cells of one channel after an import, or empty when the import failed.
std::vector<float> importCells(const Job& j) {
  SolvaneFrameData frame;
  frame.reset(false);
  CacheIO::GridMappingList list;
  CacheIO::parseGridMappings(j.mapping, list);
  if (densgateLibrary().importFrame(fixture(j.file).c_str(), &frame, 0, list.items, list.count) != 0) return {};
  const FloatGridHandle& h = frame.channels[j.channel];
  if (!h.isPresent()) return {};
  return std::vector<float>(h.holder->values.items, h.holder->values.items + h.holder->values.count);
}
}  // namespace

TEST(DensgateLibraryMT, ConcurrentImportsMatchSerialOnes) {
  const Job jobs[] = {{"dense_float.f3d", "1,density;", 1},
                      {"dense_vec3.f3d", "4,vel;", 6},
                      {"sparse_float.f3d", "2,smoke;", 2},
                      {"multi.f3d", "2,vapor:smoke;", 2}};
  std::vector<std::vector<float>> want;
  for (const Job& j : jobs) {
    want.push_back(importCells(j));
    ASSERT_FALSE(want.back().empty()) << j.file;
  }
  soltest::withWatchdog([&] {
    const int threads = 8, rounds = 10;
    std::atomic<int> mismatches{0}, ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < threads) std::this_thread::yield();
        char names[256];
        for (int r = 0; r < rounds; ++r) {
          const int k = (t + r) % 4;
          if (importCells(jobs[k]) != want[size_t(k)]) mismatches.fetch_add(1);
          if (densgateLibrary().availableChannels(fixture("multi.f3d").c_str(), names, sizeof names) != 3)
            mismatches.fetch_add(1);
        }
      });
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(mismatches.load(), 0);
  });
}
