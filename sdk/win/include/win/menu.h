// Popup menus. The stand-in has no user: TrackPopupMenu records the menu it was given (items,
// states, position, owner) and plays the next scripted choice that a test queued.
#pragma once
#include <string>
#include <vector>
#include "window.h"

#define MF_STRING 0x0000u
#define MF_ENABLED 0x0000u
#define MF_UNCHECKED 0x0000u
#define MF_BYCOMMAND 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u

#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

HMENU CreatePopupMenu();
// Strings and separators; submenus (MF_POPUP) are not supported here (FALSE).
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
// check: MF_CHECKED or MF_UNCHECKED, with MF_BYCOMMAND or MF_BYPOSITION. Answers the item's
// previous check state, or 0xFFFFFFFF when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// The item's MF_ flags, or 0xFFFFFFFF when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
BOOL DestroyMenu(HMENU menu);
// Shows the menu at the screen position for the owner window. A scripted choice of an enabled
// item is sent to the owner as WM_COMMAND (with TPM_RETURNCMD it is answered instead); a
// dismissal, or a choice that names no enabled item, does nothing. FALSE for a bad menu or owner.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

namespace winstub {
struct MenuItem {
  UINT flags;  // MF_SEPARATOR, MF_GRAYED, MF_DISABLED, MF_CHECKED
  UINT_PTR id;
  std::u16string text;
};
// What one TrackPopupMenu call showed, and what was chosen (0: nothing).
struct MenuRun {
  std::vector<MenuItem> items;
  POINT position{0, 0};
  HWND owner = nullptr;
  UINT flags = 0;
  UINT_PTR chosen = 0;
};
// The choice for the next menu (0 dismisses it); a menu with none queued is dismissed.
void queueMenuChoice(UINT_PTR id);
void clearMenuChoices();
size_t menuRunCount();
MenuRun lastMenuRun();
// Menus made and not destroyed.
size_t liveMenuCount();
}  // namespace winstub
