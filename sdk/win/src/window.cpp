// The window table: classes, window records, creation and destruction, geometry, state and
// the default window procedure. Handles are scrambled counters, so their order says nothing
// about creation order and the high bit is often set.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include "Timers.h"
#include "WindowTable.h"
#include "win/input.h"
#include "win/thread.h"

namespace winstub {
namespace detail {
namespace {

// Windows share their class record through a shared_ptr. The procedure is copied into each window
// at creation, so replacing it through GWLP_WNDPROC affects that window alone.
struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
};

// Lookups hand out shared_ptrs, so a record stays readable after its table entry is erased.
// Whether the window still exists is decided by looking up the handle, not by holding the record.
struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  // At most one of parent and owner is set, chosen by WS_CHILD at creation. Coordinates,
  // visibility and destruction order follow parent.
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // owned top-level windows
  RECT rect{};            // in the parent's client coordinates, or the screen's
  std::u16string text;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  std::vector<unsigned char> extra;
  DWORD thread = 0;  // the thread that made it
  bool invalid = false;
  bool erase = false;
  // In client coordinates, and meaningful only while invalid is set.
  RECT invalidRect{};
  // Set for a whole subtree before its destruction messages go out, so a DestroyWindow call from
  // inside a handler returns at once.
  bool destroying = false;
  std::shared_ptr<Surface> surface;
  // In creation order, which GetDlgItem and EnumChildWindows rely on.
  std::vector<HWND> children;
};

constexpr int kDesktopWidth = 1920;
constexpr int kDesktopHeight = 1080;

// The mutex is not recursive. Functions ending in Locked expect it to be held, and no window
// procedure may be called under it, because procedures call back into functions that take it.
struct Table {
  std::mutex lock;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::vector<std::shared_ptr<WindowClass>> classes;
  uint64_t counter = 0;
  HWND desktop = nullptr;
};

Table& table() {
  static Table* t = new Table;  // lives to the end of the process, past static destructors
  return *t;
}

// Each thread has its own focus window, so focus checks and changes concern the calling thread
// only.
thread_local HWND t_focus = nullptr;
std::atomic<DefWindowProcObserver> g_defObserver{nullptr};
HCURSOR g_cursor = nullptr;

// Each step (adding, xor with a right shift, multiplying by an odd number) can be reversed modulo
// 2^64, so different counters give different results.
uint64_t scramble(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

HWND newHandleLocked(Table& t) {
  for (;;) {
    uint64_t v = scramble(++t.counter);
    // Skips values at both ends of the range, null among them: 0xFFFF is rejected and 0x10000 is
    // accepted. The loop then tries the next counter value.
    if (v < 0x10000ull || v > ~0ull - 0x10000ull) continue;
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
    if (!t.windows.count(h)) return h;
  }
}

std::shared_ptr<Window> findLocked(Table& t, HWND h) {
  auto it = t.windows.find(h);
  return it == t.windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> find(HWND h) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return findLocked(t, h);
}

std::shared_ptr<Window> findOrFail(HWND h) {
  auto w = find(h);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// The outer width less the frame, never below 0. A plain captioned window 640 wide has 3 on each
// side, so its client area is 634 wide.
int clientWidth(const Window& w) {
  Insets in = nonClientInsets(w.style, w.exStyle);
  return std::max(0, int(w.rect.right - w.rect.left) - in.left - in.right);
}
int clientHeight(const Window& w) {
  Insets in = nonClientInsets(w.style, w.exStyle);
  return std::max(0, int(w.rect.bottom - w.rect.top) - in.top - in.bottom);
}

// Screen position of the client origin.
POINT clientOriginLocked(Table& t, const Window& w) {
  POINT p{w.rect.left, w.rect.top};
  Insets in = nonClientInsets(w.style, w.exStyle);
  p.x += in.left;
  p.y += in.top;
  // Adds the parent's client origin, recursively up to the top-level window. A frameless child at
  // (10, 20) in a captioned window at (100, 100) starts at (100 + 3 + 10, 100 + 23 + 20) = (113,
  // 143).
  if (w.parent) {
    if (auto parent = findLocked(t, w.parent)) {
      POINT o = clientOriginLocked(t, *parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

bool clientOrigin(HWND h, POINT* out) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto w = findLocked(t, h);
  if (!w) return false;
  *out = clientOriginLocked(t, *w);
  return true;
}

// A new surface of the window's client size keeping the pixels that still fit.
void resizeSurfaceLocked(Window& w) {
  int cw = clientWidth(w), ch = clientHeight(w);
  // An unchanged size keeps the same surface object, so callers that hold it go on sharing pixels
  // with the window.
  if (w.surface && w.surface->width == cw && w.surface->height == ch) return;
  auto s = std::make_shared<Surface>();
  s->width = cw;
  s->height = ch;
  s->pixels.assign(size_t(cw) * size_t(ch), 0xFFFFFFu);
  if (w.surface) {
    // Copies the common top-left part row by row, because the row lengths differ. Going from
    // 100x50 to 80x60 copies 80 pixels in each of 50 rows; the last 10 rows keep the fill value.
    int mw = std::min(cw, w.surface->width), mh = std::min(ch, w.surface->height);
    for (int y = 0; y < mh; ++y)
      std::copy_n(w.surface->pixels.begin() + size_t(y) * w.surface->width, mw, s->pixels.begin() + size_t(y) * cw);
  }
  w.surface = std::move(s);
}

std::shared_ptr<WindowClass> findClassLocked(Table& t, LPCWSTR name) {
  if (!name) return nullptr;
  uintptr_t v = reinterpret_cast<uintptr_t>(name);
  for (auto& c : t.classes) {
    // A value below 0x10000 is an atom carried in the pointer and must not be read as a string.
    if (v < 0x10000u ? c->atom == v : sameClassName(c->name, name)) return c;
  }
  return nullptr;
}

// Made on first need. Its class is not added to t.classes, so a search by class name cannot find
// it, but its window is in the table and liveWindowCount has to subtract it.
HWND desktopLocked(Table& t) {
  if (t.desktop) return t.desktop;
  auto cls = std::make_shared<WindowClass>();
  cls->name = u"#32769";
  cls->proc = DefWindowProcW;
  auto w = std::make_shared<Window>();
  w->handle = newHandleLocked(t);
  w->cls = cls;
  w->proc = DefWindowProcW;
  w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
  w->rect = RECT{0, 0, kDesktopWidth, kDesktopHeight};
  t.windows[w->handle] = w;
  t.desktop = w->handle;
  return t.desktop;
}

// Walks up from h through parents, not owners; root counts as part of its own subtree.
bool inSubtreeLocked(Table& t, HWND root, HWND h) {
  while (h) {
    if (h == root) return true;
    auto w = findLocked(t, h);
    h = w ? w->parent : nullptr;
  }
  return false;
}

bool focusWithin(HWND root) {
  if (!t_focus) return false;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return inSubtreeLocked(t, root, t_focus);
}

// Focus leaves a window that is hidden, disabled or destroyed.
void dropFocusFrom(HWND root) {
  if (!focusWithin(root)) return;
  HWND old = t_focus;
  // The focus is cleared before the message, so a handler that calls GetFocus gets null and a
  // nested call finds nothing left to drop.
  t_focus = nullptr;
  SendMessageW(old, WM_KILLFOCUS, 0, 0);
}

// Marks the window and all its descendants for a full repaint with erasing. It sends nothing, so
// the whole walk can run under one lock.
void invalidateSubtree(HWND h) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  std::vector<HWND> todo{h};
  while (!todo.empty()) {
    auto w = findLocked(t, todo.back());
    todo.pop_back();
    if (!w) continue;
    w->invalid = true;
    w->erase = true;
    w->invalidRect = RECT{0, 0, clientWidth(*w), clientHeight(*w)};
    todo.insert(todo.end(), w->children.begin(), w->children.end());
  }
}

// Tells the parent before its children. The child list is taken after the parent's handler has
// run, so children it has already destroyed are not visited.
void sendDestroy(HWND h) {
  SendMessageW(h, WM_DESTROY, 0, 0);
  std::vector<HWND> kids;
  if (auto w = find(h)) kids = w->children;
  for (HWND c : kids) sendDestroy(c);
}

// Works from the deepest children up. Each window stays in the table while it handles
// WM_NCDESTROY, since SendMessageW must find the handle; only then is it unlinked from its parent
// and erased.
void sendNcDestroy(HWND h) {
  std::vector<HWND> kids;
  if (auto w = find(h)) kids = w->children;
  for (HWND c : kids) sendNcDestroy(c);
  SendMessageW(h, WM_NCDESTROY, 0, 0);
  // Runs after the last message, so timers set by that handler go too, along with their queued
  // WM_TIMER messages.
  killWindowTimers(h);
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto w = findLocked(t, h);
  if (!w) return;
  if (auto parent = findLocked(t, w->parent)) {
    auto& c = parent->children;
    c.erase(std::remove(c.begin(), c.end(), h), c.end());
  }
  t.windows.erase(h);
}

LRESULT dispatchQueued(const MSG* msg, bool) {
  return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Installs the queue's dispatcher and the predefined classes on first use.
void ensureInit() {
  static std::once_flag once;
  std::call_once(once, [] { setMessageDispatcher(dispatchQueued); });
  // Reached on every call, outside the once block. registerClass does not call ensureInit, so code
  // running in here can register classes through it without recursion.
  registerControlClasses();
}

}  // namespace

// The single source of frame sizes for client areas, origins and AdjustWindowRectEx. A caption
// with WS_THICKFRAME gives 3 + 4 = 7 on each side and 7 + 20 = 27 on top.
Insets nonClientInsets(DWORD style, DWORD exStyle) {
  int b = 0;
  // WS_CAPTION consists of two bits, one of them WS_BORDER, so both must be compared; a simple
  // non-zero test would take a bordered window for a captioned one.
  bool caption = (style & WS_CAPTION) == WS_CAPTION;
  if (caption || (style & WS_DLGFRAME))
    b = 3;
  else if (style & WS_BORDER)
    b = 1;
  if (style & WS_THICKFRAME) b += 4;
  if (exStyle & WS_EX_CLIENTEDGE) b += 2;
  Insets in{b, b, b, b};
  if (caption) in.top += (exStyle & WS_EX_TOOLWINDOW) ? 16 : 20;
  return in;
}

// A change of client size replaces the surface, so a caller that keeps the result across a resize
// holds the old pixels and should ask again.
std::shared_ptr<Surface> windowSurface(HWND hwnd) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto w = findLocked(t, hwnd);
  if (!w) return nullptr;
  if (!w->surface) resizeSurfaceLocked(*w);
  return w->surface;
}

// Reads and clears the pending paint state under one lock, so an invalidation that comes later is
// kept for the next paint. With nothing invalid it reports the whole client area; for an unknown
// window it leaves the outputs untouched.
bool takeUpdate(HWND hwnd, RECT* rect, bool* erase) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto w = findLocked(t, hwnd);
  if (!w) return false;
  *rect = w->invalid ? w->invalidRect : RECT{0, 0, clientWidth(*w), clientHeight(*w)};
  *erase = w->erase;
  w->invalid = false;
  w->erase = false;
  return true;
}

HBRUSH classBrush(HWND hwnd) {
  auto w = find(hwnd);
  return w && w->cls ? w->cls->background : nullptr;
}

HCURSOR classCursor(HWND hwnd) {
  auto w = find(hwnd);
  return w && w->cls ? w->cls->cursor : nullptr;
}

// Ignores case for the letters a to z only. The zero check stops the loop at the end of b, and the
// final test rejects a longer b: "Edit" does not match "EditX".
bool sameClassName(const std::u16string& a, LPCWSTR b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (!y) return false;
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return b[i] == 0;
}

}  // namespace detail

size_t liveWindowCount() {
  auto& t = detail::table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.windows.size() - (t.desktop ? 1 : 0);
}

bool needsPaint(HWND hwnd) {
  auto& t = detail::table();
  std::lock_guard<std::mutex> g(t.lock);
  auto w = detail::findLocked(t, hwnd);
  return w && w->invalid;
}

// Returns the previous observer so that the caller can put it back.
DefWindowProcObserver setDefWindowProcObserver(DefWindowProcObserver observer) {
  return detail::g_defObserver.exchange(observer);
}

}  // namespace winstub

using namespace winstub::detail;

// ---- classes ----

ATOM RegisterClassW(const WNDCLASSW* wc) {
  ensureInit();
  return registerClass(wc);
}

ATOM winstub::detail::registerClass(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbWndExtra < 0 ||
      reinterpret_cast<uintptr_t>(wc->lpszClassName) < 0x10000u) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  // Names are unique over the whole table; the instance handle plays no part in the comparison.
  if (findClassLocked(t, wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->wndExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  // Takes one more than the highest atom in use, starting at 0xC000: with 0xC000 and 0xC002
  // registered the next is 0xC003. An atom can be reused after the highest class is unregistered.
  ATOM next = 0xC000;
  for (auto& other : t.classes) next = std::max<ATOM>(next, ATOM(other->atom + 1));
  c->atom = next;
  t.classes.push_back(c);
  return c->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto c = findClassLocked(t, className);
  if (!c) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  for (auto& kv : t.windows)
    if (kv.second->cls == c) return FALSE;  // windows of the class still exist
  t.classes.erase(std::find(t.classes.begin(), t.classes.end(), c));
  return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount) {
  auto w = findOrFail(hwnd);
  if (!w || !buffer || maxCount <= 0) return 0;
  // maxCount includes the terminator, so "Button" with maxCount 4 is cut to "But" and 3 is
  // returned.
  int n = std::min<int>(int(w->cls->name.size()), maxCount - 1);
  std::copy_n(w->cls->name.begin(), n, buffer);
  buffer[n] = 0;
  return n;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int maxCount) {
  auto w = findOrFail(hwnd);
  if (!w || !buffer || maxCount <= 0) return 0;
  int n = std::min<int>(int(w->cls->name.size()), maxCount - 1);
  for (int i = 0; i < n; ++i) {
    char16_t c = w->cls->name[size_t(i)];
    // Converts one UTF-16 unit at a time, so a character made of a surrogate pair becomes two
    // question marks.
    buffer[i] = c < 0x80 ? char(c) : '?';
  }
  buffer[n] = 0;
  return n;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  auto w = findOrFail(hwnd);
  if (!w) return 0;
  if (index != GCL_STYLE) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return w->cls->style;
}

namespace {
struct CursorObject {
  int id;
};
// The addresses of these entries serve as the cursor handles, so loading the same id twice gives
// the same handle and nothing has to be freed.
CursorObject g_cursors[] = {{32512}, {32644}, {32645}, {32646}};
}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (!instance)
    for (CursorObject& c : g_cursors)
      if (uintptr_t(c.id) == id) return reinterpret_cast<HCURSOR>(&c);
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

namespace {
CursorObject g_icons[5] = {{32512}, {32513}, {32514}, {32515}, {32516}};
}  // namespace

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  // The range check guards the array index below: 32514 selects entry 2.
  if (instance || id < 32512 || id > 32516) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HICON>(&g_icons[id - 32512]);
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = g_cursor;
  g_cursor = cursor;
  return old;
}

HCURSOR GetCursor() { return g_cursor; }

// ---- life of a window ----

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  ensureInit();
  winstub::ensureMessageQueue();  // a thread that owns windows has a queue
  Table& t = table();
  auto w = std::make_shared<Window>();
  {
    // Checking, filling and inserting happen under one lock, so other threads never find a
    // half-built window. The window must be in the table before the messages below, which look it
    // up by handle.
    std::lock_guard<std::mutex> g(t.lock);
    w->cls = findClassLocked(t, className);
    if (!w->cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    std::shared_ptr<Window> p = parent ? findLocked(t, parent) : nullptr;
    if (parent && !p) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !p) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    bool child = (style & WS_CHILD) != 0;
    // An overlapped window always has a caption and a border.
    if (!child && !(style & WS_POPUP)) style |= WS_CAPTION | WS_CLIPSIBLINGS;
    // Only x and width are tested for the default; each one also replaces its partner, y or
    // height.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = child ? 0 : 640;
      height = child ? 0 : 480;
    }
    w->handle = newHandleLocked(t);
    w->proc = w->cls->proc;
    w->style = style;
    w->exStyle = exStyle;
    w->parent = child ? parent : nullptr;
    w->owner = child ? nullptr : parent;
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    // For a child window the menu argument carries the control id that GetDlgItem searches for.
    w->id = child ? LONG_PTR(reinterpret_cast<uintptr_t>(menu)) : 0;
    w->extra.assign(size_t(w->cls->wndExtra), 0);
    w->thread = GetCurrentThreadId();
    resizeSurfaceLocked(*w);
    if (style & WS_VISIBLE) {
      w->invalid = w->erase = true;
      w->invalidRect = RECT{0, 0, clientWidth(*w), clientHeight(*w)};
    }
    t.windows[w->handle] = w;
    if (child) p->children.push_back(w->handle);
  }
  HWND h = w->handle;

  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  // Size and position come from the stored rectangle, so the procedure sees resolved numbers
  // instead of CW_USEDEFAULT. The style likewise includes the bits added above.
  cs.cx = int(w->rect.right - w->rect.left);
  cs.cy = int(w->rect.bottom - w->rect.top);
  cs.x = w->rect.left;
  cs.y = w->rect.top;
  cs.style = LONG(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;

  MINMAXINFO mmi{};
  mmi.ptMaxSize = POINT{winstub::detail::kDesktopWidth, winstub::detail::kDesktopHeight};
  mmi.ptMaxTrackSize = mmi.ptMaxSize;
  SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));

  // A zero answer ends creation before WM_CREATE, so the window gets WM_NCDESTROY but no
  // WM_DESTROY. A -1 from WM_CREATE goes through the full DestroyWindow instead.
  if (!SendMessageW(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    sendNcDestroy(h);
    return nullptr;
  }
  if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  // The WM_CREATE handler may have destroyed its own window and still returned success. The record
  // w stays readable, but the handle must not be returned.
  if (!IsWindow(h)) return nullptr;
  SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(clientWidth(*w), clientHeight(*w)));
  POINT org{};
  if (clientOrigin(h, &org)) {
    // WM_MOVE carries the client origin relative to the parent's client area. Without a parent,
    // base stays (0, 0) and the position is in screen coordinates.
    POINT base{};
    if (w->parent) clientOrigin(w->parent, &base);
    SendMessageW(h, WM_MOVE, 0, MAKELPARAM(org.x - base.x, org.y - base.y));
  }
  return IsWindow(h) ? h : nullptr;
}

