// CIWnd: the base class of the library's own windows. One shared window procedure turns the
// messages of a window into calls of virtual operations; a process-wide list sorted by handle
// finds the object of a window, and a class registry makes objects for windows made elsewhere.
// Thread contract: every CIWnd window is made and used on one thread (the host's UI thread);
// the window list and the class registry are not locked.
#pragma once
#include <windows.h>
#include <cstdint>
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
    enum : uint32_t { kDirty = 1u << 0, kMirrorY = 1u << 1 };

    uint32_t flags = kDirty;
    int32_t width = -1;
    int32_t height = -1;
    uint32_t* bits = nullptr;  // pixels, bytes red, green, blue, unused
    HDC memDC = nullptr;
    HBITMAP dib = nullptr;

    // Nothing when a DIB of that size exists; otherwise a new DIB (1 x 1 for an empty size)
    // replaces the old one and the buffer is dirty. Without memory bits stays null.
    void resize(int w, int h);
    // Deletes the DIB and the memory DC.
    void release();

   private:
    HGDIOBJ initialBitmap = nullptr;  // what the memory DC held before the first DIB
  };

  uint32_t flags = 0;  // CIWndRules::kLeftHeld, kMiddleHeld, kRightHeld, kExternal
  HWND hwnd = nullptr;
  BackBuffer backBuffer;
  CIWnd* self;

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

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  static WLIST& windowList();
  static SolArray<ClsCouple>& classRegistry();

 private:
  LRESULT dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

}  // namespace SOLUtils
