// GDI of the stand-in: DIB sections in real memory, blits onto window surfaces, object
// lifetime rules, device-context counting, and the static control's colours.
#include <gtest/gtest.h>
#include <cstring>
#include <windows.h>

namespace {

// Draws into 32-bit DIB sections through memory device contexts and checks the outcome with
// GetPixel or straight from the bitmap's memory. makeDib builds the bitmaps from this struct,
// whose colour masks must directly follow the header for BI_BITFIELDS. A bitmap is selected into a
// context, drawn on, replaced by the old object and only then deleted. The blit test compares the
// library's counters before and after to show that it leaves nothing open, and parentProc supplies
// the colours for the static control test.
struct BitfieldsInfo {
  BITMAPINFOHEADER header;
  DWORD masks[3];
};

// Returns null when the size is refused. On success, bits points at the pixels, which belong to
// the bitmap and go away with it.
HBITMAP makeDib(int w, int h, void** bits) {
  BitfieldsInfo bi{};
  bi.header.biSize = sizeof(BITMAPINFOHEADER);
  bi.header.biWidth = w;
  // A negative height makes the bitmap top-down, so row 0 is first in memory.
  bi.header.biHeight = -h;
  bi.header.biPlanes = 1;
  bi.header.biBitCount = 32;
  bi.header.biCompression = BI_BITFIELDS;
  // Red in the lowest byte makes the bytes in memory run red, green, blue, the reverse of the
  // usual DIB order.
  bi.masks[0] = 0x000000FF;
  bi.masks[1] = 0x0000FF00;
  bi.masks[2] = 0x00FF0000;
  return CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, bits, nullptr, 0);
}

// For WM_CTLCOLORSTATIC the context arrives in wParam, and the returned brush fills the control's
// background.
LRESULT CALLBACK parentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CTLCOLORSTATIC) {
    SetTextColor(reinterpret_cast<HDC>(w), RGB(0, 0, 255));
    // Made once and kept, because the control paints with it after this procedure has returned.
    static HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    return reinterpret_cast<LRESULT>(brush);
  }
  return DefWindowProcW(h, m, w, l);
}

TEST(Gdi, DibSectionBytesAreRedGreenBlueAndBlitReachesTheWindow) {
  // Starting values, not zero, are the reference, since other tests in the same process may hold
  // objects of their own.
  int dcs = winstub::openWindowDCs(), objects = winstub::liveGdiObjects(), mem = winstub::liveMemoryDCs();
  void* bits = nullptr;
  HBITMAP dib = makeDib(4, 3, &bits);
  ASSERT_NE(dib, nullptr);
  ASSERT_NE(bits, nullptr);
  HDC memDc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memDc, dib);
  ASSERT_NE(old, nullptr);
  // Right and bottom are exclusive: this covers columns 1 and 2 of row 1, two pixels.
  RECT r{1, 1, 3, 2};
  HBRUSH brush = CreateSolidBrush(RGB(0x11, 0x22, 0x33));
  EXPECT_EQ(FillRect(memDc, &r, brush), 1);
  // Four pixels to a row and four bytes to a pixel put this at byte 20.
  const BYTE* p = static_cast<const BYTE*>(bits) + (1 * 4 + 1) * 4;  // row 1, column 1, top-down
  EXPECT_EQ(p[0], 0x11);
  EXPECT_EQ(p[1], 0x22);
  EXPECT_EQ(p[2], 0x33);
  EXPECT_EQ(GetPixel(memDc, 0, 0), RGB(0, 0, 0));

  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"GdiPlain";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, u"GdiPlain", nullptr, WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
  HDC wdc = GetDC(hwnd);
  EXPECT_EQ(winstub::openWindowDCs(), dcs + 1);
  // The copy moves everything by (2, 2): the filled source pixel (1, 1) lands on (3, 3), and the
  // black (0, 0) on (2, 2).
  EXPECT_TRUE(BitBlt(wdc, 2, 2, 4, 3, memDc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(wdc, 3, 3), RGB(0x11, 0x22, 0x33));
  EXPECT_EQ(GetPixel(wdc, 2, 2), RGB(0, 0, 0));
  // The window is 8 wide, so column 8 is the first one outside.
  EXPECT_EQ(GetPixel(wdc, 8, 0), CLR_INVALID);
  EXPECT_EQ(ReleaseDC(hwnd, wdc), 1);
  EXPECT_EQ(ReleaseDC(hwnd, wdc), 0);  // a DC goes back once

  EXPECT_FALSE(DeleteObject(dib));  // still selected
  SelectObject(memDc, old);
  EXPECT_TRUE(DeleteObject(dib));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_TRUE(DeleteDC(memDc));
  DestroyWindow(hwnd);
  EXPECT_EQ(winstub::openWindowDCs(), dcs);
  EXPECT_EQ(winstub::liveGdiObjects(), objects);
  EXPECT_EQ(winstub::liveMemoryDCs(), mem);
}

TEST(Gdi, RefusedDibSections) {
  // Starts out non-null so that the next check proves a refused call clears it.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(makeDib(0, 4, &bits), nullptr);
  EXPECT_EQ(bits, nullptr);
  EXPECT_EQ(makeDib(4, 0, &bits), nullptr);
  // At four bytes a pixel this would be 2^42 bytes, beyond what a 32-bit size calculation can
  // hold.
  EXPECT_EQ(makeDib(1 << 20, 1 << 20, &bits), nullptr);
}

TEST(Gdi, FocusRectIsAnXorOutline) {
  void* bits = nullptr;
  HBITMAP dib = makeDib(6, 6, &bits);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  RECT r{1, 1, 5, 5};
  int before = winstub::focusRectCount();
  DrawFocusRect(dc, &r);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 0));  // inside untouched
  // Inverting the same pixels a second time brings back the original black, which is how a focus
  // rectangle is erased.
  DrawFocusRect(dc, &r);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 0));
  EXPECT_EQ(winstub::focusRectCount(), before + 2);
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
}

TEST(Gdi, StaticControlPaintsWithTheParentsColours) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = parentProc;
  wc.lpszClassName = u"GdiParent";
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, u"GdiParent", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 100, 40, nullptr, nullptr, nullptr, nullptr);
  HWND text = CreateWindowExW(0, u"STATIC", u"ab", WS_CHILD | WS_VISIBLE, 0, 0, 60, 20, parent, nullptr, nullptr, nullptr);
  // A negative height asks for a character height of 11 pixels rather than a cell height.
  HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, u"Arial");
  SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)), font);
  int dcs = winstub::openWindowDCs();
  EXPECT_TRUE(winstub::needsPaint(text));
  // Paints at once instead of waiting for a message loop, so the pixels can be read right after.
  UpdateWindow(text);
  EXPECT_FALSE(winstub::needsPaint(text));
  EXPECT_EQ(winstub::openWindowDCs(), dcs);
  HDC dc = GetDC(text);
  // Well to the right of the two letters, so only the parent's brush can have coloured it.
  EXPECT_EQ(GetPixel(dc, 50, 15), RGB(10, 20, 30));  // background
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 255));     // a glyph of the 11-pixel font
  ReleaseDC(text, dc);
  DestroyWindow(parent);
  // The control was destroyed along with its parent, so no window holds the font any more.
  EXPECT_TRUE(DeleteObject(font));
}

}  // namespace
