// The debugger output capture under many senders: it keeps its bound, holds the newest texts
// in each sender's order, and a reader after a clear sees exactly its own lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Watchdog.h"

TEST(DebugOutputCapture, KeepsItsBoundUnderAMillionTextsFromEightThreads) {
  soltest::withWatchdog([] {
    winstub::clearDebugOutputCapture();
    const int threads = 8, perThread = 125000;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
      senders.emplace_back([t] {
        char text[64];
        for (int i = 0; i < perThread; ++i) {
          std::snprintf(text, sizeof text, "sender %d text %d\n", t, i);
          OutputDebugStringA(text);
        }
      });
    }
    for (std::thread& s : senders) s.join();

    const std::vector<std::string> kept = winstub::debugOutputCapture();
    ASSERT_EQ(kept.size(), winstub::kDebugOutputCaptureLines);
    // Each sender's texts appear in the order it sent them, and the newest are kept: one
    // sender's last text is the last captured.
    std::vector<int> last(threads, -1);
    for (const std::string& s : kept) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(s.c_str(), "sender %d text %d", &t, &i), 2) << s;
      ASSERT_TRUE(t >= 0 && t < threads) << s;
      EXPECT_GT(i, last[size_t(t)]) << s;
      last[size_t(t)] = i;
    }
    int t = -1, i = -1;
    std::sscanf(kept.back().c_str(), "sender %d text %d", &t, &i);
    EXPECT_EQ(i, perThread - 1) << kept.back();

    winstub::clearDebugOutputCapture();
    OutputDebugStringA("first line\n");
    OutputDebugStringA("second line\n");
    EXPECT_EQ(winstub::debugOutputCapture(), (std::vector<std::string>{"first line\n", "second line\n"}));
  });
}

TEST(DebugOutputCapture, OverwritesTheOldestOnceFull) {
  winstub::clearDebugOutputCapture();
  const size_t n = winstub::kDebugOutputCaptureLines;
  for (size_t i = 0; i < n + 3; ++i) OutputDebugStringA(std::to_string(i).c_str());
  const std::vector<std::string> kept = winstub::debugOutputCapture();
  ASSERT_EQ(kept.size(), n);
  EXPECT_EQ(kept.front(), "3");
  EXPECT_EQ(kept.back(), std::to_string(n + 2));
  winstub::clearDebugOutputCapture();
  EXPECT_TRUE(winstub::debugOutputCapture().empty());
}
