// The 3ds Max colour manager: the user-interface colours of the current theme.
// maxstub:: installs or removes it.
#pragma once
#include <windows.h>

class IColorManager {
 public:
  virtual ~IColorManager() = default;
  // Colour id 0 is the window background, 1 the text.
  virtual COLORREF GetColor(int id) = 0;
};

// The colour manager, or null when there is none.
IColorManager* GetColorManager();

namespace maxstub {
// Installs a colour manager answering these two colours (other ids answer the background);
// present false removes it.
void setColorManager(bool present, COLORREF background = RGB(68, 68, 68), COLORREF text = RGB(220, 220, 220));
}  // namespace maxstub
