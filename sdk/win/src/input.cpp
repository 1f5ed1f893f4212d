// Key and button state, the cursor, its clip rectangle, the mouse capture and the input
// helpers. Key state and cursor are process-wide under one lock; the capture is per thread.
#include <mutex>
#include "win/input.h"

namespace {

struct State {
  std::mutex lock;
  unsigned char keys[256] = {};  // bit 0 down, bit 1 toggled
  POINT cursor{0, 0};
  bool clipped = false;
  RECT clip{};
};

State& state() {
  static State* s = new State;
  return *s;
}

// A window captured on one thread is not seen by GetCapture on another.
thread_local HWND t_capture = nullptr;

bool keyIsDown(int vk) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // The mask keeps any key code inside the 256-entry table.
  return (s.keys[vk & 0xFF] & 1) != 0;
}

void setKey(int vk, bool down) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  unsigned char& k = s.keys[vk & 0xFF];
  // The toggle bit flips only when the key goes from up to down, so auto-repeat leaves it alone.
  // From 0, press gives 3, release 2, the next press 1.
  if (down && !(k & 1)) k ^= 2;
  k = static_cast<unsigned char>(down ? (k | 1) : (k & ~1));
}

RECT desktopRect() {
  RECT r{};
  GetClientRect(GetDesktopWindow(), &r);
  return r;
}

WPARAM mouseKeys() {
  WPARAM k = 0;
  if (keyIsDown(VK_LBUTTON)) k |= MK_LBUTTON;
  if (keyIsDown(VK_RBUTTON)) k |= MK_RBUTTON;
  if (keyIsDown(VK_MBUTTON)) k |= MK_MBUTTON;
  if (keyIsDown(VK_SHIFT)) k |= MK_SHIFT;
  if (keyIsDown(VK_CONTROL)) k |= MK_CONTROL;
  return k;
}

// Inside the idle hook the message is queued; otherwise it is sent, and the window has handled it
// when this returns.
void deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (winstub::inIdleHook())
    PostMessageW(hwnd, msg, wParam, lParam);
  else
    SendMessageW(hwnd, msg, wParam, lParam);
}

int buttonKey(winstub::MouseButton b) {
  switch (b) {
    case winstub::MouseButton::Left: return VK_LBUTTON;
    case winstub::MouseButton::Middle: return VK_MBUTTON;
    default: return VK_RBUTTON;
  }
}

// The down message of a button; up is one more, double click two more.
UINT buttonDown(winstub::MouseButton b) {
  switch (b) {
    case winstub::MouseButton::Left: return WM_LBUTTONDOWN;
    case winstub::MouseButton::Middle: return WM_MBUTTONDOWN;
    default: return WM_RBUTTONDOWN;
  }
}

// Moves the cursor to the client point of hwnd and delivers msg to the window that takes the
// mouse; answers that window.
HWND mouseMessage(HWND hwnd, UINT msg, POINT client) {
  if (!IsWindow(hwnd)) return nullptr;
  POINT screen = client;
  ClientToScreen(hwnd, &screen);
  // The cursor moves before any message goes out, so a handler that calls GetCursorPos sees the
  // new position.
  SetCursorPos(int(screen.x), int(screen.y));
  HWND capture = GetCapture();
  HWND target = capture ? capture : hwnd;
  POINT p = screen;
  // With a capture, the point is relative to the capturing window and may lie outside it, even at
  // negative coordinates.
  ScreenToClient(target, &p);
  if (!capture) deliver(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, msg));
  deliver(target, msg, mouseKeys(), MAKELPARAM(p.x, p.y));
  return target;
}

void keyMessage(int vk, HWND hwnd, bool down) {
  // Read before setKey changes the state, so that releasing Alt still counts as a key event with
  // Alt held.
  bool altBefore = keyIsDown(VK_MENU);
  setKey(vk, down);
  HWND target = hwnd ? hwnd : GetFocus();
  // The key state has already changed by now, even if no window receives the message.
  if (!target) return;
  bool sys = vk == VK_MENU || altBefore;
  LPARAM l = 1;
  // Bit 29 says that Alt is held; on release, bits 30 and 31 say that the key was down and is now
  // going up.
  if (altBefore || (vk == VK_MENU && down)) l |= LPARAM(1) << 29;
  if (!down) l |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  deliver(target, msg, WPARAM(vk), l);
}

}  // namespace

