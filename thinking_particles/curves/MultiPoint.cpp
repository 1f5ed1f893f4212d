// MultiPoint: selection by click, Ctrl-click and band, drag start and end, the context menu,
// the mark size setting, the Alt-zoom timer and the range fields of the dialog.
#include "MultiPoint.h"
#include <cstdio>
#include "CIWndRules.h"
#include "RegistryDword.h"
#include "ShowMessageBox.h"
#include "TextConversion.h"

namespace SOLUtils {

namespace {

const char kMarkSizeValue[] = "Mark size";
constexpr int kMarkSizeChars = 64;

// GetKeyState sets the top bit of its SHORT while the key is down, so a negative value means held;
// the low toggle bit does not matter here.
bool keyHeld(int vk) { return GetKeyState(vk) < 0; }

// The MK_ flags of the keys and buttons held now.
DWORD heldKeys() {
  DWORD k = 0;
  if (keyHeld(VK_LBUTTON)) k |= MK_LBUTTON;
  if (keyHeld(VK_RBUTTON)) k |= MK_RBUTTON;
  if (keyHeld(VK_MBUTTON)) k |= MK_MBUTTON;
  if (keyHeld(VK_SHIFT)) k |= MK_SHIFT;
  if (keyHeld(VK_CONTROL)) k |= MK_CONTROL;
  return k;
}

}  // namespace

MultiPoint::MultiPoint() : notifier(this) {}

bool MultiPoint::isDoubleBuffered() { return true; }

void MultiPoint::onCreate(CREATESTRUCTW*) {
  char key[128];
  registryKey(key, sizeof key);
  DWORD size = readRegistryDword(key, kMarkSizeValue, kDefaultMarkSize);
  // The stored DWORD can hold any number, so it gets the same upper limit as typed input in
  // askMarkSize: 250 becomes 100, while 0 passes unchanged.
  markSize = size > kMaxMarkSize ? kMaxMarkSize : uint32_t(size);
}

void MultiPoint::onMouseMove(POINT pt, DWORD) {
  if (!(state & kBand)) return;
  lastMouse = pt;
  // Each move rebuilds the band's selection from nothing, so a point that a shrinking band has
  // left loses its kInBand entry. endBandAndDrag later turns the entries still in the band into
  // kSelected.
  clearSelection();
  int32_t n = pointCount();
  // Both bounds are needed: when the resize in clearSelection fails, the selection can be shorter
  // than the point count.
  for (int32_t i = 0; i < n && i < selection.count; ++i)
    if (pointInRect(anchor, pt, pointToScreen(i))) selection.items[i] = kInBand;
  redraw();
}

void MultiPoint::onLButtonDown(POINT pt, DWORD keys) {
  const bool ctrl = (keys & MK_CONTROL) != 0;
  const int32_t h = hitTest(pt);
  // Compared before setHot, which overwrites hotPoint.
  const bool hotChanged = h != hotPoint;
  setHot(h);
  // With the capture, moves and the button up keep arriving when the cursor leaves the window, so
  // a band or drag begun here gets its end.
  SetCapture(hwnd);
  redraw();
  lastMouse = pt;
  if (h < 0) {
    state |= kBand;
    anchor = pt;
    if (!ctrl) clearSelection();
  } else if (!ctrl) {
    // Pressing on a point that is already selected keeps the whole selection; pressing on an
    // unselected one makes it the only selected point.
    if (!isSelected(h)) {
      clearSelection();
      select(h, kSelected);
    }
    state |= kDrag;
    notifier->notify(kNotifyDragBegin, h);
    POINT at = pointToScreen(h);
    // The offset from mouse to point: a point at (50, 40) grabbed at (47, 42) gives (3, -2).
    // Adding it to a later mouse position gives the point's place without a jump by the grab
    // distance.
    anchor = POINT{at.x - pt.x, at.y - pt.y};
    if (hotChanged) redraw();
  } else {
    // Ctrl-click toggles one entry and starts neither band nor drag. A point that ends up
    // unselected also stops being hot.
    select(h, isSelected(h) ? kUnselected : kSelected);
    if (!isSelected(h)) setHot(-1);
  }
}

void MultiPoint::onLButtonUp(POINT, DWORD) {
  // The bits go first: the capture change that ReleaseCapture sends finds nothing to end.
  endBandAndDrag();
  ReleaseCapture();
}

void MultiPoint::onRButtonDown(POINT pt, DWORD) {
  const int32_t h = hitTest(pt);
  const bool hotChanged = h != hotPoint;
  setHot(h);
  rememberedPos = pt;

  const int32_t n = pointCount();
  int32_t selected = 0;
  for (int32_t i = 0; i < n; ++i)
    if (isSelected(i)) ++selected;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // Deleting needs a target, the hot point or a selection, and is greyed when every point is
  // selected: of 3 points, 2 selected leave it enabled and 3 grey it. With no points the test 0 <
  // 0 greys it too.
  const bool canDelete = (hotPoint >= 0 || selected > 0) && selected < n;
  AppendMenuW(menu, MF_STRING, kCmdAddMark, u"Add Mark");
  AppendMenuW(menu, MF_STRING | (canDelete ? MF_ENABLED : MF_GRAYED), kCmdDeleteSelected, u"Delete Selected");
  AppendMenuW(menu, MF_STRING | (selected == 1 ? MF_ENABLED : MF_GRAYED), kCmdEditMark, u"Edit Mark...");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kCmdFitInView, u"Fit in View");
  AppendMenuW(menu, MF_STRING, kCmdClearAll, u"Clear All Marks");
  AppendMenuW(menu, MF_STRING, kCmdLoadFromFile, u"Load from File...");
  AppendMenuW(menu, MF_STRING, kCmdSaveToFile, u"Save to File...");
  AppendMenuW(menu, MF_STRING, kCmdMarkSize, u"Mark size...");
  if (hotChanged) redraw();
  addMenuItems(menu);
  showPopupMenu(pt, menu);
  // The menu is not attached to a window, so nothing else would free it.
  DestroyMenu(menu);
}

