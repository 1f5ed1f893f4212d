// CDiagramControl: painting into the back buffer: the background, the highlighted x range, the
// grid with its labels, the axis lines, the rubber band, the curve and the point marks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include "CDiagramControl.h"

namespace SOLUtils {

namespace {

using Vec2 = Bezier::Vec2;

constexpr uint32_t kEnabledBackground = 0xFFFFFF;
constexpr uint32_t kDisabledBackground = 0x505050;
constexpr uint32_t kHighlightColour = 0xFFFF00;
constexpr uint32_t kLabelColour = 0xB4B4B4;
constexpr uint32_t kAxisColour = 0x000000;
constexpr uint32_t kCurveColour = 0xFF0000;
constexpr uint32_t kHandleLineColour = 0x808080;
constexpr uint32_t kMarkedColour = 0xFF00FF;  // selected or hot
constexpr uint32_t kKnotColour = 0x0000FF;
constexpr uint32_t kHandleColour = 0x008000;
constexpr uint32_t kHotHandleColour = 0xFF8000;
constexpr double kSignChangeWeight = 10000.0;

// The integer quotient, rounded towards zero, of values that may be far beyond an int.
double block(double index, double size) { return std::trunc(index / size); }

// The weight of a tick between indexes G and E: how many minor steps its line stands for.
double tickWeight(double e, double g) {
  const bool same10 = block(e, 10) == block(g, 10), same5 = block(e, 5) == block(g, 5);
  double c = same10 && same5 ? 1 : same10 ? 5 : same5 ? 2 : 10;
  if (block(e, 50) != block(g, 50)) c *= 5;
  if (block(e, 100) != block(g, 100)) c *= 2;
  if (block(e, 500) != block(g, 500)) c *= 5;
  return c;
}

// The leading digit (1 to 9) of 10 to the power of a logarithmic axis value.
int leadingDigit(double t) {
  const double d = std::floor(std::pow(10.0, t - std::floor(t)) + 1e-9);
  return int(std::max(1.0, std::min(9.0, d)));
}

void formatLabel(char* out, size_t size, double v) {
  if (v >= 500000.0)
    std::snprintf(out, size, "%.1fM  ", v * 1e-6);
  else if (v >= 500.0)
    std::snprintf(out, size, "%.1fK  ", v * 0.001);
  else
    std::snprintf(out, size, "%g  ", v);
}

// A system colour (0x00BBGGRR) as a 0x00RRGGBB word.
uint32_t fromColorRef(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

}  // namespace

void CDiagramControl::onPaint(PAINTSTRUCT*) {
  BackBuffer& bb = backBuffer;
  if (!bb.bits || bb.width <= 0 || bb.height <= 0) return;
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  bb.fillRect(0.0f, 0.0f, float(bb.width), float(bb.height), enabled ? kEnabledBackground : kDisabledBackground);
  clampUnitView();

  if (enabled && highlight[0] != kNoHighlight && highlight[1] != kNoHighlight) {
    // The columns whose x value lies within the range.
    const double a = double(toUnit(0, highlight[0])) * bb.width, b = double(toUnit(0, highlight[1])) * bb.width;
    if (!std::isnan(a) && !std::isnan(b)) {
      const double first = std::max(0.0, std::ceil(std::min(a, b)));
      const double last = std::min(double(bb.width - 1), std::floor(std::max(a, b)));
      if (first <= last) bb.fillRect(float(first), 0.0f, float(last - first + 1), float(bb.height), kHighlightColour);
    }
  }

  paintGrid(0);
  paintGrid(1);

  if (state & kBand) bb.drawDashedRect(RECT{anchor.x, anchor.y, lastMouse.x, lastMouse.y});
  if (!isSplineMode() && !bezier.isValid()) return;
  paintCurve();
  paintMarks();
}

void CDiagramControl::clampUnitView() {
  if (!(mode & kUnitY)) return;
  const float o = origin[1], e = extent[1];
  if (!std::isfinite(o) || !std::isfinite(e) || e == 0.0f) return;
  const bool log = isLogAxis(1);
  const double top = log ? kUnitYLogHigh : kUnitYHigh, bottom = kUnitYLow;
  double lo = std::min(o, o + e), hi = std::max(o, o + e);
  const double tolerance = 1e-6;
  if (!(hi > top + tolerance || (!log && lo < bottom - tolerance))) return;
  // A view that fits is moved inside; a wider one becomes the whole range.
  if (!log && hi - lo > top - bottom) {
    lo = bottom;
    hi = top;
  } else {
    if (!log && lo < bottom) {
      hi += bottom - lo;
      lo = bottom;
    }
    if (hi > top) {
      lo -= hi - top;
      hi = top;
    }
  }
  origin[1] = float(e > 0.0f ? lo : hi);
  extent[1] = float(e > 0.0f ? hi - lo : lo - hi);
  notifier->notify(kNotifyViewChanged, 2);
  syncCurve(false);
  redraw();
}

void CDiagramControl::paintGrid(int axis) {
  BackBuffer& bb = backBuffer;
  const int n = axis == 0 ? bb.width : bb.height;
  const int across = axis == 0 ? bb.height : bb.width;
  const double o = origin[axis], e = extent[axis];
  if (n <= 0 || !std::isfinite(o) || !std::isfinite(e) || e == 0.0) return;
  const bool log = isLogAxis(axis);
  // One step is a hundredth of the extent's decade, or a decade on a logarithmic axis.
  const double s = log ? 1.0 : std::pow(10.0, std::floor(std::log10(std::fabs(e)) + 1e-4) - 2.0);
  if (!(s > 0.0) || !std::isfinite(s)) return;
  const double h = std::fabs(s * n / e);  // pixels per step
  const int textHeight = int(bb.textExtent("0").cy);
  int zeroAt = -1;

  for (int k = 0; k < n; ++k) {
    const double t = o + k * e / n;
    const double w = k == 0 ? t : o + (k - 1) * e / n;
    const double ti = std::trunc(t / s), wi = std::trunc(w / s);
    const bool sign = (t >= 0.0) != (w >= 0.0);
    if (sign || (k == 0 && t == 0.0)) zeroAt = k;
    const int digit = log ? leadingDigit(t) : 0;
    const bool digitTick = log && ti == wi && !sign && digit != leadingDigit(w);
    if (ti == wi && !sign && !digitTick) continue;

    double c, value, span;
    if (digitTick) {
      // Within a decade: a line per leading digit, labelled where the next digit is far enough.
      const int d = std::max(digit, leadingDigit(w));
      c = 1.0;
      span = h * std::log10((d + 1.0) / d);
      value = d * std::pow(10.0, std::floor(std::max(t, w)));
    } else {
      c = sign ? kSignChangeWeight : tickWeight(ti, wi);
      const double m = t >= 0.0 ? ti : wi;
      value = (m - std::fmod(m, c)) * s;
      if (log) value = std::pow(10.0, value);
      span = h * c;
    }

    char label[128];
    formatLabel(label, sizeof label, value);
    const SIZE size = bb.textExtent("%s", label);
    if (axis == 0 && span > size.cx) bb.drawText(k, textHeight, label, kLabelColour);
    if (axis == 1 && span > 1.5 * size.cy) bb.drawText(0, k + textHeight, label, kLabelColour);

    if (sign) continue;
    // Dense minor lines fade: each pixel is darkened by half the pixels the line stands for.
    const int dark = int(std::min(127.0, 0.5 * h * c));
    if (dark <= 0) continue;
    const uint32_t step = uint32_t(256 - dark) & 0xFFu;
    const uint32_t steps = step | (step << 8) | (step << 16);
    for (int j = 0; j < across; ++j) bb.addPixel(axis == 0 ? k : j, axis == 0 ? j : k, steps);
  }

  if (zeroAt >= 0 && !log) {
    if (axis == 0)
      bb.fillRect(float(zeroAt), 0.0f, 1.0f, float(bb.height), kAxisColour);
    else
      bb.fillRect(0.0f, float(zeroAt), float(bb.width), 1.0f, kAxisColour);
  }
}

void CDiagramControl::paintCurve() {
  BackBuffer& bb = backBuffer;
  const float w = float(bb.width), h = float(bb.height);
  auto moveTo = [&](Vec2 u) {
    bb.penX = u.x * w;
    bb.penY = u.y * h;
  };
  auto lineTo = [&](Vec2 u) { bb.lineTo(u.x * w, u.y * h, kCurveColour); };

  if (!isSplineMode()) {
    const int knots = bezier.knotCount();
    moveTo(bezier.pointAtParameter(-1000.0f));
    for (int j = 0; j < knots * 50; ++j) lineTo(bezier.pointAtParameter(float(j) * 0.02f));
    lineTo(bezier.pointAtParameter(float(knots) + 1000.0f));
    return;
  }
  const SolSpline& sx = splines[0];
  const SolSpline& sy = splines[1];
  const int32_t keys = std::min(sx.count, sy.count);
  if (keys <= 0) return;
  if (mode & kFree) {
    // Parametric: x and y over the key parameter.
    const int steps = (keys - 1) * 10;
    moveTo(Vec2{sx.evaluate(0.0f), sy.evaluate(0.0f)});
    for (int j = 1; j <= steps; ++j) {
      const float u = float(j) * 0.1f;
      lineTo(Vec2{sx.evaluate(u), sy.evaluate(u)});
    }
    return;
  }
  // A function of x: y at the parameter where the x spline reaches each column's x.
  const int columns = bb.width;
  for (int k = 1; k < columns; ++k) {
    const float x = float(k) / float(columns - 1);
    const Vec2 u{x, sy.evaluate(sx.inverse(x))};
    if (k == 1)
      moveTo(u);
    else
      lineTo(u);
  }
}

void CDiagramControl::paintMarks() {
  BackBuffer& bb = backBuffer;
  const float half = float(markSize) / 2.0f;
  auto square = [&](int32_t i, uint32_t colour) {
    const POINT p = pointToScreen(i);
    bb.fillRect(float(p.x) - half, float(p.y) - half, 2.0f * half, 2.0f * half, colour);
  };
  auto marked = [&](int32_t i) { return i == hotPoint || isSelected(i) != kUnselected; };

  if (isSplineMode()) {
    const uint32_t keyColour = fromColorRef(GetSysColor(COLOR_BTNSHADOW));
    const int32_t keys = std::min(splines[0].count, splines[1].count);
    for (int32_t i = 0; i < keys; ++i) square(i, marked(i) ? kMarkedColour : keyColour);
    return;
  }
  const int32_t n = bezier.points.count;
  const int32_t hotKnot = hotPoint >= 0 && hotPoint < n ? hotPoint / 3 * 3 + 1 : -1;
  if (hotKnot >= 0) {
    const POINT k = pointToScreen(hotKnot);
    for (int32_t i : {hotKnot - 1, hotKnot + 1}) {
      const POINT p = pointToScreen(i);
      bb.drawLine(float(k.x), float(k.y), float(p.x), float(p.y), kHandleLineColour, 0);
    }
  }
  for (int32_t k = 1; k < n; k += 3) square(k, marked(k) ? kMarkedColour : kKnotColour);
  if (hotKnot >= 0)
    for (int32_t i : {hotKnot - 1, hotKnot + 1}) square(i, i == hotPoint ? kHotHandleColour : kHandleColour);
}

}  // namespace SOLUtils
