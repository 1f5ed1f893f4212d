// Grid smoothing on real pool threads: the result of every pass (noise, gradient, blur and
// write-back) is the same for any number of jobs, for dense and for sparse channels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "MemoryVolgate.h"
#include "Watchdog.h"
#include "WinThreadManager.h"
#include "cache/MTSmooth.h"

namespace {

// Pairs createWinThreadManager with destroyWinThreadManager, so the unique_ptr below hands the
// manager back the way it was made instead of calling delete.
struct ManagerDeleter {
  void operator()(LumoUtils::ThreadManager* m) const { LumoUtils::destroyWinThreadManager(m); }
};
using ManagerPtr = std::unique_ptr<LumoUtils::ThreadManager, ManagerDeleter>;

// Three different lengths, so a mixed-up axis would change the result.
const int32_t kSize[3] = {21, 17, 23};
// Nine scale terms, then the offset: cell (x, y, z) maps to (0.1x - 1, 0.1y + 2, 0.1z + 0.5), the
// position the noise is hashed from.
const float kGridToSim[12] = {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f, -1, 2, 0.5f};

// Values jump between neighbours, because 7919 % 101 is 41: the first cells hold 0, 4.1, 8.2 and
// 2.2.
std::vector<float> input() {
  std::vector<float> v(size_t(kSize[0]) * kSize[1] * kSize[2]);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float((i * 7919) % 101) * 0.1f;
  return v;
}

// Builds a fresh grid on each call because run changes the cells in place. The sparse result is
// read back from the grid itself, the dense one from the handle's array.
std::vector<float> smooth(LumoUtils::ThreadManager* m, int jobs, bool sparse) {
  const std::vector<float> in = input();
  FloatGridHandle h;
  void* grid = nullptr;
  if (sparse) {
    grid = memvolgate::createGrid(kSize[0], kSize[1], kSize[2], 1);
    memvolgate::fillSlot(grid, 0, in.data());
    EXPECT_TRUE(h.create());
    h.holder->refCount = 1;
    h.holder->kind = 1;
    h.holder->sparseGrid = grid;
    h.present = 1;
  } else {
    EXPECT_TRUE(h.allocate(kSize));
    std::memcpy(h.holder->values.items, in.data(), in.size() * 4);
  }
  MTSmooth s(m);
  s.jobCount = jobs;
  EXPECT_TRUE(s.run(3, h, kSize, kGridToSim, 0.3f, 0.0f, 0.2f));
  std::vector<float> out(in.size());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = sparse ? memvolgate::ReadVDBvoxel(grid, 0, int64_t(i)) : h.holder->values.items[i];
  return out;
}

TEST(MTSmoothThreads, ResultDoesNotDependOnTheJobCount) {
  soltest::withWatchdog([] {
    memvolgate::install();
    ManagerPtr m(LumoUtils::createWinThreadManager());
    for (bool sparse : {false, true}) {
      const std::vector<float> one = smooth(m.get(), 1, sparse);
      // Without this check, a pass that did nothing would satisfy the comparisons below.
      EXPECT_NE(one, input());
      for (int jobs : {2, 3, 5, 8}) EXPECT_EQ(smooth(m.get(), jobs, sparse), one) << jobs << " sparse " << sparse;
    }
    memvolgate::uninstall();
  });
}

}  // namespace