void MultiPoint::onCommand(int id) {
  // The other menu commands do nothing at this level. An override has to pass kCmdMarkSize on to
  // this method, since askMarkSize is private.
  if (id == kCmdMarkSize) askMarkSize();
}

bool MultiPoint::drawsFocusFrame() { return true; }

bool MultiPoint::preFilter(UINT& msg, WPARAM& wParam, LPARAM& lParam) {
  if (msg == WM_CAPTURECHANGED) {
    // Another window took the mouse (or nobody has it now): what the lost button up would
    // have ended ends here.
    if (reinterpret_cast<HWND>(lParam) != hwnd) {
      // The message reports that the capture has already gone, so stopZoom is told not to release
      // it.
      if (state & kAltZoom) stopZoom(false);
      endBandAndDrag();
    }
    return false;
  }
  const bool alt = keyHeld(VK_MENU);
  if (state & kAltZoom) {
    // The timer polls the keys instead of relying on button messages. While Alt is down, each tick
    // turns a held left button into a wheel step of 1 and a held right button into -1, both at
    // rememberedPos; with neither held the tick passes without a step.
    if (msg == WM_TIMER && wParam == kZoomTimer) {
      if (!alt) {
        stopZoom(true);
      } else if (keyHeld(VK_LBUTTON)) {
        onMouseWheel(rememberedPos, heldKeys(), 1);
      } else if (keyHeld(VK_RBUTTON)) {
        onMouseWheel(rememberedPos, heldKeys(), -1);
      }
      return true;
    }
    // A released Alt is noticed on whatever message comes next. That message is not swallowed: the
    // method goes on and answers false for it.
    if (!alt || msg == WM_LBUTTONUP || msg == WM_RBUTTONUP) stopZoom(true);
  }
  if (alt && (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDOWN)) {
    startZoom(lParam);
    return true;
  }
  return false;
}

void MultiPoint::addMenuItems(HMENU) {}
void MultiPoint::getAxisRange(int, float*, float*) {}
void MultiPoint::setAxisRange(int, float, float, bool, bool) {}
void MultiPoint::setHighlightRange(float, float) {}
void MultiPoint::fitInView() {}

void MultiPoint::clearSelection() {
  int32_t n = pointCount();
  if (n < 0) n = 0;
  const int32_t zero = kUnselected;
  // When the resize fails the clearing is skipped; isSelected and select check selection.count
  // themselves, so an array of the wrong length is not overrun.
  if (!selection.setSize(n, &zero)) return;
  for (int32_t i = 0; i < selection.count; ++i) selection.items[i] = kUnselected;
}

int32_t MultiPoint::isSelected(int32_t i) const {
  return i < 0 || i >= selection.count ? kUnselected : selection.items[i];
}

