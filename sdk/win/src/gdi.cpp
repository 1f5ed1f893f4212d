// GDI on real pixel memory: window DCs draw into the window's client surface, memory DCs into
// the bitmap selected into them. Handles are checked against the live sets, so a stale or
// foreign handle fails the call instead of touching memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>
#include "WindowTable.h"

namespace {

using winstub::detail::Surface;

// Handles are GdiObj pointers, and kind tells which derived type a static_cast may assume. The
// destructor is virtual because DeleteObject deletes through this base, which is how a bitmap's
// pixels get freed.
struct GdiObj {
  enum Kind { Bitmap, Brush, Font } kind;
  bool stock = false;
  explicit GdiObj(Kind k) : kind(k) {}
  virtual ~GdiObj() = default;
};

struct DcObj;

struct BitmapObj : GdiObj {
  BitmapObj() : GdiObj(Bitmap) {}
  ~BitmapObj() override {
    if (owns) std::free(bits);
  }
  int width = 0;
  int height = 0;
  // True when the first row in memory is the top row; Target::at turns the row index round
  // otherwise.
  bool topDown = true;
  uint32_t* bits = nullptr;
  // Set only for pixels from calloc. The stock bitmap's pixel comes from new[], so it must keep
  // false here.
  bool owns = false;
  // Red sits in bits 16 to 23 here, whereas a COLORREF has red in its low byte, so pixels must
  // pass through encode and decode.
  uint32_t rmask = 0xFF0000u, gmask = 0xFF00u, bmask = 0xFFu;
  // The memory DC that holds this bitmap, or null. It blocks selection into a second DC and
  // deletion while selected, and is not maintained for the stock bitmap.
  DcObj* selectedIn = nullptr;
};

struct BrushObj : GdiObj {
  BrushObj() : GdiObj(Brush) {}
  COLORREF colour = 0;
};

struct FontObj : GdiObj {
  FontObj() : GdiObj(Font) {}
  std::u16string face;
  int height = 0;
  DWORD quality = 0;
  DWORD pitchAndFamily = 0;
};

// kind decides where drawing lands: the surface of hwnd, the selected bitmap, or nowhere for
// Screen. The selected objects are borrowed, not owned, so deleting a DC leaves them alive.
struct DcObj {
  enum Kind { Window, Memory, Screen } kind = Memory;
  HWND hwnd = nullptr;
  BitmapObj* bitmap = nullptr;
  BrushObj* brush = nullptr;
  FontObj* font = nullptr;
  COLORREF text = 0;
  COLORREF bk = 0xFFFFFFu;
  int bkMode = OPAQUE;
};

struct Registry {
  std::mutex lock;
  std::unordered_set<GdiObj*> objects;
  std::unordered_set<DcObj*> dcs;
  // Counts screen DCs as well as window DCs.
  int windowDCs = 0;
  int memoryDCs = 0;
  int focusRects = 0;
  std::deque<winstub::TextCall> textCalls;
};

Registry& reg() {
  // Never deleted, so calls made while static objects are being destroyed still find a live
  // registry.
  static Registry* r = new Registry;
  return *r;
}

// Bounds both the colour indices, 0 to 30, and the small handle values that lookupLocked takes as
// brushes, 1 to 31.
constexpr int kSysColours = 31;
constexpr size_t kKeptTextCalls = 4096;

COLORREF sysColour(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    default: return RGB(192, 192, 192);
  }
}

BrushObj* stockBrush(int index) {
  // Built once and kept for the life of the process. Stock objects are not entered in
  // Registry::objects, so they do not show up in liveGdiObjects.
  static BrushObj* brushes = [] {
    auto* b = new BrushObj[kSysColours];
    for (int i = 0; i < kSysColours; ++i) {
      b[i].stock = true;
      b[i].colour = sysColour(i);
    }
    return b;
  }();
  return index >= 0 && index < kSysColours ? &brushes[index] : nullptr;
}

BitmapObj* stockBitmap() {
  static BitmapObj* b = [] {
    auto* s = new BitmapObj;
    s->stock = true;
    s->width = s->height = 1;
    s->bits = new uint32_t[1]{0};
    return s;
  }();
  return b;
}

