// Clocks and sleeping. The stand-in's millisecond clock and Sleep can be replaced by a fake
// clock, so that time-outs and throttles are testable without waiting.
#pragma once
#include "base.h"

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

namespace winstub {
// Fake clock: once enabled, GetTickCount/GetTickCount64 return the fake time and Sleep(ms)
// advances it by ms without waiting (after yielding the thread); both post the WM_TIMER
// messages that fell due (win/timer.h). Switching the clock restarts every timer. Thread-safe.
void useFakeClock(bool on, ULONGLONG startMs = 0);
void advanceFakeClock(ULONGLONG ms);
bool fakeClockInUse();
// Fake performance counter: once enabled, QueryPerformanceFrequency reports the frequency and
// QueryPerformanceCounter the fake count; a frequency of 0 makes both queries fail. Thread-safe.
void useFakePerformanceCounter(bool on, LONGLONG frequency = 10000000, LONGLONG count = 0);
void advanceFakePerformanceCounter(LONGLONG ticks);
}  // namespace winstub
