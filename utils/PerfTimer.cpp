// PerfTimer over QueryPerformanceFrequency and QueryPerformanceCounter.
#include "PerfTimer.h"
#include <windows.h>

PerfTimer::PerfTimer() {
  LARGE_INTEGER f, c;
  if (QueryPerformanceFrequency(&f) && QueryPerformanceCounter(&c) && f.QuadPart > 0) {
    frequency = f.QuadPart;
    start = c.QuadPart;
  }
}

int64_t PerfTimer::elapsed(int unit) const {
  int64_t scale;
  switch (unit) {
    case kMilliseconds: scale = 1000; break;
    case kMicroseconds: scale = 1000000; break;
    case kNanoseconds: scale = 1000000000; break;
    default: return 0;
  }
  LARGE_INTEGER now;
  if (!frequency || !QueryPerformanceCounter(&now)) return 0;
  int64_t ticks = now.QuadPart - start;
  int64_t seconds = ticks / frequency;
  int64_t rest = ticks % frequency;
  // rest < frequency, and the product is taken in 128 bits for counters above 9.2 GHz.
  return seconds * scale + int64_t(__int128(rest) * scale / frequency);
}
