// The diagram control under a scripted mouse and keyboard and as painted pixels: scale drags in
// the margins, the pan, point drags, the wheel, double clicks, the Delete key and the cursors;
// the background, highlight band, grid, labels, axis lines, curve and marks of a paint. The
// expected pixels are worked out here from the documented drawing rules.
#include <gtest/gtest.h>
#include <png.h>
#include <windows.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>
#include "CDiagramControl.h"
#include "DiagramControlFactory.h"
#include "Log.h"
#include "TempDir.h"

using SOLUtils::Bezier;
using SOLUtils::CDiagramControl;
using SOLUtils::CIWnd;
using winstub::MouseButton;

namespace {

struct Note {
  int32_t code;
  int64_t value;
  bool operator==(const Note& o) const { return code == o.code && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Note& n) { return os << "{" << n.code << ", " << n.value << "}"; }
using Notes = std::vector<Note>;

Notes g_notes;
constexpr int kId = 1156;
constexpr int kW = 100, kH = 80;  // the control's client

LRESULT CALLBACK dialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) {
    auto* rec = reinterpret_cast<CIWnd::NotifyRecord*>(l);
    if (w == WPARAM(kId)) g_notes.push_back(Note{rec->code, rec->value});
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

struct V {
  float x, y;
};

// A client position with y counting upward, as the control sees it, for the input helpers.
POINT up(int x, int y) { return POINT{x, kH - 1 - y}; }

uint32_t rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }
int red(uint32_t c) { return int((c >> 16) & 0xFF); }
int green(uint32_t c) { return int((c >> 8) & 0xFF); }
int blue(uint32_t c) { return int(c & 0xFF); }

// Subtracts a darkness from every channel, stopping at 0.
uint32_t darken(uint32_t c, int d) {
  return rgb(std::max(0, red(c) - d), std::max(0, green(c) - d), std::max(0, blue(c) - d));
}

std::string hex(uint32_t c) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%06X", unsigned(c & 0xFFFFFF));
  return b;
}

class DiagramInteraction : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = dialogProc;
      wc.lpszClassName = u"DiagramInteractionDialog";
      return RegisterClassW(&wc) != 0 &&
             CIWnd::registerWindowClass(nullptr, u"DiagramControl", createDiagramControl, nullptr);
    }();
    ASSERT_TRUE(registered);
    winstub::resetInput();
    dir = soltest::makeTempDir("dgi");
    setLogFilePath((dir + "/dgi.log").c_str(), 1);
    dialog = CreateWindowExW(0, u"DiagramInteractionDialog", nullptr, WS_POPUP | WS_VISIBLE, 40, 30, 300, 200,
                             nullptr, nullptr, nullptr, nullptr);
    g_notes.clear();
  }
  void TearDown() override {
    winstub::setIdleHook(nullptr);
    winstub::resetInput();
    if (IsWindow(dialog)) DestroyWindow(dialog);
    winstub::dispatchQueuedMessages();
    setLogFilePath("", 0);
  }
  // A control with a 100 x 80 client in the dialog, showing 0 to 1 on both axes.
  CDiagramControl* make(DWORD style = 0) {
    hwnd = CreateWindowExW(0, u"DiagramControl", nullptr, WS_CHILD | WS_VISIBLE | style, 20, 10, kW + 6, kH + 6,
                           dialog, reinterpret_cast<HMENU>(static_cast<intptr_t>(kId)), nullptr, nullptr);
    auto* c = dynamic_cast<CDiagramControl*>(CIWnd::fromHandle(hwnd));
    if (c) c->markSize = 9;
    g_notes.clear();
    return c;
  }
  static void setValues(CDiagramControl* c, const std::vector<V>& v) {
    c->setPointCount(int32_t(v.size()));
    for (size_t i = 0; i < v.size(); ++i) c->setPointValue(int32_t(i), v[i].x, v[i].y, false);
    c->refresh(false);
  }
  static void setView(CDiagramControl* c, float ox, float ex, float oy, float ey) {
    c->origin[0] = ox;
    c->extent[0] = ex;
    c->origin[1] = oy;
    c->extent[1] = ey;
    c->syncCurve(false);
  }
  // Two knots in value space, at (0.3, 0.5) and (0.6, 0.5), handles 0.1 to either side.
  static void twoKnots(CDiagramControl* c) {
    setValues(c, {{0.2f, 0.5f}, {0.3f, 0.5f}, {0.4f, 0.5f}, {0.5f, 0.5f}, {0.6f, 0.5f}, {0.7f, 0.5f}});
  }
  // Paints the back buffer now and writes it out as a PNG for a look.
  void paint(CDiagramControl* c, const char* name) {
    winstub::clearTextCalls();
    c->backBuffer.flags |= CIWnd::BackBuffer::kDirty;
    SendMessageW(hwnd, WM_PAINT, 0, 0);
    writePng(c, name);
  }
  void writePng(CDiagramControl* c, const char* name) {
    const char* keep = std::getenv("SOL_TEST_PICTURES");
    const std::string path = (keep ? std::string(keep) : dir) + "/" + name + ".png";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && info && !setjmp(png_jmpbuf(png))) {
      const int w = c->backBuffer.width, h = c->backBuffer.height;
      png_init_io(png, f);
      png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      std::vector<png_byte> row(size_t(w) * 3);
      for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
          const uint32_t p = c->backBuffer.bits[size_t(r) * size_t(w) + size_t(x)];
          row[size_t(x) * 3] = png_byte(red(p));
          row[size_t(x) * 3 + 1] = png_byte(green(p));
          row[size_t(x) * 3 + 2] = png_byte(blue(p));
        }
        png_write_row(png, row.data());
      }
      png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }
  // The pixel at a position with y counting upward.
  static uint32_t pixel(const CDiagramControl* c, int x, int y) {
    return c->backBuffer.bits[size_t(kH - 1 - y) * kW + size_t(x)] & 0xFFFFFFu;
  }
  static HCURSOR cursor(LPCWSTR id) { return LoadCursorW(nullptr, id); }
  // Types into the text window when it opens and presses Enter.
  static void answerText(const char16_t* typed) {
    std::u16string text(typed);
    winstub::setIdleHook([text] {
      HWND field = GetFocus();
      if (!field || GetDlgCtrlID(field) != 0xFE) return;
      SetWindowTextW(field, text.c_str());
      winstub::keyDown(VK_RETURN);
    });
  }

  std::string dir;
  HWND dialog = nullptr, hwnd = nullptr;
};