// The order matters: mark the subtree, destroy owned windows, release capture and focus, send
// WM_DESTROY downwards, then WM_NCDESTROY upwards. Capture and focus go first because finding them
// needs the parent links that the last step removes.
BOOL DestroyWindow(HWND hwnd) {
  auto w = findOrFail(hwnd);
  if (!w) return FALSE;
  std::vector<HWND> owned;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    // The destroying check makes a second call from a WM_DESTROY handler fail without sending the
    // messages twice.
    if (hwnd == t.desktop || w->destroying) return FALSE;
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::vector<HWND> todo{hwnd};
    while (!todo.empty()) {
      auto x = findLocked(t, todo.back());
      todo.pop_back();
      if (!x) continue;
      x->destroying = true;
      todo.insert(todo.end(), x->children.begin(), x->children.end());
    }
    // Owned windows are only collected here; destroying them sends messages, which must wait until
    // the lock is released.
    for (auto& kv : t.windows)
      if (kv.second->owner == hwnd && !kv.second->destroying) owned.push_back(kv.first);
    w->style &= ~WS_VISIBLE;
  }
  for (HWND o : owned) DestroyWindow(o);
  if (HWND capture = GetCapture()) {
    bool inside;
    {
      Table& t = table();
      std::lock_guard<std::mutex> g(t.lock);
      inside = inSubtreeLocked(t, hwnd, capture);
    }
    if (inside) ReleaseCapture();
  }
  dropFocusFrom(hwnd);
  sendDestroy(hwnd);
  sendNcDestroy(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return hwnd && find(hwnd) ? TRUE : FALSE; }