FontObj* stockFont() {
  static FontObj* f = [] {
    auto* s = new FontObj;
    s->stock = true;
    s->face = u"System";
    return s;
  }();
  return f;
}

bool isStock(const GdiObj* o) { return o && o->stock; }

// A live or stock object, or null. Small brush values name system colours (index + 1).
GdiObj* lookupLocked(Registry& r, HGDIOBJ h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  if (!h) return nullptr;
  // Must come before the value is treated as a pointer: handle value 6, for example, is
  // stockBrush(5).
  if (v <= uintptr_t(kSysColours)) return stockBrush(int(v) - 1);
  auto* o = static_cast<GdiObj*>(h);
  // Only the address is compared. Nothing is read through the pointer until it is known to be live
  // or stock, which is what makes a stale handle harmless here.
  if (r.objects.count(o)) return o;
  for (int i = 0; i < kSysColours; ++i)
    if (o == stockBrush(i)) return o;
  if (o == stockBitmap() || o == stockFont()) return o;
  return nullptr;
}

DcObj* dcLocked(Registry& r, HDC dc) {
  auto* d = reinterpret_cast<DcObj*>(dc);
  return r.dcs.count(d) ? d : nullptr;
}

// Pixels that a DC draws into.
struct Target {
  // Stays null, with a size of 0 by 0, when there is nothing to draw into; inside() and the
  // clipping in fill then reject every pixel.
  uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  bool topDown = true;
  // The defaults match the COLORREF layout and stay in force for window surfaces; a bitmap brings
  // its own masks.
  uint32_t rmask = 0xFFu, gmask = 0xFF00u, bmask = 0xFF0000u;
  // Shares ownership of the window surface, so bits stays valid after the registry lock is
  // released, even if the window lets go of it.
  std::shared_ptr<Surface> keep;

  uint32_t* at(int x, int y) const {
    // In a bottom-up bitmap of height 10, y 0 is stored in row 9. There is no bounds check, so
    // callers must clip first.
    int row = topDown ? y : height - 1 - y;
    return bits + size_t(row) * size_t(width) + size_t(x);
  }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// A screen DC, or a window without a surface, yields an empty target rather than an error, so
// drawing on it succeeds without effect.
Target targetLocked(DcObj* d) {
  Target t;
  if (d->kind == DcObj::Window) {
    t.keep = winstub::detail::windowSurface(d->hwnd);
    if (t.keep) {
      t.bits = t.keep->pixels.data();
      t.width = t.keep->width;
      t.height = t.keep->height;
    }
  } else if (d->kind == DcObj::Memory && d->bitmap) {
    BitmapObj* b = d->bitmap;
    t.bits = b->bits;
    t.width = b->width;
    t.height = b->height;
    t.topDown = b->topDown;
    t.rmask = b->rmask;
    t.gmask = b->gmask;
    t.bmask = b->bmask;
  }
  return t;
}

// Resolves the DC under the lock and hands out copies, so the pixel work runs unlocked. False
// means an unknown DC, not an empty target; state, if given, receives the text colours, mode and
// font.
bool withTarget(HDC dc, Target* t, DcObj* state = nullptr) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  DcObj* d = dcLocked(r, dc);
  if (!d) return false;
  if (state) *state = *d;
  *t = targetLocked(d);
  return true;
}

// Position of the lowest set bit: 0xFF00 gives 8. A zero mask gives 0 instead of looping forever.
int shiftOf(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1u)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

