// The custom controls' window classes: windows that keep their text and font.
#include <mutex>
#include "max/custcont.h"

namespace {

// Registers three window classes that share one window procedure. The procedure keeps a font
// handle in each window's extra bytes and leaves the text to DefWindowProcW. Registration runs
// once per process and has to come before a window of these classes is created.
constexpr int kFont = 0;

LRESULT CALLBACK plainControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETFONT:
      SetWindowLongPtrW(hwnd, kFont, LONG_PTR(wParam));
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrW(hwnd, kFont);
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

namespace maxstub {

void registerCustomControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (LPCWSTR name : {CUSTBUTTONWINDOWCLASS, CUSTEDITWINDOWCLASS, SPINNERWINDOWCLASS}) {
      WNDCLASSW wc{};
      wc.style = CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = plainControlProc;
      // Room for the one LONG_PTR at offset kFont; without these bytes WM_SETFONT would have
      // nowhere to store the handle.
      wc.cbWndExtra = 8;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
      wc.lpszClassName = name;
      RegisterClassW(&wc);
    }
  });
}

}  // namespace maxstub
