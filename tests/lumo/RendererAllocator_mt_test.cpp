// The renderer allocator stand-in's counts under many threads: blocks made on one thread and
// freed on another leave the live count, the live bytes and the request count exact.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Watchdog.h"

namespace {

// The live bytes: the smallest cap that still grants one more byte, less one.
size_t liveBytes() {
  size_t lo = 1, hi = size_t(1) << 40;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    lumostub::setLiveBytesCap(mid);
    if (void* p = lumalloc(1)) {
      lufree(p);
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  lumostub::resetAllocationHooks();
  return lo - 1;
}

// Eight threads each make 20000 blocks of 1 to 64 bytes and free the blocks of their
// neighbour; in between, every block and byte is live and counted once.
TEST(RendererAllocatorThreads, CountsStayExactWhenThreadsFreeEachOthersBlocks) {
  soltest::withWatchdog([] {
    constexpr int kThreads = 8, kBlocks = 20000;
    const size_t bytesBefore = liveBytes();
    const int64_t live = lumostub::liveBlocks(), requests = lumostub::allocationRequests();
    std::vector<std::vector<void*>> made(kThreads);
    std::atomic<int> ready{0};
    std::atomic<bool> freeNow{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kBlocks; ++i) made[size_t(t)].push_back(lumalloc(size_t(1 + (i + t) % 64)));
        ready.fetch_add(1);
        while (!freeNow.load()) std::this_thread::yield();
        for (void* p : made[size_t((t + 1) % kThreads)]) lufree(p);
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    for (const std::vector<void*>& blocks : made)
      for (void* p : blocks) ASSERT_NE(p, nullptr);
    EXPECT_EQ(lumostub::liveBlocks(), live + int64_t(kThreads) * kBlocks);
    EXPECT_EQ(lumostub::allocationRequests(), requests + int64_t(kThreads) * kBlocks);

    size_t bytes = 0;
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kBlocks; ++i) bytes += size_t(1 + (i + t) % 64);
    EXPECT_EQ(liveBytes(), bytesBefore + bytes);

    freeNow.store(true);
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(lumostub::liveBlocks(), live);
    EXPECT_EQ(liveBytes(), bytesBefore);
  });
}

}  // namespace
