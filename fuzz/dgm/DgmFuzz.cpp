// Fuzz target: the input as a memory file read by a headless diagram control in Bezier mode and
// one in spline mode. A file that loads is fitted into view, hit tested at every point and at the
// corners, painted once, saved, and the saved file must load again.
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <vector>
#include "CDiagramControl.h"
#include "DiagramControlFactory.h"

using SOLUtils::CDiagramControl;
using SOLUtils::CIWnd;

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool readInto(CDiagramControl* c, uint8_t* data, size_t size) {
  FILE* f = fmemopen(data, size, "rb");
  if (!f) return false;
  const bool ok = c->readCurve(f);
  std::fclose(f);
  return ok;
}

void exercise(CDiagramControl* c) {
  c->fitInView();
  const int32_t n = c->pointCount();
  for (int32_t i = 0; i < n && i < 64; ++i) {
    c->setHot(c->hitTest(c->pointToScreen(i)));
    check(c->hotPoint >= -1 && c->hotPoint < n);
  }
  for (POINT p : {POINT{0, 0}, POINT{100, 74}, POINT{50, 37}, POINT{-5, 200}}) (void)c->hitTest(p);
  // One paint of whatever the file holds.
  c->backBuffer.flags |= CIWnd::BackBuffer::kDirty;
  SendMessageW(c->hwnd, WM_PAINT, 0, 0);
  winstub::clearTextCalls();
}

CDiagramControl* makeControl(DWORD style) {
  HWND hwnd = CreateWindowExW(0, u"DiagramControl", nullptr, WS_POPUP | style, 0, 0, 107, 81, nullptr, nullptr,
                              nullptr, nullptr);
  return hwnd ? static_cast<CDiagramControl*>(CIWnd::fromHandle(hwnd)) : nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = CIWnd::registerWindowClass(nullptr, u"DiagramControl", createDiagramControl, nullptr);
  check(registered);
  if (size == 0) return 0;
  for (DWORD style : {DWORD(0), DWORD(0x200)}) {
    std::vector<uint8_t> copy(data, data + size);
    CDiagramControl* c = makeControl(style);
    check(c != nullptr);
    HWND hwnd = c->hwnd;
    if (readInto(c, copy.data(), copy.size())) {
      exercise(c);
      // Whatever loads saves into a file that loads again.
      std::vector<uint8_t> out(2 * size + 256);
      FILE* m = fmemopen(out.data(), out.size(), "w+b");
      check(m != nullptr);
      check(c->writeCurve(m));
      const long written = std::ftell(m);
      std::fclose(m);
      check(written > 0);
      CDiagramControl* again = makeControl(style);
      check(again != nullptr);
      check(readInto(again, out.data(), size_t(written)));
      check(again->pointCount() == c->pointCount());
      DestroyWindow(again->hwnd);
    }
    DestroyWindow(hwnd);
  }
  return 0;
}
