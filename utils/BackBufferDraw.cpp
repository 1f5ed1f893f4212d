// The drawing primitives of CIWnd::BackBuffer: pixel steps, rectangles, dashed outlines,
// antialiased points, lines and ellipses, and text through the memory DC.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include "CIWnd.h"
#include "TextConversion.h"

namespace SOLUtils {

namespace {

using BB = CIWnd::BackBuffer;

// This is 2 to the power 11, so the shifts by 11 in this code divide by kOne; the two have to
// change together.
constexpr int kOne = 2048;  // full coverage of a point's weights
constexpr double kPi = 3.14159265358979323846;

int channel(uint32_t c, int shift) { return int((c >> shift) & 0xFFu); }

// A float that may be huge or not a number, as a pixel index kept well inside int.
int toIndex(double v) { return int(std::max(-1e9, std::min(1e9, v))); }

// Blends colour into the pixel with a weight of 0 to kOne.
void blend(uint32_t* px, uint32_t colour, int weight) {
  if (weight <= 0) return;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    int p = channel(*px, shift), c = channel(colour, shift);
    // Adding half of kOne rounds the step, which may be negative: from 200 towards 100 at weight
    // 1024 the step is -50, giving 150. Weights up to kOne keep the result between p and c, so it
    // needs no clamping.
    p += ((c - p) * weight + kOne / 2) >> 11;
    out |= uint32_t(p) << shift;
  }
  *px = (*px & 0xFF000000u) | out;
}

// The weight of full coverage for a colour: kOne, or scaled by the colour's alpha byte.
int fullWeight(const BB& bb, uint32_t colour) {
  if (!(bb.flags & BB::kColourAlpha)) return kOne;
  // The 127 rounds to nearest: alpha 255 gives exactly 2048 and alpha 128 gives 1028.
  return int((uint32_t(kOne) * (colour >> 24) + 127) / 255);
}

void blendAt(BB& bb, int x, int y, uint32_t colour, int weight) {
  // Takes buffer rows, with mirroring already done. Pixels outside are dropped, so callers may let
  // a shape spill over the border.
  if (x < 0 || y < 0 || x >= bb.width || y >= bb.height) return;
  blend(bb.bits + size_t(y) * size_t(bb.width) + size_t(x), colour, weight);
}

// Caller positions and sizes in buffer pixels (rows top-down).
double scaleX(const BB& bb, double v) { return (bb.flags & BB::kUnitCoords) ? v * bb.width : v; }
double scaleY(const BB& bb, double v) { return (bb.flags & BB::kUnitCoords) ? v * bb.height : v; }
// Mirroring works on scaled values, so scaleY comes first: with a height of 100, pixel row 0
// becomes 99.
double rowOf(const BB& bb, double y) { return (bb.flags & BB::kMirrorY) ? bb.height - 1 - y : y; }

bool usable(const BB& bb) { return bb.bits && bb.width > 0 && bb.height > 0; }

// plotAA in buffer pixels.
void plotPixels(BB& bb, double x, double y, uint32_t colour) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  double fx0 = std::floor(x), fy0 = std::floor(y);
  // Tested as doubles, before the casts, so a far-off position never reaches int. A floor of -1 is
  // still let through because the right or lower half of the 2 x 2 block then lies in column or
  // row 0.
  if (fx0 < -2 || fy0 < -2 || fx0 > bb.width || fy0 > bb.height) return;
  int x0 = int(fx0), y0 = int(fy0);
  int ix = int(std::lround((x - fx0) * kOne)), iy = int(std::lround((y - fy0) * kOne));
  // Bilinear weights: for fractions 0.25 and 0.5, ix = 512 and iy = 1024 give 768, 256, 768 and
  // 256 in the order w00, w10, w01, w11.
  int w00 = ((kOne - ix) * (kOne - iy)) >> 11;
  int w10 = (ix * (kOne - iy)) >> 11;
  int w01 = ((kOne - ix) * iy) >> 11;
  // The remainder instead of a fourth product: the other three are cut down by the shift, and this
  // keeps the sum at exactly kOne.
  int w11 = kOne - w00 - w10 - w01;
  int full = fullWeight(bb, colour);
  auto scaled = [&](int w) { return full == kOne ? w : (w * full + kOne / 2) >> 11; };
  blendAt(bb, x0, y0, colour, scaled(w00));
  blendAt(bb, x0 + 1, y0, colour, scaled(w10));
  blendAt(bb, x0, y0 + 1, colour, scaled(w01));
  blendAt(bb, x0 + 1, y0 + 1, colour, scaled(w11));
}

