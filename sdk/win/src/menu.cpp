// Popup menus: item lists behind checked handles, and the scripted choices of TrackPopupMenu.
#include <deque>
#include <mutex>
#include <unordered_set>
#include "win/menu.h"

// Keeps popup menus in memory and replaces the user's pick with choices queued beforehand. One
// locked state holds the set of live menus, the queued choices and a record of the last run. A
// menu call looks its handle up in that set before it touches the items. TrackPopupMenu takes the
// next queued choice, matches it against the enabled items, records the run and then returns the
// id or sends it to the owner window.
struct HMENU__ {
  std::vector<winstub::MenuItem> items;
};

namespace {

struct State {
  std::mutex lock;
  std::unordered_set<HMENU> menus;
  std::deque<UINT_PTR> choices;
  // Counts the runs that got past the window and handle checks, with or without a pick.
  size_t runs = 0;
  winstub::MenuRun last;
};

State& state() {
  // Never deleted, so menu calls made during static destruction still find it.
  static State* s = new State;
  return *s;
}

// Call with s.lock held. The handle is compared as a pointer value, so a destroyed one is refused
// without being read.
HMENU__* menuLocked(State& s, HMENU menu) {
  if (!s.menus.count(menu)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return menu;
}

// Call with s.lock held, and drop the pointer before releasing it: an append may move the items. A
// position counts separators too, while an id skips them and takes the first match. A missing item
// gives null without setting an error.
winstub::MenuItem* itemLocked(State& s, HMENU menu, UINT item, UINT flags) {
  HMENU__* m = menuLocked(s, menu);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  for (auto& it : m->items)
    if (!(it.flags & MF_SEPARATOR) && it.id == item) return &it;
  return nullptr;
}

}  // namespace

HMENU CreatePopupMenu() {
  State& s = state();
  HMENU m = new HMENU__;
  std::lock_guard<std::mutex> g(s.lock);
  s.menus.insert(m);
  return m;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  HMENU__* m = menuLocked(s, menu);
  if (!m) return FALSE;
  if (flags & MF_POPUP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Other flag bits are dropped, so GetMenuState later reports just these four.
  winstub::MenuItem it{flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED), id, {}};
  if (flags & MF_SEPARATOR)
    it.id = 0;
  else if (text)
    it.text = text;
  m->items.push_back(std::move(it));
  return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // check does two jobs: its MF_BYPOSITION bit steers the lookup, its MF_CHECKED bit is the new
  // state.
  winstub::MenuItem* it = itemLocked(s, menu, item, check);
  if (!it) return 0xFFFFFFFFu;
  DWORD old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  winstub::MenuItem* it = itemLocked(s, menu, item, flags);
  return it ? it->flags : 0xFFFFFFFFu;
}

int GetMenuItemCount(HMENU menu) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  HMENU__* m = menuLocked(s, menu);
  return m ? int(m->items.size()) : -1;
}

BOOL DestroyMenu(HMENU menu) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!menuLocked(s, menu)) return FALSE;
  s.menus.erase(menu);
  delete menu;
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  UINT_PTR chosen = 0;
  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    HMENU__* m = menuLocked(s, menu);
    if (!m) return FALSE;
    UINT_PTR want = 0;
    // A run uses up one choice even when no enabled item matches it.
    if (!s.choices.empty()) {
      want = s.choices.front();
      s.choices.pop_front();
    }
    // A want of 0 means no choice. If 5 is queued and item 5 is grayed, chosen stays 0.
    for (const auto& it : m->items)
      if (want && !(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && it.id == want) chosen = want;
    ++s.runs;
    // The items are copied, so the record outlives DestroyMenu and later changes.
    s.last = winstub::MenuRun{m->items, POINT{x, y}, owner, flags, chosen};
  }
  if (flags & TPM_RETURNCMD) return BOOL(chosen);
  // Sent after the lock's scope has closed, because the window's handler may call menu functions
  // and the mutex is not recursive.
  if (chosen) SendMessageW(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return TRUE;
}

namespace winstub {

void queueMenuChoice(UINT_PTR id) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.choices.push_back(id);
}

void clearMenuChoices() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // The run count and the last run are kept.
  s.choices.clear();
}

size_t menuRunCount() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.runs;
}

MenuRun lastMenuRun() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.last;
}

size_t liveMenuCount() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.menus.size();
}

}  // namespace winstub
