// The window-free rules of the CIWnd window procedure.
#include "CIWndRules.h"

namespace SOLUtils {
namespace CIWndRules {

// Pure functions that turn message parameters and client sizes into points, held-button bits and
// sizes, with no shared state. The message rules yield a single bit for the caller to apply, while
// the mouse-move rule takes the whole flag word and can only clear button bits in it.
POINT mousePoint(LPARAM lParam) {
  POINT p;
  // The 16-bit cast keeps the sign: 0xFFFF becomes -1, not 65535.
  p.x = static_cast<int16_t>(LOWORD(lParam));
  p.y = static_cast<int16_t>(HIWORD(lParam));
  return p;
}

uint32_t heldAfterMouseMove(uint32_t flags, WPARAM keys) {
  if (!(keys & MK_LBUTTON)) flags &= ~kLeftHeld;
  if (!(keys & MK_MBUTTON)) flags &= ~kMiddleHeld;
  if (!(keys & MK_RBUTTON)) flags &= ~kRightHeld;
  return flags;
}

uint32_t heldBitSetBy(UINT msg) {
  switch (msg) {
    case WM_LBUTTONDOWN: return kLeftHeld;
    case WM_MBUTTONDOWN: return kMiddleHeld;
    case WM_RBUTTONDOWN: return kRightHeld;
    default: return 0;
  }
}

uint32_t heldBitClearedBy(UINT msg) {
  switch (msg) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: return kLeftHeld;
    case WM_MBUTTONUP: return kMiddleHeld;
    case WM_RBUTTONUP: return kRightHeld;
    default: return 0;
  }
}

void backBufferSize(int width, int height, int* outWidth, int* outHeight) {
  // Multiplied in 64 bits because 65536 x 65536 would not fit in 32. One zero side resets both: 0
  // x 600 becomes 1 x 1.
  if (int64_t(width) * int64_t(height) == 0) {
    width = 1;
    height = 1;
  }
  *outWidth = width;
  *outHeight = height;
}

POINT centredOrigin(const RECT& client, int width, int height) {
  int cw = int(client.right - client.left), ch = int(client.bottom - client.top);
  POINT p;
  // Each half is truncated on its own: client 4 and width 3 give 2 - 1 = 1, where (4 - 3) / 2
  // would give 0.
  p.x = cw / 2 - width / 2;
  p.y = ch / 2 - height / 2;
  return p;
}

}  // namespace CIWndRules
}  // namespace SOLUtils