int bitsOf(uint32_t mask) {
  int n = 0;
  // Each step clears the lowest set bit, so the loop runs once per set bit.
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

// Fits an 8-bit channel value into a mask of contiguous bits. Narrow fields lose low bits (255
// becomes 31 in 5 bits), wide ones are padded with zeros (255 becomes 1020 in 10 bits).
uint32_t put(uint32_t v8, uint32_t mask) {
  int b = bitsOf(mask), s = shiftOf(mask);
  if (!b) return 0;
  uint32_t v = b <= 8 ? v8 >> (8 - b) : v8 << (b - 8);
  return (v << s) & mask;
}

uint32_t get(uint32_t px, uint32_t mask) {
  int b = bitsOf(mask), s = shiftOf(mask);
  if (!b) return 0;
  uint32_t v = (px & mask) >> s;
  // Scales by 255 over the field's maximum, so that full intensity stays full: in 5 bits, 31 gives
  // 255 and 16 gives 131. Wider fields just drop their low bits.
  return b <= 8 ? v * 255u / ((1u << b) - 1u) : v >> (b - 8);
}

uint32_t encode(const Target& t, COLORREF c) {
  return put(GetRValue(c), t.rmask) | put(GetGValue(c), t.gmask) | put(GetBValue(c), t.bmask);
}

COLORREF decode(const Target& t, uint32_t px) {
  return RGB(get(px, t.rmask) & 0xFFu, get(px, t.gmask) & 0xFFu, get(px, t.bmask) & 0xFFu);
}

// Clips to the target before any pixel is addressed, since at() does not check. An empty or
// inverted rectangle leaves the loops without a pass.
void fill(const Target& t, RECT r, COLORREF c) {
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, t.width);
  r.bottom = std::min<LONG>(r.bottom, t.height);
  uint32_t px = encode(t, c);
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) *t.at(int(x), int(y)) = px;
}

// Returns the colour by value, so the brush is not touched once the lock is gone. ok is separate
// because 0 is also a valid colour, black.
COLORREF brushColour(HBRUSH brush, bool* ok) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  GdiObj* o = lookupLocked(r, brush);
  *ok = o && o->kind == GdiObj::Brush;
  return *ok ? static_cast<BrushObj*>(o)->colour : 0;
}

// The sign of the height is ignored, so -12 and 12 both give 12; a height of 0 or no font gives
// 16.
int cellHeight(const FontObj* f) {
  int h = f ? std::abs(f->height) : 0;
  return h ? h : 16;
}

HDC newDc(DcObj::Kind kind, HWND hwnd) {
  auto* d = new DcObj;
  d->kind = kind;
  d->hwnd = hwnd;
  d->font = stockFont();
  d->brush = stockBrush(COLOR_WINDOW);
  // A memory DC starts with the one-pixel stock bitmap, so until a real bitmap is selected all
  // drawing outside (0, 0) is clipped away.
  if (kind == DcObj::Memory) d->bitmap = stockBitmap();
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.dcs.insert(d);
  if (kind == DcObj::Memory)
    ++r.memoryDCs;
  else
    ++r.windowDCs;
  return reinterpret_cast<HDC>(d);
}

// Makes the object visible to handle lookups, so it must be completely filled in beforehand.
// Callers convert the result to GdiObj* before making it a handle, because lookupLocked casts
// handles straight back to that type.
template <class T>
T* addObject(T* o) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.objects.insert(o);
  return o;
}

}  // namespace

// ---- device contexts ----

HDC GetDC(HWND hwnd) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return newDc(hwnd ? DcObj::Window : DcObj::Screen, hwnd);
}

int ReleaseDC(HWND hwnd, HDC dc) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  DcObj* d = dcLocked(r, dc);
  // The window must be the one the DC was obtained for, null for a screen DC. Memory DCs are
  // refused here and belong to DeleteDC, which keeps the two counters right.
  if (!d || d->kind == DcObj::Memory || d->hwnd != hwnd) return 0;
  r.dcs.erase(d);
  --r.windowDCs;
  delete d;
  return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (!ps) return nullptr;
  // Cleared before anything can fail, so after a failed BeginPaint hdc is null and EndPaint
  // answers FALSE.
  std::memset(ps, 0, sizeof *ps);
  RECT rc;
  bool erase = false;
  if (!winstub::detail::takeUpdate(hwnd, &rc, &erase)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HDC dc = newDc(DcObj::Window, hwnd);
  ps->hdc = dc;
  ps->rcPaint = rc;
  // The handler draws with this DC, so the message must be sent without the registry lock held. If
  // it returns 0, fErase becomes TRUE and erasing is left to the painting code.
  ps->fErase = erase ? (SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE) : FALSE;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) { return ps && ReleaseDC(hwnd, ps->hdc) ? TRUE : FALSE; }

HDC CreateCompatibleDC(HDC) { return newDc(DcObj::Memory, nullptr); }

