// CIWnd's services for the curve controls: notifications to the dialog, style bits, the
// cursor and the popup menu in client coordinates, and the band rectangle test.
#include <algorithm>
#include "CIWnd.h"

namespace SOLUtils {

namespace {
bool mirrored(const CIWnd::BackBuffer& bb) { return bb.bits && (bb.flags & CIWnd::BackBuffer::kMirrorY); }
}  // namespace

int64_t CIWnd::notify(int32_t code, int64_t value) {
  int id = GetDlgCtrlID(hwnd);
  NotifyRecord record{hwnd, UINT_PTR(id), code, value};
  if (HWND parent = GetParent(hwnd)) SendMessageW(parent, WM_NOTIFY, WPARAM(id), reinterpret_cast<LPARAM>(&record));
  return record.value;
}

void CIWnd::addWindowStyle(bool extended, DWORD bits) {
  int index = extended ? GWL_EXSTYLE : GWL_STYLE;
  SetWindowLongW(hwnd, index, LONG(DWORD(GetWindowLongW(hwnd, index)) | bits));
}

POINT CIWnd::cursorClientPos() {
  POINT p{0, 0};
  GetCursorPos(&p);
  ScreenToClient(hwnd, &p);
  if (mirrored(backBuffer)) p.y = backBuffer.height - 1 - p.y;
  return p;
}

void CIWnd::showPopupMenu(POINT client, HMENU menu, HWND owner) {
  if (mirrored(backBuffer)) client.y = backBuffer.height - 1 - client.y;
  ClientToScreen(hwnd, &client);
  TrackPopupMenu(menu, TPM_LEFTBUTTON, int(client.x), int(client.y), 0, owner ? owner : hwnd, nullptr);
}

bool pointInRect(POINT corner0, POINT corner1, POINT p) {
  return p.x >= std::min(corner0.x, corner1.x) && p.x < std::max(corner0.x, corner1.x) &&
         p.y >= std::min(corner0.y, corner1.y) && p.y < std::max(corner0.y, corner1.y);
}

}  // namespace SOLUtils
