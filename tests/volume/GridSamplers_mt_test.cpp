// Many threads sampling the same dense and sparse holders at once get the values one thread
// gets alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "MemoryVolgate.h"
#include "SamplerReference.h"
#include "volume/GridSamplers.h"

using LumoUtils::Vector;

namespace {

// Samples every table entry at every position, channel 0 dense and channel 1 sparse.
std::vector<float> sampleAll(const FloatGridHandle* h, const std::vector<Vector>& ps) {
  std::vector<float> r;
  r.reserve(ps.size() * 24 * 2);
  for (int e = 0; e < 24; ++e)
    for (const Vector& p : ps) {
      float out[2] = {0, 0};
      // Mask 3 asks for channels 0 and 1; the weighted mask 0 and weight channel -1 leave the
      // weighted pass out.
      interpolationHandlers[e](h, p, out, 2, 3, 0, -1);
      r.push_back(out[0]);
      r.push_back(out[1]);
    }
  return r;
}

}  // namespace

class GridSamplersMT : public ::testing::Test {
 protected:
  void SetUp() override { memvolgate::install(); }
  void TearDown() override { memvolgate::uninstall(); }
};

TEST_F(GridSamplersMT, ConcurrentReadersAgreeWithASingleReader) {
  std::mt19937 rng(4);
  const samplerref::Grid g = samplerref::randomGrid(9, 7, 8, rng);
  samplerref::GuardedDense dense(g);
  samplerref::SparseCopy sparse(g);
  FloatGridHandle h[2];
  // Copying the handles raises the reference counts here, before any thread starts. The threads
  // get h by pointer and copy no handle.
  h[0] = dense.handle;
  h[1] = sparse.handle;
  // Reaches past both ends of the 9 x 7 x 8 grid, so clamping and wrapping are exercised too.
  std::uniform_real_distribution<float> d(-3.0f, 12.0f);
  std::vector<Vector> ps;
  for (int i = 0; i < 500; ++i) ps.emplace_back(d(rng), d(rng), d(rng));
  const std::vector<float> want = sampleAll(h, ps);

  auto run = std::async(std::launch::async, [&] {
    const int kThreads = 6;
    std::vector<std::vector<float>> got(kThreads);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of got, which has its full size beforehand, so no
    // lock is needed. t is captured by value because the loop goes on changing it.
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] { got[size_t(t)] = sampleAll(h, ps); });
    for (std::thread& t : threads) t.join();
    return got;
  });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "samplers hung\n");
    // A failed assertion would not end the test: the future from std::async waits in its
    // destructor for the hung task.
    std::abort();
  }
  for (const std::vector<float>& r : run.get()) ASSERT_EQ(r, want);
}
