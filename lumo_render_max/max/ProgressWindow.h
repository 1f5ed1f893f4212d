// The progress window of a shader's pre-render passes, made on first use on a host UI thread.
// Thread contract: the host's UI thread that owns the window; other threads get null.
#pragma once

#include <cstdint>

namespace LumoUtils {
class ProgressCallback;
}
namespace SOLUtils {
class SolvaneProgressWnd;
}

// Null off a host UI thread. Otherwise, when *slot is empty and 3ds Max is not a network
// render server, makes the window (owned by the 3ds Max main window) into *slot; returns *slot.
// The caller owns the window.
SOLUtils::SolvaneProgressWnd* getProgressWindow(SOLUtils::SolvaneProgressWnd** slot);

// A shader's progress calls through the window in *slot; without a window they do nothing
// (begin gives null, progress reports no abort).
LumoUtils::ProgressCallback* beginWindowProgress(SOLUtils::SolvaneProgressWnd** slot);
void setWindowProgressText(SOLUtils::SolvaneProgressWnd** slot, const char* text);
// Totals beyond the int range are clamped; true when the user asked to abort.
bool setWindowProgress(SOLUtils::SolvaneProgressWnd** slot, int64_t done, int64_t total);
void endWindowProgress(SOLUtils::SolvaneProgressWnd** slot);
