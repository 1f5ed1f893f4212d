// The rules of the CIWnd window procedure that need no window: mouse points and held-button
// bits, back-buffer sizing, centring, and the sorted window list searches. CIWnd calls these;
// tests drive them directly.
#pragma once
#include <windows.h>
#include <cstdint>

namespace SOLUtils {
namespace CIWndRules {

// CIWnd flag bits.
enum : uint32_t {
  kLeftHeld = 1u << 0,
  kMiddleHeld = 1u << 1,
  kRightHeld = 1u << 2,
  kExternal = 1u << 3,
  kConfirmed = 1u << 4,  // the text-input window's OK was pressed
};

// The signed client point in the low and high 16-bit halves of lParam.
POINT mousePoint(LPARAM lParam);

// Held bits after a mouse move: a button that the key state no longer reports is released.
uint32_t heldAfterMouseMove(uint32_t flags, WPARAM keys);

// The held bit a button message sets (down) or clears (up, left double click); 0 for others.
uint32_t heldBitSetBy(UINT msg);
uint32_t heldBitClearedBy(UINT msg);

// The size of a back buffer for a client of width x height: 1 x 1 when the product is 0.
void backBufferSize(int width, int height, int* outWidth, int* outHeight);

// Top-left corner of a width x height rectangle centred on a client area (halves rounded
// toward zero).
POINT centredOrigin(const RECT& client, int width, int height);

// Binary search over handles sorted ascending as unsigned values: the index of hwnd, or -1.
// keyAt(i) gives the handle at index i.
template <class KeyAt>
int findSorted(int count, HWND hwnd, KeyAt keyAt) {
  uintptr_t key = reinterpret_cast<uintptr_t>(hwnd);
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    uintptr_t at = reinterpret_cast<uintptr_t>(keyAt(mid));
    if (at == key) return mid;
    if (at < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Where hwnd goes so that the order stays ascending: the first index whose handle is greater.
template <class KeyAt>
int insertPosition(int count, HWND hwnd, KeyAt keyAt) {
  uintptr_t key = reinterpret_cast<uintptr_t>(hwnd);
  int lo = 0, hi = count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (reinterpret_cast<uintptr_t>(keyAt(mid)) <= key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace CIWndRules
}  // namespace SOLUtils