SHORT GetKeyState(int vk) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  unsigned char k = s.keys[vk & 0xFF];
  // The top bit makes the result negative while the key is down, and bit 0 is the toggle: the
  // first press from reset reads as 0x8001.
  return static_cast<SHORT>(((k & 1) ? 0x8000 : 0) | ((k & 2) ? 1 : 0));
}

SHORT GetAsyncKeyState(int vk) { return keyIsDown(vk) ? static_cast<SHORT>(0x8000) : 0; }

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  *point = s.cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.cursor = POINT{x, y};
  return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.clipped = rect != nullptr;
  if (rect) s.clip = *rect;
  return TRUE;
}

BOOL GetClipCursor(RECT* rect) {
  if (!rect) return FALSE;
  // Queried before the lock is taken, so no window call runs while the input state is locked.
  RECT desktop = desktopRect();
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  *rect = s.clipped ? s.clip : desktop;
  return TRUE;
}

HWND SetCapture(HWND hwnd) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old = GetCapture();
  // Changed before the old window is told, so its handler already sees the new capture.
  t_capture = hwnd;
  if (old && old != hwnd) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old = GetCapture();
  t_capture = nullptr;
  if (old) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  // A capture whose window no longer exists is dropped here, so callers get a live window or null.
  if (t_capture && !IsWindow(t_capture)) t_capture = nullptr;
  return t_capture;
}

namespace winstub {

void mouseMove(HWND hwnd, POINT client) { mouseMessage(hwnd, WM_MOUSEMOVE, client); }

void mouseDown(HWND hwnd, MouseButton button, POINT client) {
  // The state changes before the message is built, so a down message carries its own button flag
  // and an up message does not.
  setKey(buttonKey(button), true);
  mouseMessage(hwnd, buttonDown(button), client);
}

void mouseUp(HWND hwnd, MouseButton button, POINT client) {
  setKey(buttonKey(button), false);
  mouseMessage(hwnd, buttonDown(button) + 1, client);
}

void doubleClick(HWND hwnd, MouseButton button, POINT client) {
  mouseDown(hwnd, button, client);
  mouseUp(hwnd, button, client);
  setKey(buttonKey(button), true);
  // Looked up after the first click, whose handlers may have changed the capture. The class style
  // of the receiving window decides between a double-click message and a plain second down.
  HWND capture = GetCapture();
  HWND target = capture ? capture : hwnd;
  bool dbl = (GetClassLongPtrW(target, GCL_STYLE) & CS_DBLCLKS) != 0;
  mouseMessage(hwnd, buttonDown(button) + (dbl ? 2 : 0), client);
  mouseUp(hwnd, button, client);
}

void mouseWheel(HWND hwnd, POINT client, int delta) {
  if (!IsWindow(hwnd)) return;
  POINT screen = client;
  ClientToScreen(hwnd, &screen);
  SetCursorPos(int(screen.x), int(screen.y));
  // The wheel message goes to hwnd even during a capture, and carries screen rather than client
  // coordinates.
  deliver(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(mouseKeys(), delta), MAKELPARAM(screen.x, screen.y));
}

void keyDown(int vk, HWND hwnd) { keyMessage(vk, hwnd, true); }
void keyUp(int vk, HWND hwnd) { keyMessage(vk, hwnd, false); }

void typeText(LPCWSTR text, HWND hwnd) {
  HWND target = hwnd ? hwnd : GetFocus();
  if (!target || !text) return;
  // Sends characters only: no key messages are produced and the key state stays as it is.
  for (; *text; ++text) deliver(target, WM_CHAR, WPARAM(*text), 1);
}

void setKeyState(int vk, bool down) { setKey(vk, down); }

void resetInput() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto& k : s.keys) k = 0;
  s.cursor = POINT{0, 0};
  // The old clip rectangle may stay, as it is ignored while clipped is false. The mouse capture is
  // not reset.
  s.clipped = false;
}

}  // namespace winstub