HWND GetDesktopWindow() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return desktopLocked(t);
}

HWND GetParent(HWND hwnd) {
  auto w = findOrFail(hwnd);
  if (!w) return nullptr;
  // A popup reports its owner, while an overlapped window reports null even when it has one.
  if (w->style & WS_CHILD) return w->parent;
  return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
  auto w = findOrFail(dialog);
  if (!w) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  // Looks at direct children only; with duplicate ids the one created first wins.
  for (HWND c : w->children) {
    auto x = findLocked(t, c);
    if (x && x->id == id) return c;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  auto w = findOrFail(hwnd);
  return w && (w->style & WS_CHILD) ? int(w->id) : 0;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  auto w = findOrFail(hwnd);
  if (!w) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (hwnd == t.desktop) return nullptr;
  switch (flags) {
    case GA_PARENT:
      return w->parent ? w->parent : desktopLocked(t);
    case GA_ROOT:
    case GA_ROOTOWNER: {
      // Climbs while a parent is still in the table. GA_ROOTOWNER then goes on from that root
      // along the owner links.
      for (std::shared_ptr<Window> up; w->parent && (up = findLocked(t, w->parent));) w = up;
      if (flags == GA_ROOTOWNER)
        for (std::shared_ptr<Window> up; w->owner && (up = findLocked(t, w->owner));) w = up;
      return w->handle;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  // The list is taken first, so windows that the procedure makes or destroys do not upset it.
  std::vector<HWND> all;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto root = findLocked(t, parent ? parent : desktopLocked(t));
    if (!root) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Children are pushed in reverse so that the stack yields them in creation order, each
    // followed by its own descendants: with A holding A1 and then B, the order is A, A1, B.
    std::vector<HWND> todo(root->children.rbegin(), root->children.rend());
    while (!todo.empty()) {
      HWND h = todo.back();
      todo.pop_back();
      auto w = findLocked(t, h);
      if (!w) continue;
      all.push_back(h);
      todo.insert(todo.end(), w->children.rbegin(), w->children.rend());
    }
  }
  // Windows destroyed by an earlier callback are skipped. A callback that returns FALSE stops the
  // loop, but the function still returns TRUE.
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, lParam)) break;
  return TRUE;
}

