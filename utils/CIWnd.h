// CIWnd: the base class of the library's own windows. One shared window procedure turns the
// messages of a window into calls of virtual operations; a process-wide list sorted by handle
// finds the object of a window, and a class registry makes objects for windows made elsewhere.
// The curve controls' extras live here too: the modal text input, notifications, the cursor,
// the popup menu and the drawing primitives of the back buffer.
// Thread contract: every CIWnd window is made and used on one thread (the host's UI thread);
// the window list and the class registry are not locked.
#pragma once
#include <windows.h>
#include <cstdint>
#include "Log.h"
#include "SolArray.h"

namespace SOLUtils {

class CIWnd {
 public:
  // Makes a new object for a window of a registered class; null when it cannot.
  typedef CIWnd* (*Factory)();

  // One registered window class.
  struct ClsCouple {
    WCHAR name[64];
    Factory factory;
  };

  // The live window objects, ascending by window handle compared as unsigned values.
  class WLIST : public SolArray<CIWnd*> {
   public:
    bool compare(CIWnd* const& a, CIWnd* const& b) const override;
  };

  // Optional double buffer: a 32-bit top-down DIB section selected into a memory DC.
  struct BackBuffer {
    enum : uint32_t {
      kDirty = 1u << 0,
      kMirrorY = 1u << 1,      // y counts up from the bottom row: row = height - y - 1
      kUnitCoords = 1u << 2,   // drawing positions and sizes are fractions of width and height
      kColourAlpha = 1u << 3,  // a colour's top byte / 255 scales its coverage
    };

    float penX = 0.0f, penY = 0.0f;  // where lineTo starts
    uint32_t flags = kDirty;
    int32_t width = -1;
    int32_t height = -1;
    // Pixels, row after row. The operator plug-in's build holds 0x00RRGGBB words; the
    // render-side builds hold the bytes red, green, blue, unused.
    uint32_t* bits = nullptr;
    HDC memDC = nullptr;
    HBITMAP dib = nullptr;

    // Nothing when a DIB of that size exists; otherwise a new DIB (1 x 1 for an empty size)
    // replaces the old one and the buffer is dirty. Without memory bits stays null.
    void resize(int w, int h);
    // Deletes the DIB and the memory DC.
    void release();

    // Drawing, clipped to the buffer. Colours are 0x00RRGGBB. Positions are in pixels with
    // pixel centres at whole numbers; kMirrorY flips them and kUnitCoords scales the positions
    // and sizes of fillRect, plotAA, drawLine, lineTo and drawMark.
    //
    // Adds a signed step (-128 to 127, one per byte) to each channel, saturating at 0 and 255.
    void addPixel(int x, int y, uint32_t steps);
    // Fills the pixels from the rounded corner (x, y) over the rounded size; a negative size
    // extends left or down.
    void fillRect(float x, float y, float w, float h, uint32_t colour);
    // Outlines the rectangle spanned by two corners (both on the outline) with dashes of four
    // pixels, white then black, counted from the smaller corner along each edge.
    void drawDashedRect(const RECT& corners);
    // Spreads one point over its four neighbouring pixels with bilinear weights in 1/2048
    // steps that sum to the whole point.
    void plotAA(float x, float y, uint32_t colour);
    // Clips the segment to the buffer, then plots points every half pixel or less from the
    // start (the end is the next segment's start); a point whose index shares a bit with
    // dashMask is plotted in the inverted colour.
    void drawLine(float x0, float y0, float x1, float y1, uint32_t colour, uint32_t dashMask);
    // drawLine from the pen, which moves to (x, y).
    void lineTo(float x, float y, uint32_t colour);
    // An antialiased ellipse around the centre with half axes (ax, ay): filled, or an outline
    // of 16 plus its perimeter in samples.
    void drawMark(float cx, float cy, float ax, float ay, uint32_t colour, bool filled);
    // Width and height of the printf-formatted text on one line ({0, 0} without a memory DC).
    SIZE textExtent(const char* format, ...) SOL_PRINTF_LIKE(2, 3);
    // UTF-8 text with its top left at (x, y) in the given colour.
    void drawText(int x, int y, const char* text, uint32_t colour);

   private:
    HGDIOBJ initialBitmap = nullptr;  // what the memory DC held before the first DIB
  };

