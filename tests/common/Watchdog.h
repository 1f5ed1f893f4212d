// Turns a hang in a concurrency test into a failure: runs the body on its own thread and
// aborts the process when it has not finished in time.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace soltest {
template <class F>
void withWatchdog(F&& body, int seconds = 60) {
  auto done = std::async(std::launch::async, std::forward<F>(body));
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "watchdog: test hung for %d s\n", seconds);
    std::abort();
  }
  done.get();
}
}  // namespace soltest