// ---- messages ----

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = findOrFail(hwnd);
  if (!w) return 0;
  WNDPROC proc;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    // The procedure pointer is copied under the lock and called after its release, since the
    // procedure may call back into this table. The call runs on the calling thread.
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes to the caller's own queue; otherwise it goes to the thread
  // that made the window.
  DWORD thread = GetCurrentThreadId();
  if (hwnd) {
    auto w = findOrFail(hwnd);
    if (!w) return FALSE;
    thread = w->thread;
  }
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  return winstub::postQueueMessage(thread, m);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The observer runs before the lookup, so it also sees messages for handles that are no longer
  // in the table.
  if (auto observer = g_defObserver.load()) observer(hwnd, msg, wParam, lParam);
  auto w = find(hwnd);
  if (!w) return 0;
  Table& t = table();
  HWND parent;
  {
    std::lock_guard<std::mutex> g(t.lock);
    parent = (w->style & WS_CHILD) ? w->parent : nullptr;
  }
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      std::lock_guard<std::mutex> g(t.lock);
      // The title is stored here, so a procedure that does not pass WM_NCCREATE on starts with
      // empty text. TRUE lets CreateWindowExW continue.
      w->text = cs && cs->lpszName ? std::u16string(cs->lpszName) : std::u16string();
      return TRUE;
    }
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> g(t.lock);
      auto* s = reinterpret_cast<LPCWSTR>(lParam);
      w->text = s ? std::u16string(s) : std::u16string();
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<LPWSTR>(lParam);
      if (!buf || wParam == 0) return 0;
      std::lock_guard<std::mutex> g(t.lock);
      // wParam counts the terminator: 5 characters of text with wParam 4 copy 3 and return 3.
      size_t n = std::min<size_t>(w->text.size(), size_t(wParam) - 1);
      std::copy_n(w->text.begin(), n, buf);
      buf[n] = 0;
      return LRESULT(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> g(t.lock);
      return LRESULT(w->text.size());
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls->background;
      if (!brush) return 0;
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_3DFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_3DFACE));
    }
    case WM_SETCURSOR:
      // The parent is asked first, and its default handling asks its own parent, so the outermost
      // ancestor can settle the cursor before the class cursor is tried.
      if (parent && SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      if (LOWORD(lParam) == HTCLIENT && w->cls->cursor) {
        SetCursor(w->cls->cursor);
        return TRUE;
      }
      return FALSE;
    case WM_MOUSEWHEEL:
      // An unhandled wheel message climbs from child to parent until a procedure keeps it or a
      // window without a parent returns 0.
      if (parent) return SendMessageW(parent, msg, wParam, lParam);
      return 0;
    default:
      return 0;
  }
}

