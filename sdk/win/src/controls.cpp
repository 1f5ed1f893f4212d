// The predefined control classes: "STATIC" text or icons, "BUTTON" push buttons and check
// boxes, the one-line "EDIT" field, the "COMBOBOX" list, and the "msctls_progress32" bar. Their state lives in the class's extra window bytes, as a
// subclass would find it.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>
#include "WindowTable.h"
#include "win/commctrl.h"

namespace {

// Implements the predefined controls as ordinary window procedures that registerControlClasses
// enters in the class table. Each procedure handles the messages it knows and passes the rest to
// DefWindowProcW. State sits in the window's extra bytes at the offsets below, so the procedures
// keep nothing in globals; a combo box stores a pointer there to a heap-allocated list. Changes to
// what a control shows mark it invalid, and WM_PAINT later draws it afresh from the stored state.
// Buttons report clicks to their parent with WM_COMMAND.
constexpr int kFont = 0;  // every control: the font from WM_SETFONT
// These are byte offsets of pointer-sized slots, so they step by 8. Different classes may reuse an
// offset, but a new slot also needs a larger extra size in registerControlClasses.
constexpr int kPressed = 8;  // buttons
constexpr int kCheck = 16;   // buttons
constexpr int kIcon = 8;     // statics
constexpr int kMin = 8, kMax = 16, kPos = 24;
constexpr int kComboList = 8;  // combo boxes: their ComboList

// Contents of one combo box, owned by its window from WM_NCCREATE to WM_NCDESTROY. selected is
// either CB_ERR or a valid index into items; painting relies on that.
struct ComboList {
  struct Item {
    std::u16string text;
    LPARAM data = 0;
  };
  std::vector<Item> items;
  int selected = CB_ERR;
};

// Shared by all the control procedures, which must pass only WM_SETFONT or WM_GETFONT: anything
// but WM_SETFONT is answered with the font. The handle is stored but not owned, so the control
// never deletes it.
LRESULT fontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETFONT) {
    SetWindowLongPtrW(hwnd, kFont, LONG_PTR(wParam));
    // The low word of lParam is the caller's request to redraw at once.
    if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
    return 0;
  }
  return GetWindowLongPtrW(hwnd, kFont);
}

std::u16string textOf(HWND hwnd) {
  // The extra character is room for the terminator that GetWindowTextW writes; the resize then
  // cuts the string to the count really copied.
  std::u16string s(size_t(GetWindowTextLengthW(hwnd)) + 1, u'\0');
  s.resize(size_t(GetWindowTextW(hwnd, &s[0], int(s.size()))));
  return s;
}

// The brush and colours the parent picks for a static control; 0 falls back to the default.
HBRUSH staticBrush(HWND hwnd, HDC dc) {
  HWND parent = GetParent(hwnd);
  if (!parent) return GetSysColorBrush(COLOR_3DFACE);
  WPARAM w = reinterpret_cast<WPARAM>(dc);
  LPARAM l = reinterpret_cast<LPARAM>(hwnd);
  auto brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC, w, l));
  // A parent procedure that answers 0 has picked no brush, so the default handling is asked on the
  // parent's behalf.
  if (!brush) brush = reinterpret_cast<HBRUSH>(DefWindowProcW(parent, WM_CTLCOLORSTATIC, w, l));
  return brush;
}

