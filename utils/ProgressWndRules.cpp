// The window-free logic of the progress window.
#include "ProgressWndRules.h"
#include <cmath>
#include <climits>
#include "FormatString.h"

namespace SOLUtils {
namespace ProgressWndRules {

// Turns tick and progress counts into text, estimates and bar positions, and tracks cancellation.
// RunState touches no window: its methods update the fields and return Action bits for the caller
// to carry out. ownerDisabled is cleared whenever kEnableOwner is returned.
int formatDuration(char* buffer, int size, uint32_t ms) {
  int hours = int(ms / 3600000u);
  int minutes = int((ms / 60000u) % 60u);
  double seconds = double(ms % 60000u) / 1000.0;
  return formatString(buffer, size, "%02i:%02i:%04.1f", hours, minutes, seconds);
}

uint32_t estimateMs(uint32_t elapsedMs, int progress, int total) {
  if (progress < 1) return 0;
  // 3000 ms at 3 of 10 gives 1000 * 10 = 10000 ms.
  double e = std::floor(double(elapsedMs) / double(progress) * double(total));
  if (!(e > 0.0)) return 0;
  if (e >= double(UINT32_MAX)) return UINT32_MAX;
  return uint32_t(e);
}

int barPosition(int progress, int total) {
  if (total == 0) return 0;
  // 1 of 4 gives 16383.75, cut to 16383.
  double p = double(progress) / double(total) * 65535.0;
  if (p >= double(INT_MAX)) return INT_MAX;
  if (p <= double(INT_MIN)) return INT_MIN;
  return int(p);
}

bool refreshDue(uint32_t now, uint32_t lastRefresh, int total) {
  // With lastRefresh 4294967246 and now 51 the difference wraps to 101, so a refresh is due.
  return total > 0 && uint32_t(now - lastRefresh) > 100u;
}

unsigned RunState::begin() {
  cancel = 0;
  ownerDisabled = true;
  return kShowWindow | kDisableOwner;
}

unsigned RunState::end() {
  ownerDisabled = false;
  return kEnableOwner | kHideWindow;
}

unsigned RunState::cancelledAtUpdate() {
  // Once afterMessage has given the owner back, this returns kNone although cancel stays set until
  // begin.
  if (!cancel || !ownerDisabled) return kNone;
  ownerDisabled = false;
  return kEnableOwner | kHideWindow;
}

unsigned RunState::afterMessage() {
  if (!cancel) return kNone;
  unsigned a = kStopPump | kHideWindow;
  if (ownerDisabled) a |= kEnableOwner;
  ownerDisabled = false;
  return a;
}

unsigned RunState::destroyed() {
  if (!ownerDisabled) return kNone;
  ownerDisabled = false;
  return kEnableOwner;
}

}  // namespace ProgressWndRules
}  // namespace SOLUtils
