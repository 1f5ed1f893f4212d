// Common controls: the progress bar "msctls_progress32", a window class that exists from the
// start (InitCommonControlsEx only answers TRUE).
#pragma once
#include "window.h"

#define PROGRESS_CLASSW u"msctls_progress32"

#define PBM_SETRANGE (WM_USER + 1)    // lParam: MAKELPARAM(min, max), 16-bit each; returns the old range
#define PBM_SETPOS (WM_USER + 2)      // wParam: position, clamped to the range; returns the old position
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETRANGE32 (WM_USER + 6)  // wParam min, lParam max
#define PBM_GETRANGE (WM_USER + 7)    // wParam TRUE: the minimum, else the maximum; lParam PBRANGE* or null
#define PBM_GETPOS (WM_USER + 8)

typedef struct {
  int iLow;
  int iHigh;
} PBRANGE;

#define ICC_PROGRESS_CLASS 0x00000020u

typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
