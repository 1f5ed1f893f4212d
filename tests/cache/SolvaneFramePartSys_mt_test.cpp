// Cached particle systems under real threads: the first use of a packed channel from many
// threads at once decodes it once, and every thread reads the decoded values; the ID order is
// built once under concurrent lookups.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>
#include "ParticleChannelEncoder.h"
#include "Watchdog.h"
#include "cache/SolvaneFramePartSys.h"

namespace {
// An even number, so the t % 2 split in the decoding test gives four threads to getValue first and
// four to channelData first.
const int kThreads = 8;

// Runs body(t) on kThreads threads released together.
template <class F>
void together(F body) {
  // A start gate: threads count themselves in and spin until all kThreads have arrived, so their
  // first calls overlap instead of the earliest thread finishing the work alone.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      body(t);
    });
  // The threads hold references to ready and body, so they must end before this function returns.
  // Joining also lets the caller read plain results such as seen without atomics.
  for (std::thread& th : threads) th.join();
}
}  // namespace

TEST(SolvaneFramePartSysMT, FirstUseFromManyThreadsDecodesOnce) {
  soltest::withWatchdog([] {
    const int n = 2000;
    std::vector<float> pos(size_t(n) * 3);
    for (size_t i = 0; i < pos.size(); ++i) pos[i] = float(i) * 0.25f - 100.0f;
    for (int method = 0; method <= 4; ++method) {
      host::EncodeOptions lossless;
      // Without this the codec methods 2 and 3 would quantise, and the memcmp below needs
      // identical bits.
      lossless.lossless = true;
      lossless.blockValues = 700;
      const std::vector<uint8_t> packed = host::packParticleChannel(method, pos.data(), n, 3, lossless);
      SolvaneFramePartSys s;
      s.count = n;
      char* p = s.packedBuffer(0, method, int64_t(packed.size()));
      ASSERT_NE(p, nullptr);
      std::memcpy(p, packed.data(), packed.size());

      std::atomic<int> wrong{0};
      std::vector<const char*> seen(kThreads, nullptr);
      together([&](int t) {
        // Half the threads go through getValue, half through channelData first.
        if (t % 2) seen[t] = s.channelData(0, true);
        for (int k = 0; k < n; ++k) {
          // Threads start 251 particles apart and wrap round, so thread 7 begins at 1757 and still
          // visits all 2000.
          const int i = (k + t * 251) % n;
          float v[3];
          if (!s.getValue(i, 0, v) || std::memcmp(v, &pos[size_t(i) * 3], 12) != 0) wrong.fetch_add(1);
        }
        if (!(t % 2)) seen[t] = s.channelData(0, true);
      });
      EXPECT_EQ(wrong.load(), 0) << "method " << method;
      for (const char* q : seen) EXPECT_EQ(q, seen[0]) << "method " << method << ": one decoded block";
      // The packed bytes are released once decoded, so nothing is left to decode a second time.
      EXPECT_EQ(s.channels[0].packed.count, 0);
      EXPECT_EQ(s.getCount(), n);
    }
  });
}

TEST(SolvaneFramePartSysMT, ConcurrentLookupsBuildTheIdOrderOnce) {
  soltest::withWatchdog([] {
    const int n = 3000;
    std::vector<int64_t> ids(n);
    std::iota(ids.begin(), ids.end(), int64_t(-1000));
    std::shuffle(ids.begin(), ids.end(), std::mt19937(11));
    const std::vector<uint8_t> packed = host::packParticleChannel(1, ids.data(), n, 2);
    SolvaneFramePartSys s;
    s.count = n;
    char* p = s.packedBuffer(ParticleChannels::Id, 1, int64_t(packed.size()));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, packed.data(), packed.size());

    std::atomic<int> wrong{0};
    together([&](int t) {
      // The strides overlap: threads 0, 3 and 6 share the indices divisible by 3, so they ask for
      // the same IDs at once.
      for (int i = t; i < n; i += 3)
        if (s.findById(ids[i]) != i) wrong.fetch_add(1);
    });
    EXPECT_EQ(wrong.load(), 0);
    // One entry per particle; a second build appended to the first would show up as a larger
    // count.
    EXPECT_EQ(s.idOrder.count, n);
  });
}