BOOL DeleteDC(HDC dc) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  DcObj* d = dcLocked(r, dc);
  if (!d || d->kind != DcObj::Memory) return FALSE;
  // Clears the back pointer before the DC goes, so the bitmap can be deleted or selected elsewhere
  // afterwards.
  if (d->bitmap && !isStock(d->bitmap)) d->bitmap->selectedIn = nullptr;
  r.dcs.erase(d);
  --r.memoryDCs;
  delete d;
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  DcObj* d = dcLocked(r, dc);
  GdiObj* o = lookupLocked(r, object);
  if (!d || !o) return nullptr;
  switch (o->kind) {
    case GdiObj::Bitmap: {
      auto* b = static_cast<BitmapObj*>(o);
      if (d->kind != DcObj::Memory) return nullptr;
      // A bitmap can be in one memory DC at a time; selecting it again into the same DC is
      // allowed.
      if (!isStock(b) && b->selectedIn && b->selectedIn != d) return nullptr;
      BitmapObj* old = d->bitmap;
      // The old bitmap is released before the new one is marked. When both are the same object,
      // the reverse order would leave a selected bitmap marked as free.
      if (old && !isStock(old)) old->selectedIn = nullptr;
      if (!isStock(b)) b->selectedIn = d;
      d->bitmap = b;
      return static_cast<GdiObj*>(old);
    }
    case GdiObj::Brush: {
      BrushObj* old = d->brush;
      d->brush = static_cast<BrushObj*>(o);
      return static_cast<GdiObj*>(old);
    }
    case GdiObj::Font: {
      FontObj* old = d->font;
      d->font = static_cast<FontObj*>(o);
      return static_cast<GdiObj*>(old);
    }
  }
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  GdiObj* o = lookupLocked(r, object);
  if (!o) return FALSE;
  // Stock objects report success but stay alive, because they are shared by the whole process.
  if (isStock(o)) return TRUE;
  // An object still selected into a DC is not deleted.
  if (o->kind == GdiObj::Bitmap && static_cast<BitmapObj*>(o)->selectedIn) return FALSE;
  // Brushes and fonts may be selected into several DCs at once and carry no back pointer, so every
  // live DC is searched.
  for (DcObj* d : r.dcs)
    if (static_cast<GdiObj*>(d->brush) == o || static_cast<GdiObj*>(d->font) == o) return FALSE;
  r.objects.erase(o);
  delete o;
  return TRUE;
}

// ---- bitmaps ----

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Nulled first, so the caller sees no stale pointer on a failure path.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biWidth <= 0 || h.biHeight == 0 ||
      (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Widened to 64 bits before taking the magnitude, because the lowest 32-bit height has no
  // positive counterpart in 32 bits.
  uint64_t w = uint64_t(h.biWidth), ht = uint64_t(std::llabs(int64_t(h.biHeight)));
  // At most 2^26 pixels, or 256 MiB: 8192 by 8192 is just accepted. The product cannot overflow,
  // as both factors fit in 32 bits.
  if (w * ht > (uint64_t(1) << 26)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = new BitmapObj;
  b->width = int(w);
  b->height = int(ht);
  // A negative height marks a bitmap whose top row comes first in memory.
  b->topDown = h.biHeight < 0;
  if (h.biCompression == BI_BITFIELDS) {
    DWORD masks[3];
    std::memcpy(masks, reinterpret_cast<const char*>(info) + h.biSize, sizeof masks);
    b->rmask = masks[0];
    b->gmask = masks[1];
    b->bmask = masks[2];
  }
  // calloc makes a new bitmap start out with all pixels zero.
  b->bits = static_cast<uint32_t*>(std::calloc(size_t(w * ht), sizeof(uint32_t)));
  b->owns = true;
  if (!b->bits) {
    delete b;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits) *bits = b->bits;
  return reinterpret_cast<HBITMAP>(static_cast<GdiObj*>(addObject(b)));
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = std::max(1, width);
  // The minus sign requests a top-down bitmap. Sizes below 1 are raised to 1, so they do not fail
  // the header check.
  bi.bmiHeader.biHeight = -std::max(1, height);
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  if (rop != SRCCOPY) return FALSE;
  Target d, s;
  if (!withTarget(dst, &d) || !withTarget(src, &s)) return FALSE;
  // Only the part that lies inside both surfaces is copied.
  int64_t i0 = std::max<int64_t>({0, -int64_t(x), -int64_t(srcX)});
  int64_t j0 = std::max<int64_t>({0, -int64_t(y), -int64_t(srcY)});
  // i is an offset added to both x and srcX. With width 10, x -3, srcX 0, a destination 5 wide and
  // a source 100 wide, i runs from 3 to 7 and fills destination columns 0 to 4.
  int64_t i1 = std::min<int64_t>({width, int64_t(d.width) - x, int64_t(s.width) - srcX});
  int64_t j1 = std::min<int64_t>({height, int64_t(d.height) - y, int64_t(s.height) - srcY});
  if (i1 <= i0 || j1 <= j0) return TRUE;
  // Read everything first, so that overlapping source and destination stay correct.
  size_t w = size_t(i1 - i0);
  // Holding the pixels as COLORREF also converts between surfaces whose channel masks differ.
  std::vector<COLORREF> px(w * size_t(j1 - j0));
  for (int64_t j = j0; j < j1; ++j)
    for (int64_t i = i0; i < i1; ++i) px[size_t(j - j0) * w + size_t(i - i0)] = decode(s, *s.at(int(srcX + i), int(srcY + j)));
  for (int64_t j = j0; j < j1; ++j)
    for (int64_t i = i0; i < i1; ++i) *d.at(int(x + i), int(y + j)) = encode(d, px[size_t(j - j0) * w + size_t(i - i0)]);
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Target t;
  if (!withTarget(dc, &t) || !t.inside(x, y)) return CLR_INVALID;
  return decode(t, *t.at(x, y));
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  Target t;
  if (!withTarget(dc, &t) || !t.inside(x, y)) return CLR_INVALID;
  *t.at(x, y) = encode(t, colour);
  // Answers the colour as stored, which can differ from the one asked for: in a 5-bit channel, 100
  // is kept as 12 and reads back as 98.
  return decode(t, *t.at(x, y));
}

// ---- brushes and colours ----

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto* b = new BrushObj;
  b->colour = colour & 0xFFFFFFu;
  return reinterpret_cast<HBRUSH>(static_cast<GdiObj*>(addObject(b)));
}

