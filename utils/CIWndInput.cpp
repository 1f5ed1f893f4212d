// CIWnd::Input: the modal one-line text window, a 300 x 50 tool window with an edit field and
// an OK button, run by its own message loop until OK, Escape or closing.
#include <algorithm>
#include <string>
#include "CIWnd.h"
#include "CIWndRules.h"

namespace SOLUtils {

namespace {

constexpr int kClientWidth = 300;
constexpr int kClientHeight = 50;
constexpr int kEditId = 0xFE;
constexpr int kOkId = 1;

// OK sets the confirmed bit; Escape destroys the window.
class InputWnd : public CIWnd {
 public:
  // Painted by its class brush: nothing is drawn into a buffer.
  bool isDoubleBuffered() override { return false; }
  void onCommand(int id) override {
    if (id == kOkId) flags |= CIWndRules::kConfirmed;
  }
  void onKeyDown(uint32_t vk, uint32_t) override {
    if (vk == VK_ESCAPE) DestroyWindow(hwnd);
  }
};

HWND makeChild(HWND parent, DWORD exStyle, LPCWSTR cls, LPCWSTR text, DWORD style, RECT r, int id) {
  return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, int(r.left), int(r.top),
                         int(r.right - r.left), int(r.bottom - r.top), parent,
                         reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
}

}  // namespace

bool CIWnd::Input(LPCWSTR title, LPWSTR text, int capacity, HWND parent) {
  if (!text || capacity < 1) return false;
  InputWnd* w = new InputWnd;
  if (!w) return false;
  HWND previousFocus = GetFocus();
  HBRUSH face = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
  if (!w->create(kClientWidth, kClientHeight, title, parent, WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW, face)) {
    delete w;
    return false;
  }
  RECT client{};
  GetClientRect(w->hwnd, &client);
  int cw = int(client.right), ch = int(client.bottom);
  // The field starts with the buffer's text, read no further than the capacity allows.
  std::u16string initial(text, std::find(text, text + (capacity - 1), u'\0'));
  HWND edit = makeChild(w->hwnd, WS_EX_CLIENTEDGE, WC_EDITW, initial.c_str(), ES_AUTOHSCROLL, RECT{2, 2, cw - 2, 22},
                        kEditId);
  RECT okRect{(cw - 100) / 2, ch - 25, (cw - 100) / 2 + 100, ch - 5};
  HWND ok = makeChild(w->hwnd, 0, WC_BUTTONW, u"OK", BS_PUSHBUTTON, okRect, kOkId);
  bool confirmed = false;
  if (edit && ok) {
    ShowWindow(w->hwnd, SW_SHOW);
    SetFocus(edit);
    MSG msg;
    for (;;) {
      if (!w->hwnd) break;  // Escape or the close box destroyed it
      if (w->flags & CIWndRules::kConfirmed) {
        int n = GetWindowTextW(edit, text, capacity);
        text[std::min(std::max(n, 0), capacity - 1)] = 0;
        confirmed = true;
        break;
      }
      // 0 (quit) and -1 (failure) both end the input as a cancel.
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      if (!IsDialogMessageW(w->hwnd, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  delete w;
  if (previousFocus && IsWindow(previousFocus)) SetFocus(previousFocus);
  return confirmed;
}

}  // namespace SOLUtils
