// The Speed pass on real pool threads: dense and sparse velocity give the same cells on one
// job and on every pool thread, each the float length of the velocity, also through a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "MemoryVolgate.h"
#include "RegisteredThreadManager.h"
#include "SolvaneFrameDataFixtures.h"
#include "Watchdog.h"
#include "cache/MTBuildScalarSpeedFromVelocity.h"

namespace {

const int32_t kRes[3] = {37, 29, 23};  // cells not a multiple of the job count
const int64_t kCells = int64_t(kRes[0]) * kRes[1] * kRes[2];

std::vector<float> velocityComponent(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-40.0f, 40.0f);
  std::vector<float> v(static_cast<size_t>(kCells));
  for (float& x : v) x = u(rng);
  return v;
}

uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

class SpeedPass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("LUMO_NUM_THREADS", "7", 0); }
  void SetUp() override {
    memvolgate::install();
    for (int a = 0; a < 3; ++a) v[a] = velocityComponent(11u + unsigned(a));
    for (int64_t i = 0; i < kCells; ++i) {
      const size_t k = size_t(i);
      want[k] = std::sqrt(v[0][k] * v[0][k] + v[1][k] * v[1][k] + v[2][k] * v[2][k]);
    }
  }
  void TearDown() override {
    for (FloatGridHandle& h : velocity) h.release();
    memvolgate::uninstall();
  }

  void makeDense() {
    for (int a = 0; a < 3; ++a) {
      ASSERT_TRUE(velocity[a].allocate(kRes));
      std::memcpy(velocity[a].holder->values.items, v[a].data(), size_t(kCells) * 4);
    }
  }

  // One memvolgate grid with a slot per component, as volgate hands out a vector grid.
  void makeSparse() {
    void* grid = memvolgate::createGrid(kRes[0], kRes[1], kRes[2], 3);
    for (int a = 0; a < 3; ++a) {
      memvolgate::fillSlot(grid, a, v[a].data());
      FloatGridHandle& h = velocity[a];
      ASSERT_TRUE(h.create());
      h.holder->refCount = 1;
      h.holder->kind = 1;
      h.holder->sparseGrid = grid;
      h.holder->sparseSlot = a;
      for (int i = 0; i < 3; ++i) h.holder->size[i] = kRes[i];
      h.present = 1;
    }
  }

  // The cells the pass gives on `threads` jobs; threadCount of the pass in jobs.
  std::vector<float> run(int threads, int* jobs) {
    FloatGridHandle speed;
    EXPECT_TRUE(speed.allocate(kRes));
    const FloatGridHandle* in[3] = {&velocity[0], &velocity[1], &velocity[2]};
    MTBuildScalarSpeedFromVelocity pass(in, speed, kCells);
    EXPECT_TRUE(pass.run(threads));
    *jobs = pass.threadCount;
    std::vector<float> out = frametest::cellsOf(speed);
    speed.release();
    return out;
  }

  void expectSameOnOneAndAllThreads() {
    soltest::withWatchdog([&] {
      int one = 0, all = 0;
      const std::vector<float> a = run(1, &one);
      const std::vector<float> b = run(-1, &all);
      EXPECT_EQ(one, 1);
      EXPECT_GT(all, 1) << "the default count runs on several pool threads";
      ASSERT_EQ(a.size(), size_t(kCells));
      ASSERT_EQ(b.size(), size_t(kCells));
      int wrong = 0;
      for (size_t i = 0; i < a.size() && wrong < 5; ++i) {
        if (bitsOf(a[i]) != bitsOf(want[i]) || bitsOf(b[i]) != bitsOf(want[i])) {
          ADD_FAILURE() << "cell " << i << ": " << a[i] << " / " << b[i] << ", want " << want[i];
          ++wrong;
        }
      }
    });
  }

  soltest::RegisteredThreadManager pool;
  std::vector<float> v[3];
  std::vector<float> want = std::vector<float>(size_t(kCells));
  FloatGridHandle velocity[3];
};

}  // namespace

TEST_F(SpeedPass, DenseVelocitySameCellsOnOneAndAllThreads) {
  makeDense();
  expectSameOnOneAndAllThreads();
}

TEST_F(SpeedPass, SparseVelocitySameCellsOnOneAndAllThreads) {
  makeSparse();
  expectSameOnOneAndAllThreads();
}

// The frame's Speed fallback runs the pass on the registered manager's threads.
TEST_F(SpeedPass, FrameBuildsSpeedFromVelocityOnPoolThreads) {
  soltest::withWatchdog([&] {
    host::PackedGridWriter w;
    for (int a = 0; a < 3; ++a) w.addCodecChannel(4 + a, v[a].data(), kCells, frametest::lossless());
    SolvaneFrameData f;
    frametest::setResolution(f, kRes[0], kRes[1], kRes[2]);
    f.version = 6;
    f.channelMask = (1 << 4) | (1 << 5) | (1 << 6);
    frametest::setPacked(f, w.words());
    const std::vector<float> got = frametest::cellsOf(f.getChannel(3));
    ASSERT_EQ(got.size(), size_t(kCells));
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << i;
  });
}