// ---- the mouse ----

TEST_F(DiagramInteraction, MarginPressesScaleTheAxesAndAPointInAMarginIsDragged) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  setView(c, 0, 1, 0, 2);
  g_notes.clear();

  // Left margin, away from the points: y scales by the previous row over the current one.
  winstub::mouseDown(hwnd, MouseButton::Left, up(5, 40));
  EXPECT_EQ(c->mode & 0x40000, 0x40000);
  EXPECT_EQ(GetCapture(), hwnd);
  winstub::mouseMove(hwnd, up(50, 20));
  EXPECT_FLOAT_EQ(c->extent[1], 2.0f * 40 / 20);
  EXPECT_EQ(g_notes, (Notes{{6, 2}}));
  EXPECT_EQ(c->values.items[1].y, 0.5f);  // the values stay, the curve moves
  EXPECT_FLOAT_EQ(c->bezier.points.items[1].y, 0.5f / 4);
  // The edge row and the rows past it divide by zero or less: nothing changes.
  winstub::mouseMove(hwnd, up(50, 0));
  winstub::mouseMove(hwnd, up(50, -6));
  EXPECT_FLOAT_EQ(c->extent[1], 4.0f);
  EXPECT_EQ(g_notes.size(), 1u);
  winstub::mouseMove(hwnd, up(50, 10));  // from row 20, the last one that counted
  EXPECT_FLOAT_EQ(c->extent[1], 8.0f);
  EXPECT_EQ(c->extent[0], 1.0f);
  // Inside the side margins the scale waits.
  winstub::mouseMove(hwnd, up(5, 40));
  EXPECT_FLOAT_EQ(c->extent[1], 8.0f);
  winstub::mouseUp(hwnd, MouseButton::Left, up(5, 40));
  EXPECT_EQ(c->mode & 0x40000, 0);
  EXPECT_EQ(GetCapture(), nullptr);

  // Top margin: x scales by the previous column over the current one.
  g_notes.clear();
  winstub::mouseDown(hwnd, MouseButton::Left, up(60, 75));
  EXPECT_EQ(c->mode & 0x20000, 0x20000);
  winstub::mouseMove(hwnd, up(30, 40));
  EXPECT_FLOAT_EQ(c->extent[0], 2.0f);
  EXPECT_EQ(g_notes, (Notes{{6, 1}}));
  winstub::mouseMove(hwnd, up(0, 40));
  EXPECT_FLOAT_EQ(c->extent[0], 2.0f);
  winstub::mouseUp(hwnd, MouseButton::Left, up(0, 40));
  EXPECT_EQ(c->mode & 0x60000, 0);

  // A knot inside the left margin is dragged, not the view.
  setView(c, 0, 1, 0, 1);
  setValues(c, {{0.0f, 0.5f}, {0.1f, 0.5f}, {0.2f, 0.5f}, {0.5f, 0.5f}, {0.6f, 0.5f}, {0.7f, 0.5f}});
  g_notes.clear();
  winstub::mouseDown(hwnd, MouseButton::Left, up(10, 40));
  winstub::mouseMove(hwnd, up(10, 50));
  EXPECT_EQ(c->mode & 0x60000, 0);
  EXPECT_EQ(c->extent[1], 1.0f);
  EXPECT_NEAR(c->values.items[1].y, 0.5 + 10.0 / kH, 1e-6);
  winstub::mouseUp(hwnd, MouseButton::Left, up(10, 50));
  EXPECT_EQ(g_notes, (Notes{{11, 1}, {1, 1}, {3, 1}, {2, 1}}));
}

