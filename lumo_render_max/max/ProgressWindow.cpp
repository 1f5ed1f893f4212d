// getProgressWindow over the UI-thread record and the core interface, and the shaders'
// progress calls through it.
#include "max/ProgressWindow.h"

#include <climits>

#include <max/maxapi.h>
#include "HostRecords.h"
#include "SolvaneProgressWnd.h"

// Gives a shader a single progress window, created on first use and kept in the caller's slot. The
// begin, text, progress and end calls all fetch it here, so off a UI thread or on a network server
// with an empty slot they get null and do nothing. Ending a pass leaves the window in the slot for
// the next one.
SOLUtils::SolvaneProgressWnd* getProgressWindow(SOLUtils::SolvaneProgressWnd** slot) {
  if (!slot || !isUIThread()) return nullptr;
  Interface* core = GetCOREInterface();
  if (!*slot && !core->IsNetServer()) *slot = new SOLUtils::SolvaneProgressWnd(core->GetMAXHWnd());
  return *slot;
}

namespace {
// For example, 5,000,000,000 becomes 2,147,483,647 instead of wrapping to an unrelated value.
int clampToInt(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }
}  // namespace

LumoUtils::ProgressCallback* beginWindowProgress(SOLUtils::SolvaneProgressWnd** slot) {
  SOLUtils::SolvaneProgressWnd* window = getProgressWindow(slot);
  if (!window) return nullptr;
  // Clears an abort left from an earlier pass, which would otherwise stop this one at its first
  // progress report.
  window->setAbort(0);
  window->begin();
  return window;
}

void setWindowProgressText(SOLUtils::SolvaneProgressWnd** slot, const char* text) {
  if (SOLUtils::SolvaneProgressWnd* window = getProgressWindow(slot)) window->setTitle(text);
}

bool setWindowProgress(SOLUtils::SolvaneProgressWnd** slot, int64_t done, int64_t total) {
  SOLUtils::SolvaneProgressWnd* window = getProgressWindow(slot);
  if (!window) return false;
  window->setTotal(clampToInt(total));
  window->setProgress(clampToInt(done));
  window->update();
  return window->getAbort() != 0;
}

void endWindowProgress(SOLUtils::SolvaneProgressWnd** slot) {
  if (SOLUtils::SolvaneProgressWnd* window = getProgressWindow(slot)) window->end();
}