void MultiPoint::updateRangeFields() {
  HWND dialog = GetParent(hwnd);
  // The base getAxisRange writes nothing, so these zeros are what the fields show, as 0.00, unless
  // a subclass supplies ranges.
  float range[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  getAxisRange(0, &range[0], &range[1]);
  getAxisRange(1, &range[2], &range[3]);
  for (int k = 0; k < 4; ++k) {
    if (rangeFieldIds[k] == 0) continue;
    char text[64];
    // The longest finite float takes 43 characters here (sign, 39 digits, point, two decimals), so
    // 64 are enough.
    std::snprintf(text, sizeof text, "%.2f", double(range[k]));
    char16_t wide[64];
    utf8ToUtf16(text, wide, 64);
    wide[63] = 0;
    if (HWND field = GetDlgItem(dialog, rangeFieldIds[k])) SetWindowTextW(field, wide);
  }
}

void MultiPoint::redraw() {
  backBuffer.flags |= BackBuffer::kDirty;
  InvalidateRect(hwnd, nullptr, FALSE);
}

void MultiPoint::registryKey(char* out, size_t size) {
  char name[64] = {0};
  // The class name is part of the key, so each window class keeps its own mark size. If the call
  // fails, the zeroed buffer stands for an empty name.
  GetClassNameA(hwnd, name, sizeof name);
  std::snprintf(out, size, "software\\orvantis\\MP\\%s", name);
}

void MultiPoint::setHot(int32_t h) {
  if (h == hotPoint) return;
  // Sent before the assignment: while notify runs, hotPoint still holds the former point and the
  // new one is in the value.
  notifier->notify(kNotifyHotChanged, h);
  hotPoint = h;
}

void MultiPoint::select(int32_t i, int32_t entry) {
  if (i < 0) return;
  // The selection can lag behind the point count, for example after points were added. It grows
  // only for an index that is a real point; otherwise the call does nothing.
  if (i >= selection.count) {
    const int32_t n = pointCount();
    const int32_t zero = kUnselected;
    if (i >= n || !selection.setSize(n, &zero)) return;
  }
  selection.items[i] = entry;
}

void MultiPoint::endBandAndDrag() {
  // The ended bits are kept in a copy because the state is cleared before the notification goes
  // out; a nested call then finds no band or drag and cannot report the end twice.
  const int32_t ended = state & (kBand | kDrag);
  state &= ~(kBand | kDrag);
  if (ended & kBand) {
    for (int32_t i = 0; i < selection.count; ++i)
      if (selection.items[i] == kInBand) selection.items[i] = kSelected;
    redraw();
  }
  if (ended & kDrag) notifier->notify(kNotifyDragEnd, hotPoint);
}

void MultiPoint::startZoom(LPARAM lParam) {
  POINT p = CIWndRules::mousePoint(lParam);
  // In a mirrored buffer rows count from the other edge: with a height of 100, row 10 becomes 89.
  if (backBuffer.bits && (backBuffer.flags & BackBuffer::kMirrorY)) p.y = backBuffer.height - 1 - p.y;
  rememberedPos = p;
  state |= kAltZoom;
  SetTimer(hwnd, kZoomTimer, kZoomPeriodMs, nullptr);
  SetCapture(hwnd);
}

void MultiPoint::stopZoom(bool releaseCapture) {
  // Cleared before ReleaseCapture, whose WM_CAPTURECHANGED comes back through preFilter and would
  // otherwise stop the zoom a second time.
  state &= ~kAltZoom;
  KillTimer(hwnd, kZoomTimer);
  if (releaseCapture && GetCapture() == hwnd) ReleaseCapture();
}

void MultiPoint::askMarkSize() {
  // One UTF-16 unit needs at most 3 UTF-8 bytes, so this holds any text of the wide buffer plus
  // the terminator.
  char text[3 * kMarkSizeChars + 1];
  std::snprintf(text, sizeof text, "%d", int(markSize));
  char16_t buffer[kMarkSizeChars];
  utf8ToUtf16(text, buffer, kMarkSizeChars);
  if (!CIWnd::Input(u"Mark size", buffer, kMarkSizeChars, hwnd)) return;
  buffer[kMarkSizeChars - 1] = 0;
  utf16ToUtf8(buffer, text, int(sizeof text));
  unsigned int size = 0;
  // Only leading digits count: "12 px" gives 12 and "abc" is refused. A minus sign is accepted by
  // %u, so -1 wraps to a huge number and ends as 100.
  if (std::sscanf(text, "%u", &size) != 1) {
    showMessageBox("Invalid input", kMessageError);
    return;
  }
  markSize = size > kMaxMarkSize ? kMaxMarkSize : uint32_t(size);
  char key[128];
  registryKey(key, sizeof key);
  writeRegistryDword(key, kMarkSizeValue, markSize);
  redraw();
}

}  // namespace SOLUtils