// Liang-Barsky: shortens the segment to the box [0, w - 1] x [0, h - 1]; false when it misses.
bool clipSegment(double* x0, double* y0, double* x1, double* y1, double w, double h) {
  double t0 = 0, t1 = 1, dx = *x1 - *x0, dy = *y1 - *y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {*x0, w - 1 - *x0, *y0, h - 1 - *y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      // The segment is parallel to this border, so no crossing exists; it is either outside
      // altogether or not limited by this border.
      if (q[i] < 0) return false;
      continue;
    }
    // Negative p means entering across this border and raises t0; positive p means leaving and
    // lowers t1. A level line from x = -50 to 50 gets t0 = -50 / -100 = 0.5 at the left border and
    // so starts at x = 0.
    double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  // The start is copied because both new end points are measured from it, while *x0 and *y0 are
  // overwritten first.
  double sx = *x0, sy = *y0;
  *x0 = sx + t0 * dx;
  *y0 = sy + t0 * dy;
  *x1 = sx + t1 * dx;
  *y1 = sy + t1 * dy;
  return true;
}

}  // namespace

void BB::addPixel(int x, int y, uint32_t steps) {
  if (!usable(*this)) return;
  int row = (flags & kMirrorY) ? height - 1 - y : y;
  if (x < 0 || row < 0 || x >= width || row >= height) return;
  uint32_t* px = bits + size_t(row) * size_t(width) + size_t(x);
  uint32_t out = *px & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    // Each byte of steps is a signed change for one channel: 0x01 adds one and 0xFF subtracts one.
    // The sum is held to 0 to 255, so 250 + 10 stays at 255 and does not spill into the next
    // channel.
    int v = channel(*px, shift) + int(static_cast<int8_t>(channel(steps, shift)));
    out |= uint32_t(std::max(0, std::min(255, v))) << shift;
  }
  *px = out;
}

void BB::fillRect(float x, float y, float w, float h, uint32_t colour) {
  if (!usable(*this)) return;
  double ax = scaleX(*this, x), bx = ax + scaleX(*this, w);
  double ay = scaleY(*this, y), by = ay + scaleY(*this, h);
  if (!std::isfinite(ax) || !std::isfinite(bx) || !std::isfinite(ay) || !std::isfinite(by)) return;
  // Edges are rounded and the right and bottom ones excluded, so rectangles that share an edge
  // neither overlap nor leave a gap: 0 to 10.4 fills columns 0 to 9, and 10.4 to 20 fills 10 to
  // 19. Taking the minimum and maximum lets widths and heights be negative.
  int left = toIndex(std::floor(std::min(ax, bx) + 0.5)), right = toIndex(std::floor(std::max(ax, bx) + 0.5));
  int top = toIndex(std::floor(std::min(ay, by) + 0.5)), bottom = toIndex(std::floor(std::max(ay, by) + 0.5));
  if (flags & kMirrorY) {
    // Mirroring swaps the roles of the two edges: with a height of 100, rows 10 up to 20 become 80
    // up to 90. It has to come before the clipping, which works on buffer rows.
    int t = height - bottom;
    bottom = height - top;
    top = t;
  }
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, int(width));
  bottom = std::min(bottom, int(height));
  int weight = fullWeight(*this, colour);
  for (int r = top; r < bottom; ++r)
    for (int c = left; c < right; ++c) {
      uint32_t* px = bits + size_t(r) * size_t(width) + size_t(c);
      // At full weight a blend would give the same colour, so the pixel is set directly; either
      // way its top byte is kept.
      if (weight == kOne)
        *px = (*px & 0xFF000000u) | (colour & 0xFFFFFFu);
      else
        blend(px, colour, weight);
    }
}

