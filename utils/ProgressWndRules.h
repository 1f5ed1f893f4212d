// The window-free logic of the progress window: time texts, the estimate, the bar position, the
// refresh throttle and the cancel state. SolvaneProgressWnd calls these; tests drive them.
#pragma once
#include <cstdint>

namespace SOLUtils {
namespace ProgressWndRules {

// Milliseconds as "%02i:%02i:%04.1f" (hours, minutes of the hour, seconds of the minute).
// Returns what formatString returns.
int formatDuration(char* buffer, int size, uint32_t ms);

// The estimated duration of the whole operation: elapsed / progress * total, rounded down;
// 0 while progress is below 1. Capped at the largest 32-bit value.
uint32_t estimateMs(uint32_t elapsedMs, int progress, int total);

// The bar position in 0..65535 units: progress / total * 65535, cut toward zero (clamped to
// the int range; the bar clamps to its own).
int barPosition(int progress, int total);

// A refresh is due when there is a total and more than 100 ms passed since the last one
// (32-bit tick difference, so a wrapped tick counter still works).
bool refreshDue(uint32_t now, uint32_t lastRefresh, int total);

// What the window must do after an event.
enum Action : unsigned {
  kNone = 0,
  kShowWindow = 1u << 0,
  kHideWindow = 1u << 1,
  kDisableOwner = 1u << 2,
  kEnableOwner = 1u << 3,
  kStopPump = 1u << 4,
};

// The cancel flag and whether this window disabled its owner.
struct RunState {
  int cancel = 0;
  bool ownerDisabled = false;

  // An operation begins: the flag clears, the window shows, the owner is disabled.
  unsigned begin();
  // It ends: the owner comes back, the window hides.
  unsigned end();
  // Start of update with the flag set: a still disabled owner comes back and the window hides.
  unsigned cancelledAtUpdate();
  // After each pumped message: with the flag set the pump stops, the window hides and a
  // disabled owner comes back.
  unsigned afterMessage();
  // Destruction: an owner left disabled (begin without end) comes back.
  unsigned destroyed();
};

}  // namespace ProgressWndRules
}  // namespace SOLUtils
