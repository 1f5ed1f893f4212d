// Cache file locks across threads: a second reader of one file waits in 200 ms steps and gives
// up after 30, a writer's exclusive lock keeps readers out and their names out of the set, two
// spellings of one path are two names, and readers of one file take turns.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KelFixtures.h"
#include "KelWriter.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "cache/CacheFileLock.h"
#include "cache/ImportKel.h"
#include "cache/SolvaneFrameData.h"

namespace {

std::mutex g_sleepLock;
std::vector<unsigned> g_sleeps;
std::function<void(size_t)> g_onSleep;  // told the number of the wait

void hookedSleep(unsigned ms) {
  size_t n;
  {
    std::lock_guard<std::mutex> g(g_sleepLock);
    g_sleeps.push_back(ms);
    n = g_sleeps.size();
  }
  if (g_onSleep) g_onSleep(n);
}

class CacheFileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = soltest::makeTempDir("lock") + "/frame_0001.kel";
    keltest::writeBytes(path, host::KelWriter(5).bytes());
    g_sleeps.clear();
    g_onSleep = nullptr;
    setCacheFileSleep(hookedSleep);
  }
  void TearDown() override {
    setCacheFileSleep(nullptr);
    g_onSleep = nullptr;
  }
  size_t sleeps() {
    std::lock_guard<std::mutex> g(g_sleepLock);
    return g_sleeps.size();
  }
  std::string path;
  SolvaneFrameData frame;
};

TEST_F(CacheFileLockTest, SecondReaderWaitsUntilTheFirstUnlocks) {
  soltest::withWatchdog([&] {
    FILE* first = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(lockCacheFile(&frame, first, path.c_str(), 0));
    std::promise<void> waiting, unlocked;
    std::shared_future<void> go = unlocked.get_future().share();
    g_onSleep = [&](size_t n) {
      if (n == 3) {
        waiting.set_value();
        go.wait();
      }
    };
    std::thread second([&] {
      FILE* f = std::fopen(path.c_str(), "rb");
      EXPECT_TRUE(lockCacheFile(&frame, f, path.c_str(), 0));
      EXPECT_TRUE(unlockCacheFile(&frame, f, path.c_str()));
    });
    waiting.get_future().wait();
    EXPECT_TRUE(keltest::nameHeld(path.c_str()));
    EXPECT_TRUE(unlockCacheFile(&frame, first, path.c_str()));
    unlocked.set_value();
    second.join();
    EXPECT_EQ(sleeps(), 3u);
    for (unsigned ms : g_sleeps) EXPECT_EQ(ms, 200u);
    EXPECT_FALSE(keltest::nameHeld(path.c_str()));
  });
}

TEST_F(CacheFileLockTest, SecondReaderGivesUpAfterThirtyWaits) {
  soltest::withWatchdog([&] {
    FILE* first = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(lockCacheFile(&frame, first, path.c_str(), 0));
    std::thread second([&] {
      SolvaneFrameData other;
      EXPECT_EQ(ImportKel(path.c_str(), &other, 1, 0, nullptr), 3);
    });
    second.join();
    EXPECT_EQ(sleeps(), 30u);
    EXPECT_TRUE(keltest::nameHeld(path.c_str()));  // still the first reader's
    EXPECT_TRUE(unlockCacheFile(&frame, first, path.c_str()));
    EXPECT_FALSE(keltest::nameHeld(path.c_str()));
    EXPECT_EQ(ImportKel(path.c_str(), &frame, 1, 0, nullptr), 0);
  });
}

TEST_F(CacheFileLockTest, WritersExclusiveLockMakesTheReaderGiveUpWithItsNameRemoved) {
  soltest::withWatchdog([&] {
    const int writer = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    std::thread reader([&] {
      const int fds = keltest::openDescriptors();
      EXPECT_EQ(ImportKel(path.c_str(), &frame, 1, 0, nullptr), 3);
      EXPECT_EQ(keltest::openDescriptors(), fds);
    });
    reader.join();
    EXPECT_EQ(sleeps(), 30u);
    EXPECT_FALSE(keltest::nameHeld(path.c_str()));
    // A reader's shared lock in turn keeps the writer out until the read ends.
    ::flock(writer, LOCK_UN);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(lockCacheFile(&frame, f, path.c_str(), 0));
    EXPECT_NE(::flock(writer, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(unlockCacheFile(&frame, f, path.c_str()));
    EXPECT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    ::close(writer);
    EXPECT_EQ(ImportKel(path.c_str(), &frame, 1, 0, nullptr), 0);
  });
}

TEST_F(CacheFileLockTest, TwoSpellingsOfOnePathAreTwoNames) {
  const std::string other = path.substr(0, path.rfind('/')) + "/./frame_0001.kel";
  FILE* a = std::fopen(path.c_str(), "rb");
  FILE* b = std::fopen(other.c_str(), "rb");
  ASSERT_TRUE(lockCacheFile(&frame, a, path.c_str(), 0));
  ASSERT_TRUE(lockCacheFile(&frame, b, other.c_str(), 0));  // shared locks of one file agree
  EXPECT_EQ(sleeps(), 0u);
  EXPECT_TRUE(unlockCacheFile(&frame, a, path.c_str()));
  EXPECT_TRUE(unlockCacheFile(&frame, b, other.c_str()));
  EXPECT_FALSE(unlockCacheFile(&frame, nullptr, path.c_str()));  // nothing held any more
}

TEST_F(CacheFileLockTest, ReadersOfOneFileTakeTurns) {
  // Real waits, short enough for the test. Under heavy load a reader may use up its 30 waits
  // while the others keep the name busy: that refusal must be clean, and is counted apart.
  setCacheFileSleep([](unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  soltest::withWatchdog([&] {
    std::atomic<int> inside{0}, most{0}, ok{0}, refused{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          SolvaneFrameData f;
          FILE* file = std::fopen(path.c_str(), "rb");
          if (!lockCacheFile(&f, file, path.c_str(), 0)) {
            std::fclose(file);
            ++refused;
          } else {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            --inside;
            if (unlockCacheFile(&f, file, path.c_str())) ++ok;
          }
          SolvaneFrameData g;
          const int code = ImportKel(path.c_str(), &g, 1, 0, nullptr);
          if (code == 0)
            ++ok;
          else if (code == 3)
            ++refused;  // the name was busy for the one attempt of noWait
        }
      });
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(ok.load() + refused.load(), 4 * 20 * 2);
    EXPECT_GT(ok.load(), 4 * 20 * 2 / 2);
    EXPECT_FALSE(keltest::nameHeld(path.c_str()));
  });
}

}  // namespace
