// The back buffer's drawing primitives on small buffers, expected pixels worked out here from
// the rules: saturating steps, rectangles, dashes, bilinear points, lines, ellipses, the unit
// and alpha flags, and the plug-in build's 0x00RRGGBB pixel words.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "CIWnd.h"

using SOLUtils::CIWnd;
using BB = CIWnd::BackBuffer;

namespace {

// A back buffer over plain memory, without a device context.
struct Canvas {
  std::vector<uint32_t> px;
  BB bb;
  Canvas(int w, int h, uint32_t fill = 0) : px(size_t(w) * size_t(h), fill) {
    bb.bits = px.data();
    bb.width = w;
    bb.height = h;
    bb.flags = 0;
  }
  ~Canvas() { bb.bits = nullptr; }
  uint32_t at(int x, int row) const { return px[size_t(row) * size_t(bb.width) + size_t(x)]; }
  int channelSum(int shift) const {
    int s = 0;
    for (uint32_t p : px) s += int((p >> shift) & 0xFF);
    return s;
  }
  // Pixels that differ from the fill.
  int changed(uint32_t fill) const {
    int n = 0;
    for (uint32_t p : px) n += p != fill;
    return n;
  }
};

uint32_t grey(int step) { return uint32_t(uint8_t(int8_t(step))) * 0x010101u; }

TEST(BackBufferDraw, AddPixelSaturatesEachChannel) {
  struct {
    uint32_t pixel, steps, want;
  } rows[] = {
      {0x505050, grey(-127), 0x000000},  // the disabled background under a strong grid line
      {0xFFFF00, grey(-20), 0xEBEB00},   // the highlight band: its zero blue stays 0
      {0x808080, grey(-20), 0x6C6C6C},   // nothing wraps: a plain step
      {0xF0F0F0, grey(30), 0xFFFFFF},
      {0x102030, 0x7F80FF, 0x8F0000 | 0x0000 | 0x2F},  // +127 red, -128 green, -1 blue
  };
  for (auto& r : rows) {
    Canvas c(3, 2, r.pixel);
    c.bb.addPixel(1, 0, r.steps);
    EXPECT_EQ(c.at(1, 0), r.want) << std::hex << r.pixel << " " << r.steps;
    EXPECT_EQ(c.at(0, 0), r.pixel);
    c.bb.addPixel(-1, 0, r.steps);  // outside: nothing
    c.bb.addPixel(3, 1, r.steps);
    EXPECT_EQ(c.changed(r.pixel), 1);
  }
  Canvas up(3, 2, 0x404040);
  up.bb.flags = BB::kMirrorY;
  up.bb.addPixel(2, 0, grey(16));  // y 0 is the bottom row
  EXPECT_EQ(up.at(2, 1), 0x505050u);
}

TEST(BackBufferDraw, FillRectTakesNegativeSizesAndClipsAtEveryEdge) {
  struct {
    float x, y, w, h;
    int left, top, right, bottom;  // the filled pixels, right and bottom exclusive
  } rows[] = {
      {1, 1, 3, 2, 1, 1, 4, 3},
      {4, 3, -3, -2, 1, 1, 4, 3},   // the same pixels from the other corner
      {-2, -3, 4, 5, 0, 0, 2, 2},   // over the left and top edges
      {5, 3, 10, 10, 5, 3, 6, 5},   // over the right and bottom edges
      {-1, -1, 9, 9, 0, 0, 6, 5},   // over all four
      {2, 2, 0, 3, 0, 0, 0, 0},     // no width
      {10, 1, 2, 2, 0, 0, 0, 0},    // wholly outside
  };
  for (auto& r : rows) {
    Canvas c(6, 5, 0x111111);
    c.bb.fillRect(r.x, r.y, r.w, r.h, 0xFF0000);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        EXPECT_EQ(c.at(x, y), in ? 0xFF0000u : 0x111111u) << r.x << "," << r.y << " at " << x << "," << y;
      }
  }
  Canvas c(6, 5);
  c.bb.fillRect(NAN, 1, 2, 2, 0xFF0000);
  c.bb.fillRect(1, 1, INFINITY, 2, 0xFF0000);
  EXPECT_EQ(c.changed(0), 0);
}

