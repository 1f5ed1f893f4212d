// Timers. A timer posts WM_TIMER (wParam its id, lParam its procedure) to the thread that set
// it, one message per elapsed period: on the fake clock when it advances, on the real clock
// when GetMessageW looks at the queue.
#pragma once
#include "window.h"

typedef void(CALLBACK* TIMERPROC)(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

// A window's timer id is the caller's (setting it again restarts it); without a window a new
// id is made. Periods are clamped to [USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM]. 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
// Stops the timer and takes its WM_TIMER messages out of the queue. Destroying a window kills
// its timers.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

namespace winstub {
// Timers that are running.
size_t activeTimerCount();
}  // namespace winstub