LRESULT CALLBACK staticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case WM_SETFONT:
    case WM_GETFONT:
      return fontMessage(hwnd, msg, wParam, lParam);
    case STM_SETICON: {
      // The previous icon goes back to the caller, as the slot does not own it.
      LONG_PTR old = SetWindowLongPtrW(hwnd, kIcon, LONG_PTR(wParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case STM_GETICON:
      return GetWindowLongPtrW(hwnd, kIcon);
    case WM_ERASEBKGND:
      // Claims the background as erased because WM_PAINT fills the whole client area itself; the
      // other controls do the same.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(dc, &rc, staticBrush(hwnd, dc));
      if ((GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {  // no text
        EndPaint(hwnd, &ps);
        return 0;
      }
      HGDIOBJ old = nullptr;
      // old stays null when no font was set, so the device context keeps its default font and
      // nothing is restored before EndPaint.
      if (auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(hwnd, kFont))) old = SelectObject(dc, font);
      SetBkMode(dc, TRANSPARENT);
      std::u16string text = textOf(hwnd);
      TextOutW(dc, 0, 0, text.c_str(), int(text.size()));
      if (old) SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A click is a press followed by a release inside the client area. The press only sets the
// kPressed slot; the release clears it, toggles an automatic check box and notifies the parent.
LRESULT CALLBACK buttonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case WM_SETFONT:
    case WM_GETFONT:
      return fontMessage(hwnd, msg, wParam, lParam);
    case WM_LBUTTONDOWN:
      SetWindowLongPtrW(hwnd, kPressed, 1);
      SetFocus(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      // Read before the slot is cleared: a release without an earlier press must not count as a
      // click.
      bool pressed = GetWindowLongPtrW(hwnd, kPressed) != 0;
      SetWindowLongPtrW(hwnd, kPressed, 0);
      RECT rc;
      GetClientRect(hwnd, &rc);
      // The coordinates are signed 16-bit values. A release one pixel left of the button arrives
      // as 0xFFFF, which must become -1 to fail the range test rather than 65535.
      LONG x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
      if (pressed && x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) {
        InvalidateRect(hwnd, nullptr, TRUE);
        // The toggle comes before WM_COMMAND, so a parent that asks BM_GETCHECK in its handler
        // sees the new state.
        if ((GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX)
          SetWindowLongPtrW(hwnd, kCheck, GetWindowLongPtrW(hwnd, kCheck) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        if (HWND parent = GetParent(hwnd))
          SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    }
    case BM_GETCHECK:
      return GetWindowLongPtrW(hwnd, kCheck);
    case BM_SETCHECK:
      SetWindowLongPtrW(hwnd, kCheck, LONG_PTR(wParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_CLICK:
      // A disabled button takes no mouse input, so it cannot be clicked.
      if (!IsWindowEnabled(hwnd)) return 0;
      // Replays a click at client point (0, 0) through the mouse handlers, so focus, toggling and
      // notification match a real click. The point passes the hit test when the client area is at
      // least one pixel in each direction.
      SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
      SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
      HGDIOBJ old = nullptr;
      if (auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(hwnd, kFont))) old = SelectObject(dc, font);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      std::u16string text = textOf(hwnd);
      SIZE ext{};
      GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &ext);
      // Centres the text: a 100-pixel client width and 40-pixel text give x = 30. Text wider than
      // the button gets a negative start and loses both ends equally.
      TextOutW(dc, int((rc.right - ext.cx) / 2), int((rc.bottom - ext.cy) / 2), text.c_str(), int(text.size()));
      if (old) SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The window text is the only copy of the content. Typing reads it, edits its end and writes it
// back; there is no caret or selection.
LRESULT CALLBACK editProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case WM_SETFONT:
    case WM_GETFONT:
      return fontMessage(hwnd, msg, wParam, lParam);
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      return 0;
    case WM_CHAR: {
      std::u16string text = textOf(hwnd);
      // 0x08 is backspace. Other control characters, such as Enter (0x0D), and 0x7F are swallowed
      // without changing the text.
      if (wParam == 0x08) {
        if (text.empty()) return 0;
        text.pop_back();
      } else if (wParam >= 0x20 && wParam != 0x7F) {
        text.push_back(char16_t(wParam));
      } else {
        return 0;
      }
      SetWindowTextW(hwnd, text.c_str());
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
      HGDIOBJ old = nullptr;
      if (auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(hwnd, kFont))) old = SelectObject(dc, font);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      std::u16string text = textOf(hwnd);
      TextOutW(dc, 1, 1, text.c_str(), int(text.size()));
      if (old) SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Null before WM_NCCREATE and after WM_NCDESTROY, so callers must check it.
ComboList* comboList(HWND hwnd) { return reinterpret_cast<ComboList*>(GetWindowLongPtrW(hwnd, kComboList)); }

LRESULT CALLBACK comboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Allocated before the lookup below, so WM_NCCREATE already finds its list and goes on to
  // DefWindowProcW.
  if (msg == WM_NCCREATE) SetWindowLongPtrW(hwnd, kComboList, reinterpret_cast<LONG_PTR>(new ComboList));
  ComboList* list = comboList(hwnd);
  if (msg == WM_NCDESTROY) {
    // The slot is cleared before the delete, so a later message finds null instead of a dangling
    // pointer.
    SetWindowLongPtrW(hwnd, kComboList, 0);
    delete list;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  // WM_GETMINMAXINFO is sent before WM_NCCREATE, so a message can arrive while there is no list
  // yet.
  if (!list) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // Going through int turns a WPARAM of all one bits back into -1. The value is an index only for
  // the messages that carry one; the others ignore it and inside.
  const auto index = static_cast<intptr_t>(static_cast<int>(wParam));
  const bool inside = index >= 0 && size_t(index) < list->items.size();
  switch (msg) {
    case WM_SETFONT:
    case WM_GETFONT:
      return fontMessage(hwnd, msg, wParam, lParam);
    case CB_ADDSTRING: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      // A null string is added as an empty item. Items go at the end, so existing indices and the
      // selection stay valid.
      list->items.push_back(ComboList::Item{text ? std::u16string(text) : std::u16string(), 0});
      return LRESULT(list->items.size() - 1);
    }
    case CB_RESETCONTENT:
      list->items.clear();
      // Must be reset together with the items, or WM_PAINT would index an empty vector.
      list->selected = CB_ERR;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case CB_GETCOUNT:
      return LRESULT(list->items.size());
    case CB_GETCURSEL:
      return list->selected;
    case CB_SETCURSEL:
      // An index outside the list clears the selection and answers CB_ERR, as -1 does.
      list->selected = inside ? int(index) : CB_ERR;
      InvalidateRect(hwnd, nullptr, TRUE);
      return list->selected;
    case CB_GETITEMDATA:
      return inside ? list->items[size_t(index)].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!inside) return CB_ERR;
      list->items[size_t(index)].data = lParam;
      return TRUE;
    case CB_GETLBTEXTLEN:
      return inside ? LRESULT(list->items[size_t(index)].text.size()) : CB_ERR;
    case CB_GETLBTEXT: {
      // The buffer must hold CB_GETLBTEXTLEN characters and the terminator.
      auto* out = reinterpret_cast<char16_t*>(lParam);
      if (!inside || !out) return CB_ERR;
      const std::u16string& t = list->items[size_t(index)].text;
      std::copy(t.begin(), t.end(), out);
      out[t.size()] = u'\0';
      return LRESULT(t.size());
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
      // No further range check is needed: CB_SETCURSEL stores only valid indices or CB_ERR, and
      // items are removed only all at once, with the selection.
      if (list->selected >= 0) {
        HGDIOBJ old = nullptr;
        if (auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(hwnd, kFont))) old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        const std::u16string& t = list->items[size_t(list->selected)].text;
        TextOutW(dc, 1, 1, t.c_str(), int(t.size()));
        if (old) SelectObject(dc, old);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Limits a position to the stored range: with 0 to 100, 130 becomes 100 and -5 becomes 0. If the
// limits are reversed, the low one wins.
LONG_PTR clampPos(HWND hwnd, LONG_PTR pos) {
  LONG_PTR lo = GetWindowLongPtrW(hwnd, kMin), hi = GetWindowLongPtrW(hwnd, kMax);
  return std::max(lo, std::min(hi, pos));
}

// Answers the position before the change, not the clamped new one. An unchanged position causes no
// repaint.
LRESULT setPos(HWND hwnd, LONG_PTR pos) {
  LONG_PTR old = GetWindowLongPtrW(hwnd, kPos);
  pos = clampPos(hwnd, pos);
  if (pos != old) {
    SetWindowLongPtrW(hwnd, kPos, pos);
    InvalidateRect(hwnd, nullptr, FALSE);
  }
  return old;
}

LRESULT setRange(HWND hwnd, LONG_PTR lo, LONG_PTR hi) {
  // The old limits are packed as two 16-bit halves, so 0 and 100 give 0x00640000. Limits beyond 16
  // bits lose their upper bits here; PBM_GETRANGE reports them as full ints.
  LRESULT old = MAKELONG(GetWindowLongPtrW(hwnd, kMin), GetWindowLongPtrW(hwnd, kMax));
  SetWindowLongPtrW(hwnd, kMin, lo);
  SetWindowLongPtrW(hwnd, kMax, hi);
  // Both new limits must be stored first, because clampPos reads them back. A position of 80
  // becomes 50 when the range shrinks to 0 to 50.
  SetWindowLongPtrW(hwnd, kPos, clampPos(hwnd, GetWindowLongPtrW(hwnd, kPos)));
  InvalidateRect(hwnd, nullptr, FALSE);
  return old;
}

LRESULT CALLBACK progressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrW(hwnd, kMin, 0);
      SetWindowLongPtrW(hwnd, kMax, 100);
      SetWindowLongPtrW(hwnd, kPos, 0);
      // Goes on to DefWindowProcW for the answer, since a FALSE reply to WM_NCCREATE would fail
      // the creation.
      break;
    case WM_SETFONT:
    case WM_GETFONT:
      return fontMessage(hwnd, msg, wParam, lParam);
    case PBM_SETRANGE:
      // This form carries both limits as unsigned words in lParam, so they lie between 0 and
      // 65535; PBM_SETRANGE32 also takes negative limits.
      return setRange(hwnd, LOWORD(lParam), HIWORD(lParam));
    case PBM_SETRANGE32:
      return setRange(hwnd, int(wParam), int(lParam));
    case PBM_SETPOS:
      return setPos(hwnd, int(wParam));
    case PBM_DELTAPOS:
      // The step may be negative; setPos clamps the sum, so the bar stops at either end instead of
      // wrapping round.
      return setPos(hwnd, GetWindowLongPtrW(hwnd, kPos) + int(wParam));
    case PBM_GETPOS:
      return GetWindowLongPtrW(hwnd, kPos);
    case PBM_GETRANGE: {
      int lo = int(GetWindowLongPtrW(hwnd, kMin)), hi = int(GetWindowLongPtrW(hwnd, kMax));
      // The structure is optional: a null lParam just gets the one limit chosen by wParam.
      if (auto* r = reinterpret_cast<PBRANGE*>(lParam)) *r = PBRANGE{lo, hi};
      return wParam ? lo : hi;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
      int64_t lo = GetWindowLongPtrW(hwnd, kMin), hi = GetWindowLongPtrW(hwnd, kMax);
      int64_t pos = GetWindowLongPtrW(hwnd, kPos);
      // An empty or reversed range draws no bar, which also keeps the division below from dividing
      // by zero.
      if (hi > lo) {
        RECT bar = rc;
        // Scales the position to pixels, multiplying first to keep precision: 25 in a range of 0
        // to 100 on a 200-pixel bar gives 25 * 200 / 100 = 50. The int64_t operands keep the
        // product from overflowing 32 bits.
        bar.right = LONG(rc.left + (pos - lo) * (rc.right - rc.left) / (hi - lo));
        FillRect(dc, &bar, GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

// Runs its body once per process, even when several threads arrive together. It calls
// registerClass because RegisterClassW would come back here and enter the same call_once again.
void winstub::detail::registerControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const struct {
      LPCWSTR name;
      WNDPROC proc;
      // Extra window bytes: the class's highest slot offset plus 8, for example kPos 24 + 8 = 32
      // for the progress bar.
      int extra;
    } classes[] = {{WC_STATICW, staticProc, 16}, {WC_BUTTONW, buttonProc, 24},
                   {WC_EDITW, editProc, 8}, {WC_COMBOBOXW, comboProc, 16},
                   {PROGRESS_CLASSW, progressProc, 32}};
    for (const auto& c : classes) {
      WNDCLASSW wc{};
      wc.style = CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = c.proc;
      wc.cbWndExtra = c.extra;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = c.name;
      registerClass(&wc);
    }
  });
}

BOOL winstub::chooseComboItem(HWND combo, int index) {
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  // index equal to count is already outside the list, while -1 is let through to clear the
  // selection.
  if (!IsWindow(combo) || index < -1 || index >= count) return FALSE;
  // CB_SETCURSEL does not notify the parent itself, so WM_COMMAND is sent separately, after the
  // selection is stored, and the handler can read it with CB_GETCURSEL.
  SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0);
  if (HWND parent = GetParent(combo))
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  return TRUE;
}

// Registers nothing and reads no field of the structure; only a null pointer makes it answer
// FALSE.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) { return init ? TRUE : FALSE; }