TEST_F(DiagramInteraction, APanMovesTheViewOrWithCtrlTheValues) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  setView(c, 0, 1, 0, 2);
  g_notes.clear();
  winstub::mouseDown(hwnd, MouseButton::Middle, up(50, 40));
  EXPECT_EQ(c->mode & 0x10000, 0x10000);
  winstub::mouseMove(hwnd, up(60, 48));
  EXPECT_FLOAT_EQ(c->origin[0], -0.1f);
  EXPECT_FLOAT_EQ(c->origin[1], -8.0f / kH * 2);
  EXPECT_EQ(c->values.items[1].x, 0.3f);  // the values stay: the curve follows the mouse
  EXPECT_FLOAT_EQ(c->bezier.points.items[1].x, 0.4f);
  EXPECT_FLOAT_EQ(c->bezier.points.items[1].y, 0.25f + 0.1f);
  winstub::mouseMove(hwnd, up(60, 58));
  winstub::mouseUp(hwnd, MouseButton::Middle, up(60, 58));
  EXPECT_EQ(g_notes, (Notes{{6, 3}, {6, 2}}));
  EXPECT_EQ(c->mode & 0x90000, 0);
  EXPECT_EQ(GetCapture(), nullptr);

  // With Ctrl the curve keeps its place on screen and the values take the view's change.
  setView(c, 0, 1, 0, 2);
  const float ux = c->bezier.points.items[1].x, uy = c->bezier.points.items[1].y;
  g_notes.clear();
  winstub::setKeyState(VK_CONTROL, true);
  winstub::mouseDown(hwnd, MouseButton::Middle, up(50, 40));
  EXPECT_EQ(c->mode & 0x90000, 0x90000);
  winstub::mouseMove(hwnd, up(40, 40));
  winstub::mouseUp(hwnd, MouseButton::Middle, up(40, 40));
  EXPECT_EQ(g_notes, (Notes{{9, 0}, {6, 5}, {10, 0}}));
  EXPECT_EQ(c->bezier.points.items[1].x, ux);
  EXPECT_EQ(c->bezier.points.items[1].y, uy);
  EXPECT_FLOAT_EQ(c->values.items[1].x, 0.3f + 0.1f);
  EXPECT_FLOAT_EQ(c->values.items[1].y, 0.5f);
  EXPECT_EQ(c->mode & 0x90000, 0);
}

TEST_F(DiagramInteraction, KnotDragsMoveHandlesStopAtNeighboursAndMoveTogether) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  g_notes.clear();
  // Knot 1 sits on pixel (30, 40).
  winstub::mouseDown(hwnd, MouseButton::Left, up(30, 40));
  winstub::mouseMove(hwnd, up(33, 37));  // inside the 3-pixel square: nothing
  EXPECT_EQ(c->values.items[1].x, 0.3f);
  EXPECT_EQ(g_notes, (Notes{{11, 1}, {1, 1}}));
  winstub::mouseMove(hwnd, up(35, 44));
  EXPECT_EQ(GetCursor(), cursor(IDC_SIZEALL));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(c->values.items[i].x, 0.2 + 0.1 * i + 0.05, 1e-6) << i;
    EXPECT_NEAR(c->values.items[i].y, 0.5 + 4.0 / kH, 1e-6) << i;
  }
  EXPECT_EQ(c->values.items[3].x, 0.5f);
  EXPECT_EQ(g_notes.back(), (Note{3, 1}));
  // Back inside the square the drag goes on: the knot follows the mouse.
  winstub::mouseMove(hwnd, up(31, 40));
  EXPECT_NEAR(c->values.items[1].x, 0.31, 1e-6);
  // Far right: the knot stops at the next knot's in-handle (x 0.5), its out-handle at 0.6.
  winstub::mouseMove(hwnd, up(90, 40));
  EXPECT_NEAR(c->values.items[1].x, 0.5, 1e-6);
  EXPECT_NEAR(c->values.items[2].x, 0.6, 1e-6);
  EXPECT_NEAR(c->values.items[0].x, 0.4, 1e-6);
  winstub::mouseUp(hwnd, MouseButton::Left, up(90, 40));
  EXPECT_EQ(g_notes.back(), (Note{2, 1}));

  // Both knots selected: knot 4 moves along and no longer holds knot 1.
  twoKnots(c);
  winstub::mouseDown(hwnd, MouseButton::Left, up(30, 40));
  winstub::mouseUp(hwnd, MouseButton::Left, up(30, 40));
  winstub::setKeyState(VK_CONTROL, true);
  winstub::mouseDown(hwnd, MouseButton::Left, up(60, 40));
  winstub::mouseUp(hwnd, MouseButton::Left, up(60, 40));
  winstub::setKeyState(VK_CONTROL, false);
  ASSERT_TRUE(c->isSelected(1) && c->isSelected(4));
  g_notes.clear();
  winstub::mouseDown(hwnd, MouseButton::Left, up(30, 40));
  winstub::mouseMove(hwnd, up(80, 30));
  winstub::mouseUp(hwnd, MouseButton::Left, up(80, 30));
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(c->values.items[i].x, 0.2 + 0.1 * i + 0.5, 1e-6) << i;
    EXPECT_NEAR(c->values.items[i].y, 0.5 - 10.0 / kH, 1e-6) << i;
  }
  EXPECT_EQ(g_notes, (Notes{{11, 1}, {1, 1}, {3, 1}, {3, 4}, {2, 1}}));
}