TEST(BackBufferDraw, UnitCoordinatesAndTheBottomUpFlip) {
  Canvas c(10, 4);
  c.bb.flags = BB::kUnitCoords | BB::kMirrorY;
  c.bb.fillRect(0.2f, 0.0f, 0.3f, 0.5f, 0x00FF00);  // columns 2 to 4, the two bottom rows
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(c.at(x, y), (x >= 2 && x < 5 && y >= 2) ? 0x00FF00u : 0u) << x << "," << y;
  Canvas p(10, 4);
  p.bb.flags = BB::kUnitCoords;
  p.bb.plotAA(0.5f, 0.25f, 0x0000FF);  // the centre of pixel (5, 1)
  EXPECT_EQ(p.at(5, 1), 0x0000FFu);
  EXPECT_EQ(p.changed(0), 1);
}

TEST(BackBufferDraw, DashesAreFourPixelsWhiteThenBlack) {
  Canvas c(12, 7, 0x808080);
  c.bb.drawDashedRect(RECT{10, 5, 1, 1});  // corners in either order
  auto dash = [](int along) { return (along / 4) % 2 ? 0x000000u : 0xFFFFFFu; };
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 12; ++x) {
      uint32_t want = 0x808080;
      if ((x == 1 || x == 10) && y >= 1 && y <= 5) want = dash(y - 1);
      if ((y == 1 || y == 5) && x >= 1 && x <= 10) want = dash(x - 1);
      EXPECT_EQ(c.at(x, y), want) << x << "," << y;
    }
  Canvas big(4, 4, 0x808080);
  big.bb.drawDashedRect(RECT{-100000, -100000, 100000, 100000});  // every edge outside
  EXPECT_EQ(big.changed(0x808080), 0);
}

TEST(BackBufferDraw, PlotAASplitsAPointBilinearly) {
  Canvas centre(4, 4);
  centre.bb.plotAA(1, 2, 0xFFFFFF);
  EXPECT_EQ(centre.at(1, 2), 0xFFFFFFu);
  EXPECT_EQ(centre.changed(0), 1);

  Canvas half(4, 4);
  half.bb.plotAA(1.5f, 1.5f, 0xC8C8C8);  // a quarter of 200 each
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) EXPECT_EQ(half.at(x, y), 0x323232u);
  EXPECT_EQ(half.changed(0), 4);

  // Anywhere, each pixel gets its bilinear share (within rounding) and the shares add up to
  // the whole colour.
  for (int i = 0; i < 50; ++i) {
    float x = 1 + float(i % 7) / 7.0f + 0.013f * float(i), y = 1 + float(i % 5) / 5.0f;
    Canvas c(5, 5);
    c.bb.plotAA(x, y, 0xFF0000);
    double fx = x - std::floor(x), fy = y - std::floor(y);
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    double share[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    int at[4][2] = {{x0, y0}, {x0 + 1, y0}, {x0, y0 + 1}, {x0 + 1, y0 + 1}};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(double(c.at(at[k][0], at[k][1]) >> 16), 255 * share[k], 1.0) << x << "," << y;
    EXPECT_NEAR(c.channelSum(16), 255, 2) << x << "," << y;
    EXPECT_EQ(c.channelSum(0) + c.channelSum(8), 0);
  }

  // Points over the edge keep only the pixels inside.
  Canvas edge(3, 3);
  edge.bb.plotAA(-0.5f, 2.5f, 0xFFFFFF);
  EXPECT_EQ(edge.changed(0), 1);
  EXPECT_EQ(edge.at(0, 2), 0x404040u);
  edge.bb.plotAA(1e30f, NAN, 0xFFFFFF);
  EXPECT_EQ(edge.changed(0), 1);
}

