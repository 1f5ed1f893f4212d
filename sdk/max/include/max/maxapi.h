// The 3ds Max core interface as far as the code needs it: the main window and quiet mode.
// maxstub:: sets what the stand-in answers.
// Thread contract: the getters may be called from any thread; the maxstub setters during set-up.
#pragma once
#include <windows.h>

class Interface {
 public:
  virtual ~Interface() = default;
  // The 3ds Max main window.
  virtual HWND GetMAXHWnd() = 0;
  // True when 3ds Max runs without user interaction (no dialogs may be shown).
  virtual BOOL GetQuietMode() = 0;
};

Interface* GetCOREInterface();

namespace maxstub {
// The window that GetMAXHWnd answers (null by default).
void setMainWindow(HWND hwnd);
void setQuietMode(bool quiet);
}  // namespace maxstub