TEST_F(DiagramInteraction, DraggingASmoothKnotsHandleMirrorsTheOther) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  ASSERT_EQ(c->bezier.points.items[4].flags & 1, 1u);
  c->setHot(4);
  g_notes.clear();
  // The out-handle of knot 4 at pixel (70, 40).
  winstub::mouseDown(hwnd, MouseButton::Left, up(70, 40));
  EXPECT_EQ(c->hotPoint, 5);
  winstub::mouseMove(hwnd, up(75, 48));
  winstub::mouseUp(hwnd, MouseButton::Left, up(75, 48));
  EXPECT_NEAR(c->values.items[5].x, 0.75, 1e-6);
  EXPECT_NEAR(c->values.items[5].y, 0.6, 1e-6);
  EXPECT_NEAR(c->values.items[3].x, 0.45, 1e-6);  // 2 x knot - handle
  EXPECT_NEAR(c->values.items[3].y, 0.4, 1e-6);
  EXPECT_EQ(c->values.items[4].x, 0.6f);
  EXPECT_EQ(g_notes, (Notes{{11, 5}, {1, 5}, {3, 5}, {2, 5}}));
}

TEST_F(DiagramInteraction, SplineKeyDragsStayBetweenNeighboursAndInTheUnitRange) {
  CDiagramControl* c = make(0x200 | 0x100);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.2f, 0.5f}, {0.5f, 0.5f}, {0.8f, 0.5f}});
  g_notes.clear();
  winstub::mouseDown(hwnd, MouseButton::Left, up(50, 40));
  winstub::mouseMove(hwnd, up(60, 50));
  EXPECT_NEAR(c->values.items[1].x, 0.6, 1e-6);
  EXPECT_NEAR(c->values.items[1].y, 0.5 + 10.0 / kH, 1e-6);
  EXPECT_EQ(GetCursor(), cursor(IDC_SIZEALL));
  winstub::mouseMove(hwnd, up(99, 79 + 40));  // past the right neighbour and above 1.1
  EXPECT_FLOAT_EQ(c->values.items[1].x, 0.8f);
  EXPECT_FLOAT_EQ(c->values.items[1].y, 1.1f);
  winstub::mouseMove(hwnd, up(5, -60));  // past the left neighbour and below -0.1
  EXPECT_FLOAT_EQ(c->values.items[1].x, 0.2f);
  EXPECT_FLOAT_EQ(c->values.items[1].y, -0.1f);
  winstub::mouseUp(hwnd, MouseButton::Left, up(5, -60));
  EXPECT_EQ(c->values.items[0].x, 0.2f);
  EXPECT_EQ(c->values.items[2].x, 0.8f);
  EXPECT_EQ(g_notes, (Notes{{11, 1}, {1, 1}, {3, 1}, {3, 1}, {3, 1}, {2, 1}}));
  DestroyWindow(hwnd);

  // Free keys (0x2) pass their neighbours and keep their order in the values.
  c = make(0x200 | 0x2);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.2f, 0.5f}, {0.5f, 0.5f}, {0.8f, 0.5f}});
  winstub::mouseDown(hwnd, MouseButton::Left, up(50, 40));
  winstub::mouseMove(hwnd, up(90, 90));
  winstub::mouseUp(hwnd, MouseButton::Left, up(90, 90));
  EXPECT_NEAR(c->values.items[1].x, 0.9, 1e-6);
  EXPECT_NEAR(c->values.items[1].y, 90.0 / kH, 1e-6);
}

TEST_F(DiagramInteraction, TheWheelZoomsAboutTheMousePerMarginZone) {
  struct Case {
    POINT at;  // y upward
    int delta;
    bool x, y;
  } cases[] = {
      {{50, 40}, -120, true, true}, {{50, 40}, 120, true, true},   {{5, 40}, 120, false, true},
      {{95, 40}, -1, false, true},  {{50, 75}, 120, true, false},  {{50, 3}, -120, true, false},
      {{18, 18}, 120, true, true},  {{5, 75}, 120, false, false},
  };
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.at.x << "," << k.at.y << " " << k.delta);
    setView(c, 2, 4, -1, 3);
    g_notes.clear();
    const float ux = float(k.at.x) / kW, uy = float(k.at.y) / kH;
    const float vx = c->toValue(0, ux), vy = c->toValue(1, uy);
    winstub::mouseWheel(hwnd, up(k.at.x, k.at.y), k.delta);
    const float f = k.delta < 0 ? 1.125f : 1.0f / 1.125f;
    EXPECT_FLOAT_EQ(c->extent[0], k.x ? 4 * f : 4.0f);
    EXPECT_FLOAT_EQ(c->extent[1], k.y ? 3 * f : 3.0f);
    EXPECT_NEAR(c->toValue(0, ux), vx, 1e-5);  // the value under the mouse stays
    EXPECT_NEAR(c->toValue(1, uy), vy, 1e-5);
    EXPECT_EQ(g_notes, (k.x || k.y ? Notes{{6, 3}} : Notes{}));
    EXPECT_EQ(c->values.items[1].x, 0.3f);
  }
  // Outside the client nothing changes.
  setView(c, 2, 4, -1, 3);
  g_notes.clear();
  winstub::mouseWheel(hwnd, up(130, 40), 120);
  winstub::mouseWheel(hwnd, up(50, -20), 120);
  EXPECT_EQ(c->extent[0], 4.0f);
  EXPECT_EQ(c->extent[1], 3.0f);
  EXPECT_EQ(g_notes, Notes{});
  // With Ctrl the curve keeps its place and its values change.
  setView(c, 2, 4, -1, 3);
  const float u1 = c->bezier.points.items[1].x;
  g_notes.clear();
  winstub::setKeyState(VK_CONTROL, true);
  winstub::mouseWheel(hwnd, up(50, 40), -120);
  EXPECT_EQ(g_notes, (Notes{{6, 7}, {9, 0}, {10, 0}}));
  EXPECT_EQ(c->bezier.points.items[1].x, u1);
  EXPECT_FLOAT_EQ(c->values.items[1].x, c->toValue(0, u1));
  EXPECT_NE(c->values.items[1].x, 0.3f);
}

