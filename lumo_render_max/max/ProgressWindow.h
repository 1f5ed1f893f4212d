// The progress window of a shader's pre-render passes, made on first use on a host UI thread.
// Thread contract: the host's UI thread that owns the window; other threads get null.
#pragma once

namespace SOLUtils {
class SolvaneProgressWnd;
}

// Null off a host UI thread. Otherwise, when *slot is empty and 3ds Max is not a network
// render server, makes the window (owned by the 3ds Max main window) into *slot; returns *slot.
// The caller owns the window.
SOLUtils::SolvaneProgressWnd* getProgressWindow(SOLUtils::SolvaneProgressWnd** slot);
