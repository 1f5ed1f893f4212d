// GDI: device contexts, bitmaps, brushes, fonts and the few drawing calls the code makes.
// Every window has a 32-bit surface of its client size that its device contexts draw into;
// memory DCs draw into real DIB sections, so tests can read what was painted.
#pragma once
#include <string>
#include <vector>
#include "window.h"

struct HDC__;
typedef HDC__* HDC;
typedef void* HGDIOBJ;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HFONT__;
typedef HFONT__* HFONT;
typedef DWORD COLORREF;

#define RGB(r, g, b) \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xFFu))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFFu))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFFu))
#define CLR_INVALID 0xFFFFFFFFu

// System colours; (HBRUSH)(index + 1) names a system colour as a class background.
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_BTNTEXT 18

// Background modes.
#define TRANSPARENT 1
#define OPAQUE 2

// Raster operation of BitBlt.
#define SRCCOPY 0x00CC0020u

// DIB sections.
#define BI_RGB 0u
#define BI_BITFIELDS 3u
#define DIB_RGB_COLORS 0u

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: top-down rows
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

// With BI_BITFIELDS the red, green and blue masks follow the header as three DWORDs.
typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;  // true when WM_ERASEBKGND did not erase
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT;

typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
} TEXTMETRICW;

// CreateFontW arguments.
#define FW_NORMAL 400
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FF_SWISS 0x20

// Device contexts.
HDC GetDC(HWND hwnd);  // null: the screen
int ReleaseDC(HWND hwnd, HDC dc);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

// Bitmaps. Only 32-bit DIB sections, BI_RGB (0x00RRGGBB) or BI_BITFIELDS.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);

// Brushes and colours.
HBRUSH CreateSolidBrush(COLORREF colour);
HBRUSH GetSysColorBrush(int index);
DWORD GetSysColor(int index);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL DrawFocusRect(HDC dc, const RECT* rect);  // dotted XOR outline: drawing twice restores
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);

// Fonts, with fixed metrics: a cell is |height| high (16 for 0) and half as wide.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
// Each visible character paints its cell inset by one pixel in the text colour.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);

// DrawTextW formats. Text is one line at the rectangle's top left whatever the format says;
// DT_CALCRECT only measures, setting the right and bottom edges.
#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_SINGLELINE 0x00000020u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u
// count -1: up to the terminator. Answers the text height (0 on failure).
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);

namespace winstub {
// Device contexts from GetDC and BeginPaint not yet given back.
int openWindowDCs();
// Memory device contexts not yet deleted.
int liveMemoryDCs();
// Bitmaps, brushes and fonts made and not yet deleted (stock objects not counted).
int liveGdiObjects();
// Number of DrawFocusRect calls so far.
int focusRectCount();
// The face name, height and quality a font was made with (empty name for an unknown handle).
struct FontInfo {
  std::u16string face;
  int height;
  DWORD quality;
  DWORD pitchAndFamily;
};
FontInfo fontInfo(HFONT font);
// One TextOutW call (DrawTextW draws through it): the DC, the position, the text and the DC's
// text colour (0x00BBGGRR).
struct TextCall {
  HDC dc;
  int x;
  int y;
  std::u16string text;
  COLORREF colour;
};
// The recorded calls, oldest first; only the latest 4096 are kept.
std::vector<TextCall> textCalls();
void clearTextCalls();
}  // namespace winstub
