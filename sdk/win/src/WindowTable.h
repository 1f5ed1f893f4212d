// Internal state of the window system shared by window.cpp, gdi.cpp and controls.cpp: the
// window records, their client surfaces and the non-client metrics.
// Thread contract: every function locks the one window-table mutex itself; none calls a window
// procedure while holding it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "win/gdi.h"

namespace winstub {
namespace detail {

// The pixels of a window's client area, COLORREF layout (red in the low byte), top-down.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// Width of the frame on each side and the extra caption height that a style adds.
struct Insets {
  int left = 0, top = 0, right = 0, bottom = 0;
};
Insets nonClientInsets(DWORD style, DWORD exStyle);

// The current client surface of a window (null for an unknown window). A resize replaces it,
// so a holder keeps drawing into the old pixels safely.
std::shared_ptr<Surface> windowSurface(HWND hwnd);

// Takes the window's pending repaint: the invalid rectangle (client when none is recorded) and
// whether the background must be erased; the window is valid afterwards.
bool takeUpdate(HWND hwnd, RECT* rect, bool* erase);

// Class background brush and cursor of a window.
HBRUSH classBrush(HWND hwnd);
HCURSOR classCursor(HWND hwnd);

// Registers the predefined control classes once (controls.cpp), through registerClass, which
// is RegisterClassW without that step.
void registerControlClasses();
ATOM registerClass(const WNDCLASSW* wc);

// Case-insensitive ASCII comparison of two wide class names.
bool sameClassName(const std::u16string& a, LPCWSTR b);

}  // namespace detail
}  // namespace winstub