HBRUSH GetSysColorBrush(int index) {
  return reinterpret_cast<HBRUSH>(static_cast<GdiObj*>(stockBrush(index)));
}

DWORD GetSysColor(int index) { return sysColour(index); }

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  bool ok = false;
  // Takes and releases the registry lock by itself, so it has to finish before withTarget locks
  // again.
  COLORREF c = brushColour(brush, &ok);
  Target t;
  if (!rect || !ok || !withTarget(dc, &t)) return 0;
  fill(t, *rect, c);
  return 1;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  Target t;
  if (!rect || !withTarget(dc, &t)) return FALSE;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    ++r.focusRects;
  }
  // Inverts the pixels whose coordinates add up to an even number, giving a dotted line. With
  // 8-bit channels, drawing the same rectangle a second time restores the colours.
  auto flip = [&](LONG x, LONG y) {
    if ((x + y) % 2 || !t.inside(int(x), int(y))) return;
    uint32_t* p = t.at(int(x), int(y));
    *p = encode(t, decode(t, *p) ^ 0xFFFFFFu);
  };
  // right and bottom are exclusive, so the last column and row drawn lie one before them.
  LONG l = rect->left, tp = rect->top, r = rect->right - 1, b = rect->bottom - 1;
  if (r < l || b < tp) return TRUE;
  for (LONG x = l; x <= r; ++x) {
    flip(x, tp);
    // In a rectangle one row high, top and bottom edges coincide, and a second flip would undo the
    // first. The side loop below skips the corner rows for the same reason.
    if (b != tp) flip(x, b);
  }
  for (LONG y = tp + 1; y < b; ++y) {
    flip(l, y);
    if (r != l) flip(r, y);
  }
  return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  DcObj* d = dcLocked(r, dc);
  if (!d) return CLR_INVALID;
  COLORREF old = d->text;
  d->text = colour & 0xFFFFFFu;
  return old;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  DcObj* d = dcLocked(r, dc);
  if (!d) return CLR_INVALID;
  COLORREF old = d->bk;
  d->bk = colour & 0xFFFFFFu;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  DcObj* d = dcLocked(r, dc);
  // 0 signals failure and is distinct from both valid modes.
  if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = d->bkMode;
  d->bkMode = mode;
  return old;
}

// ---- fonts and text ----