void BB::drawDashedRect(const RECT& corners) {
  if (!usable(*this)) return;
  int l = int(std::min(corners.left, corners.right)), r = int(std::max(corners.left, corners.right));
  int t = int(std::min(corners.top, corners.bottom)), b = int(std::max(corners.top, corners.bottom));
  // The argument along counts from the rectangle's own left or top edge and not from the clipped
  // start, so clipping does not shift the pattern: 0 to 3 are white, 4 to 7 black, 8 to 11 white
  // again.
  auto put = [&](int x, int y, int along) {
    int row = (flags & kMirrorY) ? height - 1 - y : y;
    if (x < 0 || row < 0 || x >= width || row >= height) return;
    uint32_t* px = bits + size_t(row) * size_t(width) + size_t(x);
    *px = (*px & 0xFF000000u) | ((along / 4) % 2 ? 0x000000u : 0xFFFFFFu);
  };
  // Only the part of each edge that can lie inside the buffer is walked.
  int x0 = std::max(l, -1), x1 = std::min(r, int(width)), y0 = std::max(t, -1), y1 = std::min(b, int(height));
  for (int y = y0; y <= y1; ++y) {
    put(l, y, y - t);
    put(r, y, y - t);
  }
  // The horizontal edges go last, so their dashes run through the corners.
  for (int x = x0; x <= x1; ++x) {
    put(x, t, x - l);
    put(x, b, x - l);
  }
}

void BB::plotAA(float x, float y, uint32_t colour) {
  if (!usable(*this)) return;
  plotPixels(*this, scaleX(*this, x), rowOf(*this, scaleY(*this, y)), colour);
}

void BB::drawLine(float x0, float y0, float x1, float y1, uint32_t colour, uint32_t dashMask) {
  if (!usable(*this)) return;
  double ax = scaleX(*this, x0), ay = rowOf(*this, scaleY(*this, y0));
  double bx = scaleX(*this, x1), by = rowOf(*this, scaleY(*this, y1));
  if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
  // Clipping before the steps are counted ties the work to the buffer size, however long the line
  // is.
  if (!clipSegment(&ax, &ay, &bx, &by, width, height)) return;
  double extent = std::max(std::fabs(bx - ax), std::fabs(by - ay));
  // Two samples per pixel along the longer axis, so 10 pixels take 20. A line of no length still
  // gets one sample. The end point itself is left out, so chained lineTo calls do not plot their
  // joint twice.
  int steps = std::max(1, int(2 * extent));
  for (int i = 0; i < steps; ++i) {
    double t = double(i) / steps;
    // The mask is tested against the sample number, counted from the clipped start: mask 8
    // switches every 8 samples, about 4 pixels, and mask 0 gives a solid line. The XOR leaves the
    // alpha byte as it is.
    uint32_t c = (uint32_t(i) & dashMask) ? colour ^ 0xFFFFFFu : colour;
    plotPixels(*this, ax + (bx - ax) * t, ay + (by - ay) * t, c);
  }
}

void BB::lineTo(float x, float y, uint32_t colour) {
  drawLine(penX, penY, x, y, colour, 0);
  // The pen is kept in caller coordinates and moves even when nothing was drawn, so the next
  // segment starts in the right place.
  penX = x;
  penY = y;
}

