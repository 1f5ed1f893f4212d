// CIWnd: the window list, the class registry, the shared window procedure and the back buffer.
#include "CIWnd.h"
#include <cstring>
#include <new>
#include "CIWndRules.h"
#include "sol_alloc.h"

namespace SOLUtils {

using namespace CIWndRules;

namespace {

// The registered class names end in a terminator within the 64 units.
size_t nameLength(LPCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool sameName(const WCHAR* a, LPCWSTR b) {
  size_t i = 0;
  for (; a[i] && b[i]; ++i)
    if (a[i] != b[i]) return false;
  // Both strings must end together: "ab" against "abc" stops at the third unit, where the
  // terminator differs from 'c'.
  return a[i] == b[i];
}

CIWnd* makePlain() { return new CIWnd; }

const WCHAR kInstantable[] = u"CIWndInstantable";

// Depends on windowList being sorted by handle; a negative result means the window has no object.
int indexOf(HWND hwnd) {
  CIWnd::WLIST& list = CIWnd::windowList();
  return findSorted(list.count, hwnd, [&](int i) { return list.items[i]->hwnd; });
}

}  // namespace

// True when a belongs after b; equal handles give false.
bool CIWnd::WLIST::compare(CIWnd* const& a, CIWnd* const& b) const {
  return reinterpret_cast<uintptr_t>(a->hwnd) > reinterpret_cast<uintptr_t>(b->hwnd);
}

CIWnd::WLIST& CIWnd::windowList() {
  static WLIST list;
  return list;
}

SolArray<CIWnd::ClsCouple>& CIWnd::classRegistry() {
  static SolArray<ClsCouple> registry;
  return registry;
}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, so callers test the pointer instead of catching an exception.
void* CIWnd::operator new(size_t size) noexcept { return lumalloc(size); }
void CIWnd::operator delete(void* p) noexcept { lufree(p); }

CIWnd::CIWnd() : self(this) {}

CIWnd::~CIWnd() {
  // DestroyWindow sends WM_DESTROY before it returns, which unlists the object and clears hwnd.
  // Derived parts are gone by then, so CIWnd's own onDestroy runs, not an override. An object
  // without kExternal is deleted by WM_DESTROY itself, so end it by destroying its window, not
  // with delete.
  if (hwnd && fromHandle(hwnd) == this) DestroyWindow(hwnd);
  backBuffer.release();
}

bool CIWnd::isDoubleBuffered() { return true; }
void CIWnd::onNcCreate(CREATESTRUCTW*) {}
void CIWnd::onCreate(CREATESTRUCTW*) {}
void CIWnd::onDestroy() {}
void CIWnd::onPaint(PAINTSTRUCT*) {}
LRESULT CIWnd::onCtlColor(HWND, HDC) { return 0; }
bool CIWnd::onEraseBkgnd() { return false; }
void CIWnd::onMouseMove(POINT, DWORD) {}
void CIWnd::onLButtonDown(POINT, DWORD) {}
void CIWnd::onMButtonDown(POINT, DWORD) {}
void CIWnd::onRButtonDown(POINT, DWORD) {}
void CIWnd::onLButtonUp(POINT, DWORD) {}
void CIWnd::onMButtonUp(POINT, DWORD) {}
void CIWnd::onRButtonUp(POINT, DWORD) {}
void CIWnd::onLButtonDblClk(POINT, DWORD) {}
void CIWnd::onMouseWheel(POINT, DWORD, int) {}
void CIWnd::onSize(int, int, WPARAM) {}
void CIWnd::onCommand(int) {}
bool CIWnd::onSetCursor(HWND, int, int) { return false; }
void CIWnd::onKeyDown(uint32_t, uint32_t) {}
void CIWnd::onKeyUp(uint32_t, uint32_t) {}
void CIWnd::onChar(uint32_t, uint32_t) {}
void CIWnd::onTimer(UINT_PTR) {}
bool CIWnd::drawsFocusFrame() { return true; }
// False lets the message go on to dispatch, with whatever changes an override made to the three
// references.
bool CIWnd::preFilter(UINT&, WPARAM&, LPARAM&) { return false; }
void CIWnd::spare1() {}
void CIWnd::spare2() {}
void CIWnd::spare3() {}

bool CIWnd::registerWindowClass(HINSTANCE instance, LPCWSTR className, Factory factory, HBRUSH brush) {
  if (!className) return false;
  SolArray<ClsCouple>& registry = classRegistry();
  for (int i = 0; i < registry.count; ++i)
    if (sameName(registry.items[i].name, className)) return true;
  size_t n = nameLength(className);
  // 63 characters plus the terminator fill ClsCouple::name exactly.
  if (n > 63) return false;
  WNDCLASSW wc{};
  // CS_DBLCLKS is what makes Windows send WM_LBUTTONDBLCLK; the two redraw styles invalidate the
  // whole client area when its size changes.
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = brush;
  wc.lpszClassName = className;
  if (!RegisterClassW(&wc)) return false;
  ClsCouple couple{};
  // Copies the terminator too: "CIWndInstantable" has 16 characters, so 17 units are copied.
  std::memcpy(couple.name, className, (n + 1) * sizeof(WCHAR));
  couple.factory = factory;
  return registry.appendItem(couple);
}

CIWnd* CIWnd::fromHandle(HWND hwnd) {
  int i = indexOf(hwnd);
  return i < 0 ? nullptr : windowList().items[i];
}

bool CIWnd::create(int width, int height, LPCWSTR title, HWND parent, DWORD style, DWORD exStyle, HBRUSH brush) {
  if (hwnd) return false;
  // The class is shared by all windows made here, so brush takes effect only in the call that
  // registers it. A failed registration shows up below as a window that was not made.
  registerWindowClass(nullptr, kInstantable, makePlain, brush);
  HWND area = parent ? parent : GetDesktopWindow();
  RECT client{};
  GetClientRect(area, &client);
  POINT origin = centredOrigin(client, width, height);
  ClientToScreen(area, &origin);
  RECT r{origin.x, origin.y, origin.x + width, origin.y + height};
  // The rectangle describes the client area in screen coordinates; growing it outwards by the
  // frame keeps the client at the requested size and place. FALSE means there is no menu bar to
  // allow for.
  if (style != 0) AdjustWindowRectEx(&r, style, FALSE, exStyle);
  CreateWindowExW(exStyle, kInstantable, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                  nullptr, nullptr, this);
  // The handle was stored by windowProc during WM_NCCREATE, while CreateWindowExW was still
  // running. WM_DESTROY clears it again if creation is abandoned later.
  return hwnd != nullptr;
}

void CIWnd::BackBuffer::resize(int w, int h) {
  backBufferSize(w, h, &w, &h);
  if (bits && width == w && height == h) return;
  // WM_CREATE makes the memory DC; until then, or for an unbuffered window, there is nothing to
  // select a DIB into.
  if (!memDC) return;
  if (dib) {
    // A bitmap cannot be deleted while it is selected into a DC, so the initial bitmap goes back
    // first.
    SelectObject(memDC, initialBitmap);
    DeleteObject(dib);
    dib = nullptr;
    bits = nullptr;
    // Cleared before the new DIB is made: if that fails, bits stays null, painting goes straight
    // to the window and the next resize tries again.
    width = height = -1;
  }
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = w;
  // A negative height makes the DIB top-down, so row 0 of bits is the top row.
  info.header.biHeight = -h;
  info.header.biPlanes = 1;
  info.header.biBitCount = 32;
  info.header.biCompression = BI_BITFIELDS;
#if SOL_BACKBUFFER_XRGB
  info.masks[0] = 0x00FF0000u;  // 0x00RRGGBB words, as the curve controls draw them
  info.masks[1] = 0x0000FF00u;
  info.masks[2] = 0x000000FFu;
#else
  info.masks[0] = 0x000000FFu;
  info.masks[1] = 0x0000FF00u;
  info.masks[2] = 0x00FF0000u;
#endif
  void* pixels = nullptr;
  HBITMAP made = CreateDIBSection(memDC, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!made || !pixels) {
    if (made) DeleteObject(made);
    return;
  }
  HGDIOBJ old = SelectObject(memDC, made);
  if (!old) {
    DeleteObject(made);
    return;
  }
  // Kept from the first selection only, as this is the bitmap that must be back in the DC before a
  // DIB is deleted.
  if (!initialBitmap) initialBitmap = old;
  dib = made;
  bits = static_cast<uint32_t*>(pixels);
  width = w;
  height = h;
  flags |= kDirty;
}

void CIWnd::BackBuffer::release() {
  if (dib) {
    // The order matters: the DIB is deselected, then deleted, then the DC goes. The null checks
    // let this run on a buffer that was never made or is already released.
    SelectObject(memDC, initialBitmap);
    DeleteObject(dib);
    dib = nullptr;
  }
  bits = nullptr;
  width = height = -1;
  if (memDC) {
    DeleteDC(memDC);
    memDC = nullptr;
  }
  initialBitmap = nullptr;
}

LRESULT CALLBACK CIWnd::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    // A non-null creation parameter is taken as a CIWnd pointer, so code that creates a window of
    // a registered class must pass null or a CIWnd.
    CIWnd* obj = cs ? static_cast<CIWnd*>(cs->lpCreateParams) : nullptr;
    if (obj) {
      // The creator owns this object; the bit keeps WM_DESTROY from deleting it.
      obj->flags |= kExternal;
    } else {
      WCHAR name[64] = {0};
      GetClassNameW(hwnd, name, 64);
      SolArray<ClsCouple>& registry = classRegistry();
      for (int i = 0; i < registry.count && !obj; ++i)
        if (sameName(registry.items[i].name, name) && registry.items[i].factory) obj = registry.items[i].factory();
    }
    // Without an object (no factory, or it failed) the window is not made.
    if (!obj) return FALSE;
    WLIST& list = windowList();
    // The position must be found before appendItem, while the list holds only sorted entries.
    int at = insertPosition(list.count, hwnd, [&](int i) { return list.items[i]->hwnd; });
    if (!list.appendItem(obj)) {
      if (!(obj->flags & kExternal)) delete obj;
      return FALSE;
    }
    // Opens a gap at the position; count already includes the appended slot. Adding handle 20 to
    // 10, 30 gives at = 1 and count = 3, so one pointer moves from slot 1 to slot 2 and the new
    // object takes slot 1.
    std::memmove(static_cast<void*>(list.items + at + 1), static_cast<const void*>(list.items + at),
                 size_t(list.count - 1 - at) * sizeof(CIWnd*));
    list.items[at] = obj;
    obj->hwnd = hwnd;
    obj->onNcCreate(cs);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  CIWnd* obj = fromHandle(hwnd);
  // Some messages arrive before WM_NCCREATE, and WM_NCDESTROY comes after WM_DESTROY has unlisted
  // the object; these get default handling.
  if (!obj) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (obj->preFilter(msg, wParam, lParam)) return 0;
  return obj->dispatch(hwnd, msg, wParam, lParam);
}

LRESULT CIWnd::dispatch(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  POINT pt = mousePoint(lParam);
  // Wheel messages carry screen coordinates, unlike the other mouse messages; the conversion must
  // precede the flip below.
  if (msg == WM_MOUSEWHEEL) ScreenToClient(wnd, &pt);
  // In a buffer 100 rows high, client row 0 becomes y = 99 and row 99 becomes y = 0.
  if (backBuffer.bits && (backBuffer.flags & BackBuffer::kMirrorY)) pt.y = backBuffer.height - 1 - pt.y;
  DWORD keys = DWORD(wParam);

  switch (msg) {
    case WM_CREATE: {
      if (isDoubleBuffered()) {
        backBuffer.memDC = CreateCompatibleDC(nullptr);
        if (backBuffer.memDC) {
          SetBkMode(backBuffer.memDC, TRANSPARENT);
          RECT rc{};
          GetClientRect(wnd, &rc);
          // Needs memDC, and comes before onCreate so that an override finds the buffer ready.
          backBuffer.resize(int(rc.right - rc.left), int(rc.bottom - rc.top));
        }
      }
      onCreate(reinterpret_cast<CREATESTRUCTW*>(lParam));
      break;
    }
    case WM_DESTROY: {
      int i = indexOf(wnd);
      // Unlisted first, so messages sent to the window during onDestroy no longer reach this
      // object, while hwnd is still set for the override.
      if (i >= 0) windowList().remove(i, 1, true);
      onDestroy();
      // Cleared before the delete, so the destructor does not call DestroyWindow again.
      hwnd = nullptr;
      if (!(flags & kExternal)) delete this;
      break;
    }
    case WM_SIZE:
      // Resized before onSize, so the override sees the new buffer.
      if (backBuffer.memDC) backBuffer.resize(LOWORD(lParam), HIWORD(lParam));
      onSize(LOWORD(lParam), HIWORD(lParam), wParam);
      break;
    case WM_ERASEBKGND:
      // The blit in WM_PAINT covers the client area, so erasing first would only cause flicker.
      if (backBuffer.bits) return 1;
      if (onEraseBkgnd()) return 1;
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      if (backBuffer.bits) {
        // A window that was merely uncovered gets its stored pixels copied again; onPaint runs
        // only when the buffer is marked dirty.
        if (backBuffer.flags & BackBuffer::kDirty) onPaint(&ps);
        // The buffer goes onto the paint DC, which EndPaint gives back.
        BitBlt(dc, 0, 0, backBuffer.width, backBuffer.height, backBuffer.memDC, 0, 0, SRCCOPY);
        backBuffer.flags &= ~BackBuffer::kDirty;
      } else {
        onPaint(&ps);
      }
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // wParam 1 asks for the whole frame. On gaining focus the handler below adds the focus
      // rectangle; on losing it GetFocus no longer returns this window, so the default frame is
      // drawn alone.
      if (drawsFocusFrame()) SendMessageW(wnd, WM_NCPAINT, 1, 0);
      break;
    case WM_NCPAINT: {
      HWND parent = GetParent(wnd);
      if (!drawsFocusFrame() || GetFocus() != wnd || !parent) break;
      // The frame is repainted first because DrawFocusRect works by XOR: drawn over an existing
      // rectangle, it would erase it.
      DefWindowProcW(wnd, WM_NCPAINT, 1, 0);
      RECT r{};
      GetWindowRect(wnd, &r);
      MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
      if (HDC dc = GetDC(parent)) {
        DrawFocusRect(dc, &r);
        ReleaseDC(parent, dc);
      }
      return 0;
    }
    case WM_SETCURSOR:
      // Returning 1 stops default handling, which would set the class cursor again.
      if (onSetCursor(reinterpret_cast<HWND>(wParam), LOWORD(lParam), HIWORD(lParam))) return 1;
      break;
    case WM_COMMAND:
      onCommand(LOWORD(wParam));
      break;
    case WM_KEYDOWN:
      onKeyDown(uint32_t(wParam), uint32_t(lParam));
      break;
    case WM_KEYUP:
      onKeyUp(uint32_t(wParam), uint32_t(lParam));
      break;
    case WM_CHAR:
      onChar(uint32_t(wParam), uint32_t(lParam));
      break;
    case WM_TIMER:
      onTimer(wParam);
      break;
    case WM_CTLCOLORSTATIC:
      return onCtlColor(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
    case WM_MOUSEMOVE:
      // Updated before the handler, so onMouseMove sees the current held bits.
      flags = heldAfterMouseMove(flags, wParam);
      onMouseMove(pt, keys);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
      // Windows does not focus a plain window on a click. The call sends WM_SETFOCUS at once, so
      // that handling ends before the button handler runs.
      SetFocus(wnd);
      flags |= heldBitSetBy(msg);
      if (msg == WM_LBUTTONDOWN)
        onLButtonDown(pt, keys);
      else if (msg == WM_MBUTTONDOWN)
        onMButtonDown(pt, keys);
      else
        onRButtonDown(pt, keys);
      return 0;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
    case WM_LBUTTONDBLCLK:
      // A double click arrives in place of the second WM_LBUTTONDOWN and takes this path, so it
      // neither sets a held bit nor calls onLButtonDown.
      flags &= ~heldBitClearedBy(msg);
      if (msg == WM_LBUTTONUP)
        onLButtonUp(pt, keys);
      else if (msg == WM_MBUTTONUP)
        onMButtonUp(pt, keys);
      else if (msg == WM_RBUTTONUP)
        onRButtonUp(pt, keys);
      else
        onLButtonDblClk(pt, keys);
      return 0;
    case WM_MOUSEWHEEL:
      // wParam holds the key state in its low word and the signed wheel delta in its high word, so
      // keys cannot be passed on whole.
      onMouseWheel(pt, LOWORD(wParam), GET_WHEEL_DELTA_WPARAM(wParam));
      return 0;
    default:
      break;
  }
  // After WM_DESTROY the object may already be deleted, so this line must use only the parameters
  // and no member.
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

}  // namespace SOLUtils