TEST(BackBufferDraw, LinesAreSolidDashedAndClipped) {
  const uint32_t red = 0xFF0000, inverted = 0x00FFFF;
  // A row from x 1 to 6: points every half pixel from the start, the end left to the next.
  Canvas solid(8, 4);
  solid.bb.drawLine(1, 2, 6, 2, red, 0);
  for (int x = 0; x < 8; ++x) {
    uint32_t want = (x >= 1 && x <= 5) ? red : 0;
    if (x == 6) want = 0x800000;  // half of the point at 5.5
    EXPECT_EQ(solid.at(x, 2), want) << x;
  }
  EXPECT_EQ(solid.changed(0), 6);

  // Mask 2 inverts the points 2, 3, 6 and 7: the pixels 2 and 4.
  Canvas dashed(8, 4);
  dashed.bb.drawLine(1, 2, 6, 2, red, 2);
  uint32_t want[6] = {red, inverted, red, inverted, red, 0x800000};
  for (int x = 1; x <= 6; ++x) EXPECT_EQ(dashed.at(x, 2), want[x - 1]) << x;

  // Both ends outside: the same pixels as the part inside drawn alone.
  struct {
    float x0, y0, x1, y1, cx0, cy0, cx1, cy1;
  } rows[] = {{-10, 2, 20, 2, 0, 2, 7, 2}, {-5, -5, 12, 12, 0, 0, 7, 7}, {3, 40, 3, -40, 3, 7, 3, 0}};
  for (auto& r : rows) {
    Canvas clipped(8, 8), direct(8, 8);
    clipped.bb.drawLine(r.x0, r.y0, r.x1, r.y1, red, 1);
    direct.bb.drawLine(r.cx0, r.cy0, r.cx1, r.cy1, red, 1);
    EXPECT_EQ(clipped.px, direct.px) << r.x0 << "," << r.y0;
    EXPECT_GT(clipped.changed(0), 6);
  }
  Canvas missed(8, 8);
  missed.bb.drawLine(-5, -1, 20, -3, red, 0);
  missed.bb.drawLine(-1e30f, 3, 1e30f, NAN, red, 0);
  EXPECT_EQ(missed.changed(0), 0);

  // A zero-length line is one point; lineTo moves the pen.
  Canvas dot(4, 4);
  dot.bb.drawLine(2, 2, 2, 2, red, 0);
  EXPECT_EQ(dot.changed(0), 1);
  Canvas poly(8, 8);
  poly.bb.penX = 1;
  poly.bb.penY = 1;
  poly.bb.lineTo(5, 1, red);
  poly.bb.lineTo(5, 5, red);
  EXPECT_EQ(poly.bb.penX, 5.0f);
  EXPECT_EQ(poly.bb.penY, 5.0f);
  for (int x = 1; x <= 5; ++x) EXPECT_EQ(poly.at(x, 1), red) << x;
  for (int y = 1; y <= 4; ++y) EXPECT_EQ(poly.at(5, y), red) << y;
}

TEST(BackBufferDraw, FilledMarksCoverTheEllipseArea) {
  struct {
    float cx, cy, a, b;
  } rows[] = {{20.3f, 19.6f, 10, 6}, {20, 20, 4.5f, 4.5f}, {15.5f, 21.2f, 12, 3}};
  for (auto& r : rows) {
    Canvas c(40, 40);
    c.bb.drawMark(r.cx, r.cy, r.a, r.b, 0xFFFFFF, true);
    double area = c.channelSum(8) / 255.0;
    EXPECT_NEAR(area, M_PI * r.a * r.b, 0.03 * M_PI * r.a * r.b + 1) << r.a << "x" << r.b;
    EXPECT_EQ(c.at(int(r.cx + 0.5f), int(r.cy + 0.5f)), 0xFFFFFFu);
    EXPECT_EQ(c.at(0, 0), 0u);
  }
  Canvas clipped(10, 10);
  clipped.bb.drawMark(0, 0, 30, 30, 0xFFFFFF, true);  // far past every edge
  EXPECT_EQ(clipped.changed(0xFFFFFF), 0);
  Canvas none(10, 10);
  none.bb.drawMark(5, 5, 0, 3, 0xFFFFFF, true);
  none.bb.drawMark(5, 5, 3, 0, 0xFFFFFF, false);
  EXPECT_EQ(none.changed(0), 0);
}