void BB::drawMark(float cx, float cy, float ax, float ay, uint32_t colour, bool filled) {
  if (!usable(*this)) return;
  double x = scaleX(*this, cx), y = rowOf(*this, scaleY(*this, cy));
  double a = std::fabs(scaleX(*this, ax)), b = std::fabs(scaleY(*this, ay));
  // Zero axes are refused because the filled branch divides by their squares.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(a) || !std::isfinite(b) || a <= 0 || b <= 0) return;
  if (!filled) {
    // Ramanujan's second approximation of the perimeter.
    double h = (a - b) * (a - b) / ((a + b) * (a + b));
    double perimeter = kPi * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
    if (perimeter > 1e6) return;
    // More than one sample per pixel of outline: a circle of radius 5 has a perimeter of about
    // 31.4 and gets 47 samples. The 16 keeps tiny marks closed.
    int samples = int(16 + perimeter);
    for (int i = 0; i < samples; ++i) {
      double angle = 2 * kPi * i / samples;
      plotPixels(*this, x + a * std::cos(angle), y + b * std::sin(angle), colour);
    }
    return;
  }
  int full = fullWeight(*this, colour);
  // One pixel of margin takes in the soft edge; the range is then cut to the buffer, so a huge
  // mark costs no more than the buffer's pixels.
  int c0 = std::max(0, toIndex(std::floor(x - a - 1))), c1 = std::min(int(width) - 1, toIndex(std::ceil(x + a + 1)));
  int r0 = std::max(0, toIndex(std::floor(y - b - 1))), r1 = std::min(int(height) - 1, toIndex(std::ceil(y + b + 1)));
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) {
      double dx = c - x, dy = r - y;
      // Signed distance to the ellipse from its implicit function over its gradient.
      double f = (dx * dx) / (a * a) + (dy * dy) / (b * b) - 1;
      double gx = 2 * dx / (a * a), gy = 2 * dy / (b * b);
      double g = std::sqrt(gx * gx + gy * gy);
      // A pixel centre on the outline gets 0.5, and coverage fades from full to none over about
      // one pixel across it. At the exact centre the gradient is 0, which would divide by zero, so
      // that pixel counts as covered.
      double coverage = g > 0 ? std::max(0.0, std::min(1.0, 0.5 - f / g)) : 1.0;
      int steps = int(std::lround(coverage * 1024));
      // Doubling turns the 1024 coverage levels into the kOne scale before the alpha weight is
      // applied; full coverage with an opaque colour gives exactly 2048.
      blendAt(*this, c, r, colour, (steps * 2 * full + kOne / 2) >> 11);
    }
}

SIZE BB::textExtent(const char* format, ...) {
  SIZE size{0, 0};
  if (!memDC || !format) return size;
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 bytes, so the size is then that of the cut text.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char16_t wide[512];
  if (utf8ToUtf16(text, wide, 512) < 0) return size;
  wide[511] = 0;
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT only measures, with the font now selected into memDC, and draws nothing.
  DrawTextW(memDC, wide, -1, &r, DT_CALCRECT | DT_SINGLELINE);
  size.cx = r.right - r.left;
  size.cy = r.bottom - r.top;
  return size;
}

void BB::drawText(int x, int y, const char* text, uint32_t colour) {
  if (!memDC || !text) return;
  // A first call without a buffer asks for the length, so text of any length is drawn whole,
  // unlike the fixed buffers in textExtent.
  int n = utf8ToUtf16(text, nullptr, 0);
  if (n < 0) return;
  std::u16string wide(size_t(n) + 1, u'\0');
  utf8ToUtf16(text, &wide[0], n + 1);
  wide.resize(size_t(n));
  // RGB keeps red in the lowest byte, whereas these colours have blue there, so the channels are
  // taken apart and put together again.
  SetTextColor(memDC, RGB(channel(colour, 16), channel(colour, 8), channel(colour, 0)));
  // Only the text's anchor row is mirrored. x and y are plain pixels here, as unit coordinates are
  // not applied.
  int row = (flags & kMirrorY) ? height - 1 - y : y;
  TextOutW(memDC, x, row, wide.c_str(), n);
}

}  // namespace SOLUtils
