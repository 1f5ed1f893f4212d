// Keyboard and mouse: virtual keys and their state, the cursor position and clip rectangle,
// the mouse capture, and the test helpers that stand in for the user's hands. The helpers set
// the key and button state and the cursor, then deliver the messages a real device would.
#pragma once
#include "window.h"

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E

typedef short SHORT;

// High bit (the answer is negative) while the key or button is down; GetKeyState's low bit
// toggles on every press. The state is the same on every thread.
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);

// The cursor in screen coordinates.
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// Stores the rectangle the cursor is confined to (null: the whole desktop again). The
// stand-in records it; it does not move the cursor.
BOOL ClipCursor(const RECT* rect);
BOOL GetClipCursor(RECT* rect);

// Mouse capture of the calling thread. The window that loses it gets WM_CAPTURECHANGED with
// the new capture window (or null) in lParam; destroying the capture window releases it.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

namespace winstub {

enum class MouseButton { Left, Middle, Right };

// Input helpers. A mouse message goes to the capture window when there is one (the point
// turned into its client coordinates), else to the given window, which first gets
// WM_SETCURSOR; key and character messages go to the given window or, with null, to the focus.
// Outside a message loop the message is sent at once; from inside GetMessageW's idle hook it
// is posted, so that the running loop (and IsDialogMessageW) sees it.
void mouseMove(HWND hwnd, POINT client);
void mouseDown(HWND hwnd, MouseButton button, POINT client);
void mouseUp(HWND hwnd, MouseButton button, POINT client);
// Down, up, double click and up, as two quick clicks give; a class without CS_DBLCLKS gets a
// second down instead of the double click.
void doubleClick(HWND hwnd, MouseButton button, POINT client);
// WM_MOUSEWHEEL with the point in screen coordinates, as Windows sends it.
void mouseWheel(HWND hwnd, POINT client, int delta);
// WM_KEYDOWN / WM_KEYUP (WM_SYSKEYDOWN / WM_SYSKEYUP for Alt and while Alt is down).
void keyDown(int vk, HWND hwnd = nullptr);
void keyUp(int vk, HWND hwnd = nullptr);
// One WM_CHAR per character.
void typeText(LPCWSTR text, HWND hwnd = nullptr);
// Only the state of a key or button, no message (a key held since before the test).
void setKeyState(int vk, bool down);
// Every key and button up, the cursor at (0, 0), no clip rectangle.
void resetInput();

}  // namespace winstub
