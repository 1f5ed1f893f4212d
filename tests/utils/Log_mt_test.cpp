// The log under threads: whole lines from concurrent writers, and a null format that returns
// while another thread holds the log mutex.
#include <gtest/gtest.h>
#include <windows.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "Log.h"
#include "TempDir.h"

namespace {
template <class F>
void withWatchdog(F f, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "watchdog: the log threads did not finish\n");
    std::abort();
  }
  done.get();
}

std::promise<void>* g_entered = nullptr;
std::shared_future<void>* g_release = nullptr;

// Holds the sending thread inside the debugger output, that is, inside the log mutex.
void holdInsideTheLog(const char* text) {
  if (std::string(text) != "#hold\n") return;
  g_entered->set_value();
  g_release->wait();
}
}  // namespace

// Each line is longer than a stdio buffer, so it reaches the file in several writes.
TEST(LogMT, ConcurrentWritersNeverInterleaveWithinALine) {
  const int threads = 8, perThread = 60;
  std::string path = soltest::makeTempDir("logmt") + "/w.log";
  setLogFilePath(path.c_str(), 1);
  withWatchdog([&] {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([t] {
        const std::string fill(5000 + 500 * t, char('a' + t));
        for (int i = 0; i < perThread; ++i) logMessage("[INFO] writer %d message %d %s end\n", t, i, fill.c_str());
      });
    for (auto& th : pool) th.join();
  });
  std::istringstream in(soltest::readFile(path));
  std::map<int, int> next;  // per writer, the next message number expected
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "[INFO] writer %d message %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    char head[64];
    std::snprintf(head, sizeof head, "[INFO] writer %d message %d ", t, i);
    EXPECT_EQ(line, head + std::string(5000 + 500 * t, char('a' + t)) + " end");
    EXPECT_EQ(i, next[t]++) << "writer " << t << " out of order";
    ++lines;
  }
  EXPECT_EQ(lines, threads * perThread);
}

TEST(LogMT, NullFormatReturnsWhileAnotherThreadHoldsTheLog) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  g_entered = &entered;
  g_release = &released;
  setLogFilePath("", 0);
  winstub::setDebugOutputHook(holdInsideTheLog);
  std::thread holder([] { logMessage("#hold\n"); });
  entered.get_future().wait();  // the holder is inside the log mutex now
  auto nullCall = std::async(std::launch::async, [] { logMessage(nullptr); });
  const bool returned = nullCall.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  holder.join();
  nullCall.wait();
  winstub::setDebugOutputHook(nullptr);
  EXPECT_TRUE(returned) << "logMessage(nullptr) waited for the log mutex";
}
