// A timer on the performance counter, started when it is made.
// Thread contract: one timer per thread; elapsed only reads it.
#pragma once
#include <cstdint>

class PerfTimer {
 public:
  enum Unit { kMilliseconds = 1, kMicroseconds = 2, kNanoseconds = 3 };

  // Reads the frequency and the start count; the frequency is 0 when either query fails.
  PerfTimer();
  // Time since the start in the unit (1 ms, 2 us, 3 ns); 0 for another unit or without a
  // frequency. Whole seconds and the remainder are scaled apart, so nanoseconds do not
  // overflow for hours at any counter frequency.
  int64_t elapsed(int unit) const;

 private:
  int64_t frequency = 0;
  int64_t start = 0;
};