// ---- geometry ----

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  auto w = findOrFail(hwnd);
  if (!w || !rect) return FALSE;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  *rect = RECT{0, 0, clientWidth(*w), clientHeight(*w)};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  auto w = findOrFail(hwnd);
  if (!w || !rect) return FALSE;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  POINT base{0, 0};
  // A child's rectangle is relative to its parent's client area, so that origin is added; a
  // top-level rectangle is already in screen coordinates.
  if (w->parent)
    if (auto p = findLocked(t, w->parent)) base = clientOriginLocked(t, *p);
  *rect = RECT{w->rect.left + base.x, w->rect.top + base.y, w->rect.right + base.x, w->rect.bottom + base.y};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  POINT o;
  if (!point || !clientOrigin(hwnd, &o)) return FALSE;
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  POINT o;
  if (!point || !clientOrigin(hwnd, &o)) return FALSE;
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if ((from && !clientOrigin(from, &a)) || (to && !clientOrigin(to, &b))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A null window stands for the screen, with origin (0, 0). From an origin of (103, 123) to one
  // of (3, 23) the shift is (100, 100), so (5, 5) becomes (105, 105).
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Each shift is packed into 16 bits. Two windows with the same origin also give 0, the same
  // result as a failure.
  return MAKELONG(dx, dy);
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  // Grows a client rectangle to the outer one: (0, 0, 100, 50) with WS_CAPTION becomes (-3, -23,
  // 103, 53), and a menu lowers the top to -43.
  Insets in = nonClientInsets(style, exStyle);
  rect->left -= in.left;
  rect->top -= in.top + (menu ? 20 : 0);
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  auto w = findOrFail(hwnd);
  if (!w) return FALSE;
  bool moved = false, sized = false;
  int cw = 0, ch = 0;
  POINT org{};
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    RECT r = w->rect;
    // The move comes before the size because right and bottom build on the new corner. (10, 10,
    // 110, 60) moved to (20, 30) is (20, 30, 120, 80); a size of 50x40 then makes it (20, 30, 70,
    // 70).
    if (!(flags & SWP_NOMOVE)) {
      LONG wdt = r.right - r.left, hgt = r.bottom - r.top;
      r = RECT{x, y, x + wdt, y + hgt};
    }
    if (!(flags & SWP_NOSIZE)) {
      r.right = r.left + std::max(0, cx);
      r.bottom = r.top + std::max(0, cy);
    }
    moved = r.left != w->rect.left || r.top != w->rect.top;
    sized = (r.right - r.left) != (w->rect.right - w->rect.left) || (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
    w->rect = r;
    if (sized) {
      // The surface is replaced before WM_SIZE is sent, so a handler that draws gets the new size.
      resizeSurfaceLocked(*w);
      if (w->cls->style & (CS_HREDRAW | CS_VREDRAW)) {
        w->invalid = w->erase = true;
        w->invalidRect = RECT{0, 0, clientWidth(*w), clientHeight(*w)};
      }
    }
    // These values are saved under the lock, so the messages below describe this call even if a
    // handler moves the window again.
    cw = clientWidth(*w);
    ch = clientHeight(*w);
    Insets in = nonClientInsets(w->style, w->exStyle);
    org = POINT{r.left + in.left, r.top + in.top};
  }
  // Hiding comes before the move and size messages and showing comes after them, so a window being
  // shown already has its final place.
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(org.x, org.y));
  if (sized) SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  if (!SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE)) return FALSE;
  if (repaint) InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