  uint32_t flags = 0;  // CIWndRules::kLeftHeld, kMiddleHeld, kRightHeld, kExternal, kConfirmed
  HWND hwnd = nullptr;
  BackBuffer backBuffer;
  CIWnd* self;

  // What a control sends its dialog as the lParam of WM_NOTIFY (wParam is the id); the
  // dialog may change the value.
  struct NotifyRecord {
    HWND window;
    UINT_PTR id;  // GetDlgCtrlID of the control
    int32_t code;
    int64_t value;
  };

  CIWnd();
  CIWnd(const CIWnd&) = delete;
  CIWnd& operator=(const CIWnd&) = delete;
  // An external object destroys its window when the window list maps it to this object.
  virtual ~CIWnd();

  // Window objects live in the renderer allocator's storage.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  virtual bool isDoubleBuffered();
  virtual void onNcCreate(CREATESTRUCTW* cs);
  virtual void onCreate(CREATESTRUCTW* cs);
  virtual void onDestroy();
  virtual void onPaint(PAINTSTRUCT* ps);
  virtual LRESULT onCtlColor(HWND control, HDC dc);
  virtual bool onEraseBkgnd();
  virtual void onMouseMove(POINT pt, DWORD keys);
  virtual void onLButtonDown(POINT pt, DWORD keys);
  virtual void onMButtonDown(POINT pt, DWORD keys);
  virtual void onRButtonDown(POINT pt, DWORD keys);
  virtual void onLButtonUp(POINT pt, DWORD keys);
  virtual void onMButtonUp(POINT pt, DWORD keys);
  virtual void onRButtonUp(POINT pt, DWORD keys);
  virtual void onLButtonDblClk(POINT pt, DWORD keys);
  virtual void onMouseWheel(POINT pt, DWORD keys, int delta);
  virtual void onSize(int width, int height, WPARAM sizeType);
  virtual void onCommand(int id);
  virtual bool onSetCursor(HWND window, int hitTest, int mouseMsg);
  virtual void onKeyDown(uint32_t wParam, uint32_t lParam);
  virtual void onKeyUp(uint32_t wParam, uint32_t lParam);
  virtual void onChar(uint32_t wParam, uint32_t lParam);
  virtual void onTimer(UINT_PTR id);
  virtual bool drawsFocusFrame();
  // Sees every message but WM_NCCREATE first and may change it; true consumes it.
  virtual bool preFilter(UINT& msg, WPARAM& wParam, LPARAM& lParam);
  virtual void spare1();
  virtual void spare2();
  virtual void spare3();

  // Makes a window of the class "CIWndInstantable" for this object with a client of width x
  // height centred on the parent (or the desktop). False when the object has a window already
  // or the window cannot be made.
  bool create(int width, int height, LPCWSTR title, HWND parent, DWORD style, DWORD exStyle, HBRUSH brush);

  // Registers a window class of the shared window procedure once per name (at most 63
  // characters); the first registration wins. True when the name is registered.
  static bool registerWindowClass(HINSTANCE instance, LPCWSTR className, Factory factory, HBRUSH brush);

  // The object of a window, or null.
  static CIWnd* fromHandle(HWND hwnd);

  // A modal one-line text input over the parent (or the desktop). True when confirmed with OK:
  // the buffer then holds the edited text, cut to capacity - 1 characters and terminated.
  // False, with the buffer unchanged, for Escape, closing, or a failing message loop.
  static bool Input(LPCWSTR title, LPWSTR text, int capacity, HWND parent);

  // Sends {window, id, code, value} to the parent as WM_NOTIFY; answers the value as the
  // parent left it.
  int64_t notify(int32_t code, int64_t value);
  // ORs bits into the window style, or with extended into the extended style.
  void addWindowStyle(bool extended, DWORD bits);
  // The cursor in client coordinates, y flipped for a bottom-up back buffer.
  POINT cursorClientPos();
  // Tracks the menu at a client position (y flipped for a bottom-up back buffer); its commands
  // go to the owner, or to this window.
  void showPopupMenu(POINT client, HMENU menu, HWND owner = nullptr);

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  static WLIST& windowList();
  static SolArray<ClsCouple>& classRegistry();

 private:
  LRESULT dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

// Whether p lies, on both axes, from the smaller corner (inclusive) to the larger (exclusive).
bool pointInRect(POINT corner0, POINT corner1, POINT p);

}  // namespace SOLUtils