TEST(BackBufferDraw, OutlinesTakeSixteenPlusThePerimeterSamples) {
  struct {
    float a, b;
  } rows[] = {{10, 10}, {12, 4}, {3, 7}};
  for (auto& r : rows) {
    double h = double(r.a - r.b) * (r.a - r.b) / (double(r.a + r.b) * (r.a + r.b));
    double perimeter = M_PI * (r.a + r.b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
    int samples = int(16 + perimeter);
    auto traced = [&](int n) {
      Canvas c(40, 40);
      for (int i = 0; i < n; ++i) {
        double t = 2 * M_PI * i / n;
        c.bb.plotAA(float(20.25 + r.a * std::cos(t)), float(19.5 + r.b * std::sin(t)), 0x00FF00);
      }
      return c.px;
    };
    Canvas c(40, 40);
    c.bb.drawMark(20.25f, 19.5f, r.a, r.b, 0x00FF00, false);
    EXPECT_EQ(c.px, traced(samples)) << r.a << "x" << r.b;
    EXPECT_NE(c.px, traced(samples + 1));
    EXPECT_EQ(c.at(20, 20), 0u);  // hollow
  }
}

TEST(BackBufferDraw, ColourAlphaScalesTheCoverage) {
  Canvas off(4, 4);
  off.bb.plotAA(1, 1, 0x40FF0000);  // without the flag the top byte means nothing
  EXPECT_EQ(off.at(1, 1), 0xFF0000u);
  Canvas on(4, 4);
  on.bb.flags = BB::kColourAlpha;
  on.bb.plotAA(1, 1, 0x80FF0000);  // half coverage
  EXPECT_NEAR(double(on.at(1, 1) >> 16), 128, 1);
  on.bb.plotAA(2, 2, 0x00FF0000);  // none
  EXPECT_EQ(on.at(2, 2), 0u);
  on.bb.fillRect(0, 3, 4, 1, 0x40FFFFFF);
  EXPECT_NEAR(double(on.at(0, 3) & 0xFF), 64, 1);
  Canvas mark(20, 20);
  mark.bb.flags = BB::kColourAlpha;
  mark.bb.drawMark(10, 10, 5, 5, 0x80FFFFFF, true);
  EXPECT_NEAR(double(mark.at(10, 10) & 0xFF), 128, 1);
}

// A double-buffered window whose paint is one red rectangle.
class RedWnd : public CIWnd {
 public:
  void onPaint(PAINTSTRUCT*) override { backBuffer.fillRect(0, 0, 4, 4, 0xFF0000); }
};

TEST(BackBufferDraw, ThePlugInBuildHoldsRgbWords) {
  RedWnd w;
  ASSERT_TRUE(w.create(8, 6, u"red", nullptr, WS_POPUP | WS_VISIBLE, 0, nullptr));
  ASSERT_NE(w.backBuffer.bits, nullptr);
  UpdateWindow(w.hwnd);
  EXPECT_EQ(w.backBuffer.bits[0], 0x00FF0000u);
  HDC dc = GetDC(w.hwnd);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 0));
  ReleaseDC(w.hwnd, dc);

  // Text goes through the memory DC in the same colours.
  SIZE ext = w.backBuffer.textExtent("%.1fK  ", 12.5);
  EXPECT_EQ(ext.cx, 7 * 8);
  EXPECT_EQ(ext.cy, 16);
  w.backBuffer.flags |= BB::kMirrorY;
  w.backBuffer.drawText(0, 5, "A", 0x0000FF);  // y 5 of 6 is the top row
  EXPECT_EQ(w.backBuffer.bits[1 * 8 + 1], 0x000000FFu);
  EXPECT_EQ(GetPixel(w.backBuffer.memDC, 1, 1), RGB(0, 0, 255));
}

}  // namespace