TEST_F(DiagramInteraction, DoubleClicksEditOrAddAndDeleteWaitsForTheCapture) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  // On empty space: a knot at the clicked place.
  winstub::doubleClick(hwnd, MouseButton::Left, up(45, 60));
  ASSERT_EQ(c->values.count, 9);
  EXPECT_NEAR(c->values.items[4].x, 0.45, 1e-6);
  EXPECT_NEAR(c->values.items[4].y, 60.0 / kH, 1e-6);
  EXPECT_EQ(c->hotPoint, 4);
  // On a point: "Edit Mark..." with the typed coordinates.
  answerText(u"x=0.35 y=0.25");
  winstub::doubleClick(hwnd, MouseButton::Left, up(30, 40));
  winstub::setIdleHook(nullptr);
  EXPECT_NEAR(c->values.items[1].x, 0.35, 1e-6);
  EXPECT_NEAR(c->values.items[1].y, 0.25, 1e-6);
  EXPECT_EQ(c->values.count, 9);

  // Delete removes the selected knot, but not while the mouse is captured.
  ASSERT_EQ(c->hotPoint, 1);
  ASSERT_TRUE(c->isSelected(1));
  SetCapture(hwnd);
  winstub::keyDown(VK_DELETE, hwnd);
  EXPECT_EQ(c->values.count, 9);
  ReleaseCapture();
  g_notes.clear();
  winstub::keyDown(VK_DELETE, hwnd);
  EXPECT_EQ(c->values.count, 6);
  EXPECT_EQ(g_notes.front(), (Note{1, 0}));
  EXPECT_NEAR(c->values.items[1].x, 0.45, 1e-6);
}

TEST_F(DiagramInteraction, TheCursorShowsWhatAPressWouldDo) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  struct Case {
    POINT at;
    LPCWSTR id;
  } cases[] = {
      {{30, 40}, IDC_SIZEALL}, {{5, 40}, IDC_SIZENS}, {{90, 40}, IDC_SIZENS}, {{50, 5}, IDC_SIZEWE},
      {{50, 70}, IDC_SIZEWE},  {{50, 30}, IDC_ARROW}, {{5, 5}, IDC_SIZENS},
  };
  for (const Case& k : cases) {
    SetCursor(nullptr);
    winstub::mouseMove(hwnd, up(k.at.x, k.at.y));
    EXPECT_EQ(GetCursor(), cursor(k.id)) << k.at.x << "," << k.at.y;
  }
  // A point in a margin is dragged: the cursor says so.
  setValues(c, {{0.0f, 0.5f}, {0.05f, 0.5f}, {0.1f, 0.5f}});
  winstub::mouseMove(hwnd, up(5, 40));
  EXPECT_EQ(GetCursor(), cursor(IDC_SIZEALL));
}

// ---- painting ----

// The grid of one axis as the documented rule gives it, worked out from the multiples of the
// step that each pixel crosses.
struct Tick {
  int k;
  double weight;  // 10000 at a change of sign
  double value;
};

std::vector<Tick> expectedTicks(double o, double e, int n) {
  std::vector<Tick> ticks;
  const double s = std::pow(10.0, std::floor(std::log10(e) + 1e-4) - 2);
  for (int k = 1; k < n; ++k) {
    const double t = o + k * e / n, w = o + (k - 1) * e / n;
    if ((t >= 0) != (w >= 0)) {
      ticks.push_back({k, 10000, 0});
      continue;
    }
    // The multiples m x s with w < m x s <= t; the line stands for the most significant.
    double best = 0, bestValue = 0;
    for (double m = std::floor(w / s) + 1; m <= std::floor(t / s); ++m) {
      auto divides = [&](double d) { return std::fmod(m, d) == 0; };
      double sig = divides(500) ? 500 : divides(100) ? 100 : divides(50) ? 50 : divides(10) ? 10 : divides(5) ? 5 : 1;
      if (sig >= best) {
        best = sig;
        bestValue = m * s;
      }
    }
    if (best > 0) ticks.push_back({k, best, bestValue});
  }
  return ticks;
}

std::u16string labelText(double v) {
  char b[64];
  if (v >= 500000)
    std::snprintf(b, sizeof b, "%.1fM  ", v * 1e-6);
  else if (v >= 500)
    std::snprintf(b, sizeof b, "%.1fK  ", v * 0.001);
  else
    std::snprintf(b, sizeof b, "%g  ", v);
  return std::u16string(b, b + std::char_traits<char>::length(b));
}

