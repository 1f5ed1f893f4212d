// Clocks on clock_gettime(CLOCK_MONOTONIC), with an optional fake millisecond clock and fake
// performance counter. Advancing the fake clock lets the timers post what fell due.
#include "win/time.h"
#include <atomic>
#include <thread>
#include <time.h>
#include "Timers.h"

namespace {
// The flag chooses the source for GetTickCount64 and Sleep; g_fakeMs counts only while it is set.
std::atomic<bool> g_fake{false};
std::atomic<ULONGLONG> g_fakeMs{0};
std::atomic<bool> g_fakeCounter{false};
std::atomic<LONGLONG> g_fakeFrequency{0};
std::atomic<LONGLONG> g_fakeCount{0};

ULONGLONG monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened before the multiplication, so 3 s and 5 ns give 3000000005 without
  // 32-bit overflow.
  return ULONGLONG(ts.tv_sec) * 1000000000ull + ULONGLONG(ts.tv_nsec);
}
}  // namespace

ULONGLONG GetTickCount64() {
  if (g_fake.load(std::memory_order_acquire)) return g_fakeMs.load(std::memory_order_acquire);
  return monotonicNs() / 1000000ull;
}

// Keeping the low 32 bits makes the value wrap to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return DWORD(GetTickCount64()); }

void Sleep(DWORD ms) {
  // A fake sleep moves the clock by ms instead of waiting, then posts the timers that this made
  // due. The yield gives other threads a chance to run.
  if (g_fake.load(std::memory_order_acquire)) {
    std::this_thread::yield();
    g_fakeMs.fetch_add(ms, std::memory_order_acq_rel);
    winstub::detail::postDueTimers();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  if (g_fakeCounter.load(std::memory_order_acquire)) {
    // A fake frequency of 0 plays a machine without a counter: both query functions then return
    // FALSE.
    if (g_fakeFrequency.load(std::memory_order_acquire) == 0) return FALSE;
    count->QuadPart = g_fakeCount.load(std::memory_order_acquire);
    return TRUE;
  }
  count->QuadPart = LONGLONG(monotonicNs());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  if (g_fakeCounter.load(std::memory_order_acquire)) {
    frequency->QuadPart = g_fakeFrequency.load(std::memory_order_acquire);
    return frequency->QuadPart != 0;
  }
  // One tick per nanosecond, matching the unit that QueryPerformanceCounter returns.
  frequency->QuadPart = 1000000000ll;
  return TRUE;
}

namespace winstub {
void useFakeClock(bool on, ULONGLONG startMs) {
  // The start time is stored before the flag, so a thread that sees the flag also sees the time.
  // Timers restart last because their due ticks belong to the previous clock.
  g_fakeMs.store(startMs, std::memory_order_release);
  g_fake.store(on, std::memory_order_release);
  detail::restartTimers();
}
void advanceFakeClock(ULONGLONG ms) {
  g_fakeMs.fetch_add(ms, std::memory_order_acq_rel);
  detail::postDueTimers();
}
bool fakeClockInUse() { return g_fake.load(std::memory_order_acquire); }
void useFakePerformanceCounter(bool on, LONGLONG frequency, LONGLONG count) {
  g_fakeFrequency.store(frequency, std::memory_order_release);
  g_fakeCount.store(count, std::memory_order_release);
  g_fakeCounter.store(on, std::memory_order_release);
}
void advanceFakePerformanceCounter(LONGLONG ticks) {
  g_fakeCount.fetch_add(ticks, std::memory_order_acq_rel);
}
}  // namespace winstub
