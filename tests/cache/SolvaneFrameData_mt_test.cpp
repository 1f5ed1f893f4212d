// The frame under renderer threads: many threads asking for the same channels at once get one
// decode and one shared holder each (plain codec channel, colour from the packed colour
// channel, Speed from velocity, ranges), and the frame lock excludes and re-enters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "SolvaneFrameDataFixtures.h"
#include "Watchdog.h"

using frametest::LogCapture;
using frametest::lossless;
using frametest::ramp;

namespace {

const int kThreads = 12;

void startTogether(std::atomic<int>& ready) {
  ready.fetch_add(1);
  while (ready.load() < kThreads) std::this_thread::yield();
}

}  // namespace

TEST(SolvaneFrameDataMT, SameChannelsFromManyThreadsDecodeOnce) {
  soltest::withWatchdog([] {
    LogCapture log;
    const int nx = 48, ny = 40, nz = 24;
    const int64_t cells = int64_t(nx) * ny * nz;
    host::PackedGridWriter w;
    const auto t = ramp(cells, 1);
    w.addCodecChannel(1, t.data(), cells, lossless());
    for (int a = 4; a <= 6; ++a) {
      const auto v = ramp(cells, a);
      w.addCodecChannel(a, v.data(), cells, lossless());
    }
    std::vector<uint32_t> words(static_cast<size_t>(cells));
    for (int64_t i = 0; i < cells; ++i) words[size_t(i)] = host::packRGB(uint8_t(i), uint8_t(i >> 8), 7);
    w.addColorChannel(words.data(), cells);
    SolvaneFrameData f;
    frametest::setResolution(f, nx, ny, nz);
    f.version = 6;
    f.channelMask = (1 << 1) | (1 << 4) | (1 << 5) | (1 << 6) | (1 << 18);
    frametest::setPacked(f, w.words());

    const int channels[] = {1, 3, 7, 8, 9};
    const int kinds = int(sizeof channels / sizeof channels[0]);
    std::vector<FloatGridHolder*> seen(size_t(kThreads * kinds), nullptr);
    std::vector<float> ranges(size_t(kThreads) * 2);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k] {
        startTogether(ready);
        for (int j = 0; j < kinds; ++j) {
          const int c = channels[(j + k) % kinds];  // threads start on different channels
          const FloatGridHandle& h = f.getChannel(c);
          seen[size_t(k * kinds + (j + k) % kinds)] = h.isPresent() ? h.holder : nullptr;
        }
        f.getChannelRange(1, &ranges[size_t(k) * 2]);
      });
    }
    for (auto& th : threads) th.join();

    for (int j = 0; j < kinds; ++j) {
      FloatGridHolder* first = seen[size_t(j)];
      ASSERT_NE(first, nullptr) << channels[j];
      for (int k = 1; k < kThreads; ++k) EXPECT_EQ(seen[size_t(k * kinds + j)], first) << channels[j];
      EXPECT_EQ(first, f.channels[channels[j]].holder);
      EXPECT_EQ(first->refCount, 2) << "render handle and file handle only: " << channels[j];
    }
    for (int k = 0; k < kThreads; ++k) {
      EXPECT_EQ(ranges[size_t(k) * 2], 93.0f);
      EXPECT_EQ(ranges[size_t(k) * 2 + 1], 96 * 0.25f);
    }
    EXPECT_EQ(f.channels[7].holder->values.items[5], 5.0f * 0.003921569f);
    EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();
  });
}

// Threads that ask for different colour components of a frame that stores only the packed
// colour channel all fall back to the packed channel; the first expands it, the others must
// find the components there instead of decoding again. Many small frames make the overlap of
// those fallbacks likely in every run.
TEST(SolvaneFrameDataMT, ColourComponentsFromManyThreadsExpandOnce) {
  soltest::withWatchdog([] {
    LogCapture log;
    const int nx = 8, ny = 4, nz = 4;
    const int64_t cells = int64_t(nx) * ny * nz;
    std::vector<uint32_t> words(static_cast<size_t>(cells));
    for (int64_t i = 0; i < cells; ++i)
      words[size_t(i)] = host::packRGB(uint8_t(i), 255, uint8_t(3 * i));
    host::PackedGridWriter w;
    w.addColorChannel(words.data(), cells);
    const int threadCount = 16, rounds = 60;
    for (int round = 0; round < rounds; ++round) {
      SolvaneFrameData f;
      frametest::setResolution(f, nx, ny, nz);
      f.version = 6;
      f.channelMask = 1 << 18;
      f.channelMap[1] = 9;  // a second render channel showing a component
      frametest::setPacked(f, w.words());
      std::vector<FloatGridHolder*> seen(size_t(threadCount) * 4, nullptr);
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int k = 0; k < threadCount; ++k) {
        threads.emplace_back([&, k] {
          ready.fetch_add(1);
          while (ready.load() < threadCount) std::this_thread::yield();
          const int order[4] = {7, 8, 9, 1};
          for (int j = 0; j < 4; ++j) {
            const int c = order[(j + k) % 4];
            const FloatGridHandle& h = f.getChannel(c);
            seen[size_t(k) * 4 + size_t((j + k) % 4)] = h.isPresent() ? h.holder : nullptr;
          }
        });
      }
      for (auto& th : threads) th.join();
      const int render[4] = {7, 8, 9, 1}, file[4] = {7, 8, 9, 9};
      for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(testing::Message() << "round " << round << " channel " << render[j]);
        FloatGridHolder* first = f.fileChannels[file[j]].holder;
        ASSERT_NE(first, nullptr);
        for (int k = 0; k < threadCount; ++k) ASSERT_EQ(seen[size_t(k) * 4 + size_t(j)], first);
        ASSERT_EQ(f.channels[render[j]].holder, first);
      }
      // Component 9 is shared by the file handle and render channels 1 and 9; 7 and 8 by two.
      ASSERT_EQ(f.fileChannels[7].holder->refCount, 2) << "round " << round;
      ASSERT_EQ(f.fileChannels[8].holder->refCount, 2) << "round " << round;
      ASSERT_EQ(f.fileChannels[9].holder->refCount, 3) << "round " << round;
      ASSERT_FALSE(f.fileChannels[18].isPresent());
      ASSERT_EQ(f.channels[7].holder->values.items[5], 5.0f * 0.003921569f);
      ASSERT_EQ(f.channels[8].holder->values.items[5], 255.0f * 0.003921569f);
      ASSERT_EQ(f.channels[1].holder->values.items[5], 15.0f * 0.003921569f);
    }
    EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();
  });
}

TEST(FrameLockMT, ExcludesOtherThreadsAndReenters) {
  soltest::withWatchdog([] {
    FrameLock lock;
    int64_t counter = 0;  // plain: only the lock orders the writers
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    const int rounds = 2000;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&] {
        startTogether(ready);
        for (int i = 0; i < rounds; ++i) {
          FrameLockGuard outer(lock);
          {
            FrameLockGuard inner(lock);
            ++counter;
          }
          ++counter;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, int64_t(2) * kThreads * rounds);
    EXPECT_EQ(lock.flag.load(), 0);
    EXPECT_EQ(lock.owner.load(), 0);
  });
}