TEST_F(DiagramInteraction, PaintDrawsTheBandGridLabelsAndAxisLinesByTheRules) {
  struct Case {
    float ox, ex, oy, ey;
    float band[2];
    const char* name;
  } cases[] = {
      {-0.7537f, 2.0f, 494321.0f, 8000.0f, {0.1f, 0.3f}, "grid_kilo_mega"},
      {0.1234f, 1.0f, -30.5f, 64.0f, {0.5f, 2.0f}, "grid_zero_row"},
      {-3.3f, 10.0f, -0.0371f, 0.1f, {-1.05f, -2.05f}, "grid_both_zero"},
  };
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  c->setPointCount(0);  // no curve, no marks
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    setView(c, k.ox, k.ex, k.oy, k.ey);
    c->setHighlightRange(k.band[0], k.band[1]);
    paint(c, k.name);

    const std::vector<Tick> xt = expectedTicks(k.ox, k.ex, kW), yt = expectedTicks(k.oy, k.ey, kH);
    const double hx = std::pow(10.0, std::floor(std::log10(k.ex) + 1e-4) - 2) * kW / k.ex;
    const double hy = std::pow(10.0, std::floor(std::log10(k.ey) + 1e-4) - 2) * kH / k.ey;
    auto dark = [](double h, double c) { return int(std::min(127.0, 0.5 * h * c)); };

    // The labels: one text call per tick whose weighted spacing leaves room, in 0xB4B4B4.
    struct Label {
      int x, row;
      std::u16string text;
    };
    std::vector<Label> want;
    for (const Tick& t : xt) {
      const std::u16string s = labelText(t.value);
      if (hx * t.weight > 8.0 * s.size()) want.push_back({t.k, kH - 1 - 16, s});
    }
    for (const Tick& t : yt) {
      const std::u16string s = labelText(t.value);
      if (hy * t.weight > 1.5 * 16) want.push_back({0, kH - 1 - (t.k + 16), s});
    }
    const std::vector<winstub::TextCall> calls = winstub::textCalls();
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(calls[i].x, want[i].x) << i;
      EXPECT_EQ(calls[i].y, want[i].row) << i;
      EXPECT_TRUE(calls[i].text == want[i].text) << i << " " << std::string(calls[i].text.begin(), calls[i].text.end());
      EXPECT_EQ(calls[i].colour, RGB(0xB4, 0xB4, 0xB4)) << i;
    }

    // Every other pixel: white or the band, darkened by the lines through it, black on the
    // axis lines.
    std::vector<int> colDark(kW, 0), rowDark(kH, 0);
    int zeroCol = -1, zeroRow = -1;
    for (const Tick& t : xt) (t.weight == 10000 ? zeroCol : colDark[t.k]) = t.weight == 10000 ? t.k : dark(hx, t.weight);
    for (const Tick& t : yt) (t.weight == 10000 ? zeroRow : rowDark[t.k]) = t.weight == 10000 ? t.k : dark(hy, t.weight);
    auto inText = [&](int x, int row) {
      for (const Label& l : want)
        if (x >= l.x && x < l.x + 8 * int(l.text.size()) && row >= l.row && row < l.row + 16) return true;
      return false;
    };
    const double b0 = std::min(k.band[0], k.band[1]), b1 = std::max(k.band[0], k.band[1]);
    int bad = 0, bandColumns = 0;
    for (int x = 0; x < kW; ++x) {
      const double v = double(k.ox) + x * double(k.ex) / kW;
      const bool band = v >= b0 && v <= b1;
      bandColumns += band;
      for (int y = 0; y < kH; ++y) {
        if (inText(x, kH - 1 - y)) continue;
        uint32_t want = band ? 0xFFFF00u : 0xFFFFFFu;
        want = darken(darken(want, colDark[x]), rowDark[y]);
        if (x == zeroCol || y == zeroRow) want = 0;
        const uint32_t got = pixel(c, x, y);
        if (got != want && ++bad <= 5) ADD_FAILURE() << "pixel " << x << "," << y << " " << hex(got) << " want " << hex(want);
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(xt.size(), 20u);
    if (std::string(k.name) == "grid_kilo_mega") {
      EXPECT_EQ(bandColumns, 10);
    }
    if (std::string(k.name) == "grid_both_zero") {
      EXPECT_EQ(bandColumns, 10);  // given in either order
      EXPECT_GE(zeroCol, 0);
      EXPECT_GE(zeroRow, 0);
    }
  }
  // The labels of the first case include the K and M forms.
  setView(c, cases[0].ox, cases[0].ex, cases[0].oy, cases[0].ey);
  paint(c, "grid_again");
  std::vector<std::string> texts;
  for (const auto& t : winstub::textCalls()) texts.emplace_back(t.text.begin(), t.text.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "495.0K  "), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "0.5M  "), texts.end());
}