HFONT CreateFontW(int height, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName) {
  // Only height, quality, pitch and family, and face name are kept; the remaining arguments have
  // no effect on drawing or measuring.
  auto* f = new FontObj;
  f->height = height;
  f->quality = quality;
  f->pitchAndFamily = pitchAndFamily;
  if (faceName) f->face = faceName;
  return reinterpret_cast<HFONT>(static_cast<GdiObj*>(addObject(f)));
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* m) {
  if (!m) return FALSE;
  DcObj state;
  Target t;
  if (!withTarget(dc, &t, &state)) return FALSE;
  int h = cellHeight(state.font);
  std::memset(m, 0, sizeof *m);
  m->tmHeight = h;
  m->tmAscent = h * 4 / 5;
  // Taken as the remainder, so ascent and descent add up to the height despite rounding: 16 gives
  // 12 and 4.
  m->tmDescent = h - m->tmAscent;
  m->tmAveCharWidth = std::max(1, h / 2);
  m->tmMaxCharWidth = m->tmAveCharWidth;
  m->tmWeight = FW_NORMAL;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR, int count, SIZE* size) {
  if (!size || count < 0) return FALSE;
  DcObj state;
  Target t;
  if (!withTarget(dc, &t, &state)) return FALSE;
  int h = cellHeight(state.font);
  // Every character has the same width, half the cell height, so the text itself is not read: 5
  // characters at height 16 measure 40 by 16.
  size->cx = count * std::max(1, h / 2);
  size->cy = h;
  return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  if (!text || count < 0) return FALSE;
  DcObj state;
  Target t;
  if (!withTarget(dc, &t, &state)) return FALSE;
  int h = cellHeight(state.font), cw = std::max(1, h / 2);
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    // Keeps the latest 4096 calls by dropping the oldest. A call is recorded even when its target
    // has no pixels.
    if (r.textCalls.size() >= kKeptTextCalls) r.textCalls.pop_front();
    r.textCalls.push_back(winstub::TextCall{dc, x, y, std::u16string(text, size_t(count)), state.text});
  }
  for (int i = 0; i < count; ++i) {
    int x0 = x + i * cw;
    if (state.bkMode == OPAQUE) fill(t, RECT{x0, y, x0 + cw, y + h}, state.bk);
    // A character is drawn as a solid block one pixel inside its cell: 6 by 14 in a cell of 8 by
    // 16. At a width or height of 2 or less, the inset would leave nothing.
    if (text[i] != u' ' && cw > 2 && h > 2) fill(t, RECT{x0 + 1, y + 1, x0 + cw - 1, y + h - 1}, state.text);
  }
  return TRUE;
}

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  if (!text || !rect) return 0;
  if (count < 0) {
    // A negative count means that the text ends at its zero terminator.
    count = 0;
    while (text[count]) ++count;
  }
  SIZE ext{};
  if (!GetTextExtentPoint32W(dc, text, count, &ext)) return 0;
  // Only measures: the rectangle is resized from its left top corner and nothing is drawn. This is
  // the one format flag that is looked at; drawn text starts at that corner.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + ext.cx;
    rect->bottom = rect->top + ext.cy;
    return int(ext.cy);
  }
  return TextOutW(dc, int(rect->left), int(rect->top), text, count) ? int(ext.cy) : 0;
}

namespace winstub {
int openWindowDCs() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  return r.windowDCs;
}

int liveMemoryDCs() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  return r.memoryDCs;
}

int liveGdiObjects() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  return int(r.objects.size());
}

int focusRectCount() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  return r.focusRects;
}

// Returns a copy, oldest call first, so the caller can read it without the lock while drawing goes
// on.
std::vector<TextCall> textCalls() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  return std::vector<TextCall>(r.textCalls.begin(), r.textCalls.end());
}

void clearTextCalls() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.textCalls.clear();
}

FontInfo fontInfo(HFONT font) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  GdiObj* o = lookupLocked(r, font);
  // An unknown handle or one of another kind gives a default FontInfo; the check must precede the
  // cast.
  if (!o || o->kind != GdiObj::Font) return FontInfo{};
  auto* f = static_cast<FontObj*>(o);
  return FontInfo{f->face, f->height, f->quality, f->pitchAndFamily};
}
}  // namespace winstub