// ---- state ----

BOOL ShowWindow(HWND hwnd, int command) {
  auto w = findOrFail(hwnd);
  if (!w) return FALSE;
  // Every command other than SW_HIDE simply means visible. The result is the earlier state, not
  // success.
  bool want = command != SW_HIDE, was;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    was = (w->style & WS_VISIBLE) != 0;
  }
  if (was == want) return was;
  // Sent before the style bit changes, so the handler still sees the old visibility.
  SendMessageW(hwnd, WM_SHOWWINDOW, want ? TRUE : FALSE, 0);
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (want)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~WS_VISIBLE;
  }
  if (want)
    invalidateSubtree(hwnd);
  else
    dropFocusFrom(hwnd);
  return was;
}

BOOL IsWindowVisible(HWND hwnd) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto w = findLocked(t, hwnd);
  if (!w) return FALSE;
  // A window counts as visible only if it and each of its ancestors have WS_VISIBLE; owners are
  // not consulted.
  for (; w; w = w->parent ? findLocked(t, w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = findOrFail(hwnd);
  if (!w) return FALSE;
  bool wasDisabled;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // Equal means the window is already in the wanted state: disabled (true) with enable FALSE gives
  // true == true, so no message is sent.
  if (wasDisabled == !enable) return wasDisabled;
  if (!enable) dropFocusFrom(hwnd);
  SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = find(hwnd);
  if (!w) return FALSE;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return (w->style & WS_DISABLED) ? FALSE : TRUE;
}

HWND SetFocus(HWND hwnd) {
  if (hwnd) {
    auto w = findOrFail(hwnd);
    if (!w) return nullptr;
    // The focus variable belongs to the calling thread, so only windows made by that thread are
    // accepted.
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  HWND old = t_focus;
  if (old == hwnd) return old;
  // The focus moves first; the old window learns of it, then the new one.
  t_focus = hwnd;
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // The WM_KILLFOCUS handler may have moved the focus again or destroyed the new window; in both
  // cases WM_SETFOCUS would be wrong.
  if (hwnd && t_focus == hwnd && IsWindow(hwnd)) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  // A focus window that has since gone is forgotten here, at the next query.
  if (t_focus && !IsWindow(t_focus)) t_focus = nullptr;
  return t_focus;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The text travels as a message, so a replaced window procedure can see or change it.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  // Leaves an empty string in the buffer if the window is unknown or its procedure writes nothing.
  buffer[0] = 0;
  return int(SendMessageW(hwnd, WM_GETTEXT, WPARAM(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) { return int(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

namespace {
// Reads or writes one field; returns false (and sets the error) for an unknown index.
bool accessLong(HWND hwnd, int index, LONG_PTR* value, bool write, size_t width) {
  // value works both ways: it brings in the new value when write is set and takes out the old one
  // on success. On failure it is left unchanged.
  auto w = findOrFail(hwnd);
  if (!w) return false;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      if (write) w->proc = reinterpret_cast<WNDPROC>(*value);
      break;
    case GWLP_ID:
      old = w->id;
      if (write) w->id = *value;
      break;
    case GWL_STYLE:
      old = LONG_PTR(w->style);
      if (write) w->style = DWORD(*value);
      break;
    case GWL_EXSTYLE:
      old = LONG_PTR(w->exStyle);
      if (write) w->exStyle = DWORD(*value);
      break;
    case GWLP_USERDATA:
      old = w->userData;
      if (write) w->userData = *value;
      break;
    default: {
      // Negative indexes not handled above are refused before the cast to size_t. With 12 extra
      // bytes and a width of 8, index 4 fits exactly and index 5 fails.
      if (index < 0 || size_t(index) + width > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
      }
      unsigned char* p = w->extra.data() + index;
      if (width == sizeof(LONG_PTR)) {
        // memcpy is used because the index may be any byte offset, not only an aligned one.
        std::memcpy(&old, p, sizeof old);
        if (write) std::memcpy(p, value, sizeof *value);
      } else {
        LONG o32 = 0, n32 = LONG(*value);
        std::memcpy(&o32, p, sizeof o32);
        if (write) std::memcpy(p, &n32, sizeof n32);
        old = o32;
      }
    }
  }
  *value = old;
  return true;
}
}  // namespace

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  // On success value now holds the previous content. That can itself be 0, so a 0 result alone
  // does not prove failure.
  return accessLong(hwnd, index, &value, true, sizeof(LONG_PTR)) ? value : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  LONG_PTR v = 0;
  return accessLong(hwnd, index, &v, false, sizeof(LONG_PTR)) ? v : 0;
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  LONG_PTR v = value;
  return accessLong(hwnd, index, &v, true, sizeof(LONG)) ? LONG(v) : 0;
}

LONG GetWindowLongW(HWND hwnd, int index) {
  LONG_PTR v = 0;
  return accessLong(hwnd, index, &v, false, sizeof(LONG)) ? LONG(v) : 0;
}

// ---- repainting ----

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  auto w = findOrFail(hwnd);
  if (!w) return FALSE;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  RECT client{0, 0, clientWidth(*w), clientHeight(*w)};
  RECT r = rect ? *rect : client;
  // Pending areas merge into one bounding box: (0, 0, 10, 10) and (50, 50, 60, 60) become (0, 0,
  // 60, 60), including the space between them.
  if (w->invalid) {
    r.left = std::min(r.left, w->invalidRect.left);
    r.top = std::min(r.top, w->invalidRect.top);
    r.right = std::max(r.right, w->invalidRect.right);
    r.bottom = std::max(r.bottom, w->invalidRect.bottom);
  }
  w->invalidRect = r;
  w->invalid = true;
  // Passing FALSE does not cancel an erase that an earlier call asked for.
  if (erase) w->erase = true;
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
  auto w = findOrFail(hwnd);
  if (!w) return FALSE;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  // The rectangle argument is not used; the whole pending area and the erase request are dropped.
  w->invalid = false;
  w->erase = false;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  auto w = findOrFail(hwnd);
  if (!w) return FALSE;
  // WM_PAINT goes straight to the procedure, not through the queue. A hidden window gets none and
  // stays invalid.
  if (winstub::needsPaint(hwnd) && IsWindowVisible(hwnd)) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}