TEST_F(DiagramInteraction, ALogarithmicAxisHasDecadeAndLeadingDigitLines) {
  CDiagramControl* c = make(0x8);
  ASSERT_NE(c, nullptr);
  c->setPointCount(0);
  setView(c, 0.0f, 3.0f, 0.0037f, 1.0f);  // x from 1 to 1000
  paint(c, "log_x");
  // One decade is 100 / 3 pixels; every line stands for one step.
  const int dark = int(0.5 * 100.0 / 3.0);
  for (int x = 1; x < kW; ++x) {
    const double t = 3.0 * x / kW, w = 3.0 * (x - 1) / kW;
    auto digit = [](double v) { return int(std::floor(std::pow(10.0, v - std::floor(v)) + 1e-9)); };
    const bool line = std::floor(t) != std::floor(w) || digit(t) != digit(w);
    EXPECT_EQ(pixel(c, x, 30), line ? darken(0xFFFFFF, dark) : 0xFFFFFFu) << x;
  }
  // The decade at 10 is labelled as a value; the digit lines are too close for labels.
  std::vector<std::string> texts;
  for (const auto& t : winstub::textCalls()) texts.emplace_back(t.text.begin(), t.text.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "10  "), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "2  "), texts.end());
}

TEST_F(DiagramInteraction, ADisabledControlIsGreyWithoutTheBand) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  c->setPointCount(0);
  setView(c, 0.0037f, 1.0f, 0.0037f, 1.0f);
  c->setHighlightRange(0.2f, 0.6f);
  EnableWindow(hwnd, FALSE);
  paint(c, "disabled");
  // Lines only darken; the lightest pixels show the background.
  int grey = 0, other = 0;
  for (int x = 0; x < kW; ++x)
    for (int y = 0; y < kH; ++y) {
      const uint32_t p = pixel(c, x, y);
      if (p == 0x505050u) ++grey;
      else if (red(p) != green(p) || blue(p) != green(p)) ++other;
    }
  EXPECT_GT(grey, kW * kH / 2);
  EXPECT_EQ(other, 0);
  EnableWindow(hwnd, TRUE);
  paint(c, "enabled");
  EXPECT_EQ(pixel(c, 42, 42), 0xFFFF00u);
}

TEST_F(DiagramInteraction, ALineCurveIsRedAlongItsLineAndAnOddCountDrawsNoCurve) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  // A straight Bezier: y = x, handles on the line.
  setValues(c, {{0.0f, 0.0f}, {0.1f, 0.1f}, {0.3f, 0.3f}, {0.7f, 0.7f}, {0.9f, 0.9f}, {1.0f, 1.0f}});
  setView(c, 0.0037f, 1.0f, 0.0037f, 1.0f);
  paint(c, "line_curve");
  auto reddish = [](uint32_t p) { return red(p) - green(p) > 40 && std::abs(green(p) - blue(p)) < 8; };
  auto lineY = [](double x) { return (x / kW + 0.0037 - 0.0037) * kH; };  // same origin on both axes
  std::vector<int> perColumn(kW, 0);
  int far = 0;
  for (int x = 0; x < kW; ++x)
    for (int y = 0; y < kH; ++y) {
      if (!reddish(pixel(c, x, y))) continue;
      if (std::fabs(y - lineY(x)) > 1.5) ++far;
      ++perColumn[x];
    }
  EXPECT_EQ(far, 0);
  for (int x = 1; x < kW - 1; ++x) {
    if (std::abs(x - 10) <= 5 || std::abs(x - 90) <= 5) continue;  // under the marks
    EXPECT_GT(perColumn[x], 0) << x;
  }
  // Four values are no Bezier: no curve and no marks.
  setValues(c, {{0.0f, 0.0f}, {0.1f, 0.1f}, {0.3f, 0.3f}, {0.7f, 0.7f}});
  paint(c, "no_curve");
  for (int x = 0; x < kW; ++x)
    for (int y = 0; y < kH; ++y) {
      const uint32_t p = pixel(c, x, y);
      ASSERT_TRUE(red(p) == green(p) || blue(p) == 0) << x << "," << y << " " << hex(p);
    }
}

TEST_F(DiagramInteraction, MarksShowSelectionTheHotKnotAndItsHandles) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  auto square = [&](int cx, int cy) {
    const uint32_t p = pixel(c, cx, cy);
    for (int dx = -4; dx <= 4; ++dx)
      for (int dy = -4; dy <= 4; ++dy)
        if (pixel(c, cx + dx, cy + dy) != p) return uint32_t(0xDEADu);
    return p;
  };
  paint(c, "marks_none");
  EXPECT_EQ(square(30, 40), 0x0000FFu);
  EXPECT_EQ(square(60, 40), 0x0000FFu);
  EXPECT_NE(pixel(c, 20, 40), 0x008000u);  // no hot knot: no handles

  c->setHot(4);
  c->clearSelection();
  c->selection.items[1] = 1;
  paint(c, "marks_hot_knot");
  EXPECT_EQ(square(30, 40), 0xFF00FFu);
  EXPECT_EQ(square(60, 40), 0xFF00FFu);
  EXPECT_EQ(square(50, 40), 0x008000u);
  EXPECT_EQ(square(70, 40), 0x008000u);
  EXPECT_EQ(pixel(c, 55, 40), 0x808080u);  // the handle line between knot and handle
  EXPECT_EQ(pixel(c, 65, 40), 0x808080u);
  EXPECT_NE(pixel(c, 20, 40), 0x008000u);  // knot 1's handles are not shown

  c->setHot(5);
  paint(c, "marks_hot_handle");
  EXPECT_EQ(square(60, 40), 0x0000FFu);
  EXPECT_EQ(square(50, 40), 0x008000u);
  EXPECT_EQ(square(70, 40), 0xFF8000u);
  DestroyWindow(hwnd);

  c = make(0x200);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.2f, 0.5f}, {0.5f, 0.25f}, {0.8f, 0.75f}});
  c->setHot(2);
  paint(c, "marks_spline");
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  EXPECT_EQ(square(20, 40), rgb(GetRValue(shadow), GetGValue(shadow), GetBValue(shadow)));
  EXPECT_EQ(square(50, 20), rgb(GetRValue(shadow), GetGValue(shadow), GetBValue(shadow)));
  EXPECT_EQ(square(80, 60), 0xFF00FFu);
}

