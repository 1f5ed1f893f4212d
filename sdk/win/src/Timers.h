// Internal links of the timers: the clock and the message loop tell them that time passed,
// and the window system that a window is gone.
#pragma once
#include "win/timer.h"

namespace winstub {
namespace detail {
// Posts WM_TIMER for every period that has elapsed by the current tick count.
void postDueTimers();
// The clock was switched: every timer starts its period again from now.
void restartTimers();
void killWindowTimers(HWND hwnd);
}  // namespace detail
}  // namespace winstub