TEST_F(DiagramInteraction, ARunningBandIsOutlinedInDashes) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  winstub::mouseDown(hwnd, MouseButton::Left, up(30, 20));
  winstub::mouseMove(hwnd, up(70, 60));
  paint(c, "band");
  // Four white pixels, then four black, counted from the smaller corner along each edge.
  for (int d = 0; d < 16; ++d) {
    const uint32_t want = (d / 4) % 2 ? 0x000000u : 0xFFFFFFu;
    EXPECT_EQ(pixel(c, 30 + d, 20), want) << d;
    EXPECT_EQ(pixel(c, 30 + d, 60), want) << d;
    if (d > 0) {
      EXPECT_EQ(pixel(c, 70, 20 + d), want) << d;
    }
  }
  winstub::mouseUp(hwnd, MouseButton::Left, up(70, 60));
  paint(c, "band_ended");
  EXPECT_NE(pixel(c, 34, 20), 0x000000u);
}

TEST_F(DiagramInteraction, AUnitRangeControlClampsItsYViewOnce) {
  struct Case {
    DWORD style;
    float oy, ey;
    float lo, hi;  // the view after the paint
  } cases[] = {
      {0x100, -1.0f, 3.0f, -0.1f, 1.1f},
      {0x100, 0.8f, 0.5f, 0.6f, 1.1f},
      {0x100, -0.5f, 0.2f, -0.1f, 0.1f},
      {0x100 | 0x10, -0.5f, 1.0f, -0.958607316f, 0.041392684f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.style);
    CDiagramControl* c = make(k.style);
    ASSERT_NE(c, nullptr);
    setValues(c, {{0.2f, 0.5f}, {0.3f, 0.5f}, {0.4f, 0.5f}});
    c->origin[1] = k.oy;
    c->extent[1] = k.ey;
    g_notes.clear();
    paint(c, "unit_y");
    EXPECT_NEAR(c->origin[1], k.lo, 1e-6);
    EXPECT_NEAR(c->origin[1] + c->extent[1], k.hi, 1e-6);
    paint(c, "unit_y");
    EXPECT_EQ(g_notes, (Notes{{6, 2}}));
    EXPECT_NEAR(c->bezier.points.items[1].y, c->toUnit(1, 0.5f), 1e-6);
    DestroyWindow(hwnd);
  }
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  c->origin[1] = -1;
  c->extent[1] = 3;
  paint(c, "free_y");
  EXPECT_EQ(c->origin[1], -1.0f);
  EXPECT_EQ(g_notes, Notes{});
}

TEST_F(DiagramInteraction, EmptyNonFiniteAndFarOffViewsPaintAndStayUsable) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  twoKnots(c);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float ox, ex, oy, ey;
  } cases[] = {
      {3e9f, 1.0f, -3e9f, 2.0f}, {1e30f, 1.0f, 0.0f, 1e-30f}, {0.0f, 0.0f, 0.0f, inf},
      {nan, 1.0f, 0.0f, -1.0f},  {-3e38f, 3e38f, 1e-3f, 1e-38f},
  };
  for (const Case& k : cases) {
    c->origin[0] = k.ox;
    c->extent[0] = k.ex;
    c->origin[1] = k.oy;
    c->extent[1] = k.ey;
    paint(c, "far_off");
  }
  // An empty range keeps the view; the view then still paints a grid.
  setView(c, 0.0037f, 1.0f, 0.0037f, 1.0f);
  c->setAxisRange(0, 3.0f, 3.0f, true, true);
  EXPECT_EQ(c->extent[0], 1.0f);
  paint(c, "after_empty_range");
  EXPECT_EQ(pixel(c, 30, 5), darken(0xFFFFFF, 5));  // the line at x = 0.3
  // A scale drag across the edge row, then a paint: the range stays finite and non-zero.
  winstub::mouseDown(hwnd, MouseButton::Left, up(5, 30));
  for (int y : {20, 1, 0, -1, -30, 10}) winstub::mouseMove(hwnd, up(50, y));
  winstub::mouseUp(hwnd, MouseButton::Left, up(50, 10));
  paint(c, "after_edge_drag");
  float lo = 0, hi = 0;
  c->getAxisRange(1, &lo, &hi);
  EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi) && hi > lo) << lo << " " << hi;
  for (int32_t i = 0; i < c->bezier.points.count; ++i) EXPECT_TRUE(std::isfinite(c->bezier.points.items[i].y));
}

}  // namespace
