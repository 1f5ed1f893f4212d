// CDiagramControl: the mouse, the wheel, the cursor and the Delete key: point drags, scale drags
// in the margins, the middle-button pan, zooming about the mouse, and double clicks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include "CDiagramControl.h"

namespace SOLUtils {

namespace {

using Vec2 = Bezier::Vec2;

constexpr int32_t kNoSpan = 0x1;  // mode bit: spline keys may pass their neighbours in x

bool ctrl(DWORD keys) { return (keys & MK_CONTROL) != 0; }

// A dy that keeps y + dy within [lo, hi], or moves a y outside no further out.
float limitStep(float y, float dy, float lo, float hi) {
  // With y = 1.0, hi = 1.1 and dy = 0.3 the step shrinks to 0.1. At y = 1.5 the room above is
  // negative and counts as zero, so y can come back down but go no further up.
  if (dy > 0.0f) return std::min(dy, std::max(0.0f, hi - y));
  if (dy < 0.0f) return std::max(dy, std::min(0.0f, lo - y));
  return dy;
}

}  // namespace

// In a client area narrower than twice the margin, every x counts as inside it.
bool CDiagramControl::inSideMargin(POINT pt) {
  const SIZE s = clientSize();
  return pt.x < kMargin || pt.x > s.cx - kMargin;
}

bool CDiagramControl::inEndMargin(POINT pt) {
  const SIZE s = clientSize();
  return pt.y < kMargin || pt.y > s.cy - kMargin;
}

// A mark takes the press before the margins do, and the side margins are tested before the top and
// bottom ones, so a corner starts a y scale. A press that starts no scale drag goes on to
// MultiPoint.
void CDiagramControl::onLButtonDown(POINT pt, DWORD keys) {
  dragMoved = false;
  if (hitTest(pt) < 0 && !(mode & (kPanning | kScaleX | kScaleY))) {
    const int32_t scale = inSideMargin(pt) ? kScaleY : inEndMargin(pt) ? kScaleX : 0;
    if (scale) {
      mode |= scale;
      lastMouse = pt;
      SetCapture(hwnd);
      return;
    }
  }
  MultiPoint::onLButtonDown(pt, keys);
}

void CDiagramControl::onMButtonDown(POINT pt, DWORD keys) {
  if (mode & (kScaleX | kScaleY | kPanning)) return;
  mode |= kPanning;
  // Ctrl is read at the press and kept as a mode bit, so releasing the key during the pan changes
  // nothing. endViewDrag sends the matching end message when it finds the bit.
  if (ctrl(keys)) {
    notifier->notify(kNotifyRescaleBegin, 0);
    mode |= kPanWithCurve;
  }
  lastMouse = pt;
  SetCapture(hwnd);
}

void CDiagramControl::onLButtonUp(POINT pt, DWORD keys) {
  dragMoved = false;
  if (mode & (kScaleX | kScaleY)) {
    // The bits go before ReleaseCapture, which sends WM_CAPTURECHANGED at once: preFilter then
    // calls endViewDrag, which finds nothing left to end. onMButtonUp keeps the same order, so the
    // end of a Ctrl pan is reported once.
    mode &= ~(kScaleX | kScaleY);
    ReleaseCapture();
    return;
  }
  MultiPoint::onLButtonUp(pt, keys);
}

void CDiagramControl::onMButtonUp(POINT, DWORD) {
  if (!(mode & kPanning)) return;
  endViewDrag();
  ReleaseCapture();
}

void CDiagramControl::endViewDrag() {
  const int32_t ended = mode & (kPanning | kPanWithCurve | kScaleX | kScaleY);
  mode &= ~ended;
  if (ended & kPanWithCurve) notifier->notify(kNotifyRescaleEnd, 0);
}

bool CDiagramControl::preFilter(UINT& msg, WPARAM& wParam, LPARAM& lParam) {
  // Another window took the mouse: a scale drag or pan ends as its button up would end it.
  if (msg == WM_CAPTURECHANGED && reinterpret_cast<HWND>(lParam) != hwnd) endViewDrag();
  return MultiPoint::preFilter(msg, wParam, lParam);
}

void CDiagramControl::onLButtonDblClk(POINT pt, DWORD) {
  const int32_t h = hitTest(pt);
  if (h >= 0) {
    setHot(h);
    editMark();
  } else {
    addPoint(pt, false);
  }
}

void CDiagramControl::onMouseMove(POINT pt, DWORD keys) {
  if (state & kDrag) {
    dragPoints(pt);
  } else if (mode & (kScaleX | kScaleY | kPanning)) {
    dragView(pt);
  } else {
    MultiPoint::onMouseMove(pt, keys);
  }
}

// A click with a slight shake must not move the point, hence the slop. Once it is exceeded
// dragMoved stays set until the next press or release, and small steps near the press count too.
void CDiagramControl::dragPoints(POINT pt) {
  if (!dragMoved) {
    if (std::labs(long(pt.x) - long(lastMouse.x)) <= kDragSlop && std::labs(long(pt.y) - long(lastMouse.y)) <= kDragSlop)
      return;
    dragMoved = true;
  }
  SetCursor(LoadCursorW(nullptr, IDC_SIZEALL));
  const SIZE s = clientSize();
  const Vec2 target{float(double(pt.x) + anchor.x) / float(s.cx), float(double(pt.y) + anchor.y) / float(s.cy)};
  if (isSplineMode()) {
    dragSplineKeys(target);
  } else if (isKnot(hotPoint)) {
    dragKnots(target);
  } else if (hotPoint >= 0 && hotPoint < bezier.points.count) {
    const int32_t h = hotPoint;
    bezier.movePoint(h, target);
    syncCurve(true);
    redraw();
    updateRangeFields();
    notifier->notify(kNotifyPointMoved, h);
  }
}

// One dx and one dy, in value units, serve the whole group, and the first loop shrinks them to
// what the moving keys allow, so that the group keeps its shape. With keys at x 1, 2 and 3 and the
// middle one dragged by 1.5, dx becomes 1. A key is not held by a neighbour that moves along.
void CDiagramControl::dragSplineKeys(Vec2 target) {
  const int32_t n = values.count, h = hotPoint;
  if (h < 0 || h >= n) return;
  auto moving = [&](int32_t i) { return i == h || isSelected(i) != kUnselected; };
  float dx = toValue(0, target.x) - values.items[h].x;
  float dy = toValue(1, target.y) - values.items[h].y;
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  for (int32_t i = 0; i < n; ++i) {
    if (!moving(i)) continue;
    const Vec2 v = values.items[i];
    // x stays between the neighbours that do not move along.
    if (!(mode & (kNoSpan | kFree))) {
      if (dx > 0.0f && i + 1 < n && !moving(i + 1)) dx = std::max(0.0f, std::min(dx, values.items[i + 1].x - v.x));
      if (dx < 0.0f && i > 0 && !moving(i - 1)) dx = std::min(0.0f, std::max(dx, values.items[i - 1].x - v.x));
    }
    if (mode & kUnitY) dy = limitStep(v.y, dy, kUnitYLow, kUnitYHigh);
  }
  for (int32_t i = 0; i < n; ++i) {
    if (!moving(i)) continue;
    float x = values.items[i].x + dx, y = values.items[i].y + dy;
    // Rounding in the sums must not carry a key past a neighbour or the range either.
    if (!(mode & (kNoSpan | kFree))) {
      if (dx > 0.0f && i + 1 < n && !moving(i + 1)) x = std::min(x, std::max(values.items[i].x, values.items[i + 1].x));
      if (dx < 0.0f && i > 0 && !moving(i - 1)) x = std::max(x, std::min(values.items[i].x, values.items[i - 1].x));
    }
    // A key that lay outside the range before the step is left out, so that it moves by dy like
    // the others instead of jumping to the bound.
    if ((mode & kUnitY) && dy != 0.0f && values.items[i].y >= kUnitYLow && values.items[i].y <= kUnitYHigh)
      y = std::max(kUnitYLow, std::min(kUnitYHigh, y));
    values.items[i] = Vec2{x, y};
  }
  syncCurve(false);
  redraw();
  updateRangeFields();
  // The sort moves the selection and the hot point along with their keys.
  for (int32_t i = 0; i < values.count; ++i)
    if (i == hotPoint || isSelected(i) != kUnselected) notifier->notify(kNotifyPointMoved, i);
}

// Works in unit coordinates on whole triples: both handles shift by the same amounts as their
// knot, so the tangents keep their direction and length. dx is shared by the group; with knots 1
// and 4 moving right, knot 1 is passed over and knot 4 is the one that clampMove tests.
void CDiagramControl::dragKnots(Vec2 target) {
  const int32_t h = hotPoint;
  const Bezier::Point& hot = bezier.points.items[h];
  float dx = target.x - hot.x;
  const float dy = target.y - hot.y;
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  const int32_t n = bezier.points.count;
  auto moving = [&](int32_t k) { return isKnot(k) && (k == h || isSelected(k) != kUnselected); };
  // A knot stops at a neighbour that stays; neighbours that move along do not hold it.
  for (int32_t k = 1; k < n && dx != 0.0f; k += 3) {
    if (!moving(k)) continue;
    if (moving(dx > 0.0f ? k + 3 : k - 3)) continue;
    bezier.clampMove(k, dx);
  }
  for (int32_t k = 1; k + 1 < n; k += 3) {
    if (!moving(k)) continue;
    for (int32_t i = k - 1; i <= k + 1; ++i) {
      bezier.points.items[i].x += dx;
      bezier.points.items[i].y += dy;
    }
  }
  syncCurve(true);
  redraw();
  updateRangeFields();
  for (int32_t k = 1; k < n; k += 3)
    if (moving(k)) notifier->notify(kNotifyPointMoved, k);
}

void CDiagramControl::dragView(POINT pt) {
  const SIZE s = clientSize();
  int64_t axes = 0;
  // A scale drag stretches the view about its origin so that the value under the mouse
  // follows it. A step towards or past the edge row or column changes nothing.
  if (mode & kScaleY) {
    if (pt.x >= kMargin && pt.x <= s.cx - kMargin && pt.y > 0 && lastMouse.y > 0 && pt.y != lastMouse.y) {
      // With the origin fixed, extent times mouse position stays constant: an extent of 2 at y 100
      // becomes 4 at y 50, and the value under the mouse is the same.
      const float e = float(double(extent[1]) * lastMouse.y / pt.y);
      if (std::isfinite(e) && e != 0.0f) {
        extent[1] = e;
        axes |= 2;
      }
      lastMouse = pt;
    }
  } else if (mode & kScaleX) {
    if (pt.y >= kMargin && pt.y <= s.cy - kMargin && pt.x > 0 && lastMouse.x > 0 && pt.x != lastMouse.x) {
      const float e = float(double(extent[0]) * lastMouse.x / pt.x);
      if (std::isfinite(e) && e != 0.0f) {
        extent[0] = e;
        axes |= 1;
      }
      lastMouse = pt;
    }
  } else if (mode & kPanning) {
    const long d[2] = {long(pt.x) - long(lastMouse.x), long(pt.y) - long(lastMouse.y)};
    const long n[2] = {long(s.cx), long(s.cy)};
    for (int a = 0; a < 2; ++a) {
      if (d[a] == 0) continue;
      // A pan of 50 pixels in a width of 200 with an extent of 4 lowers the origin by 1, so that
      // the content follows the mouse.
      const float o = float(double(origin[a]) - double(d[a]) / double(n[a]) * extent[a]);
      if (!std::isfinite(o)) continue;
      origin[a] = o;
      axes |= int64_t(1) << a;
    }
    lastMouse = pt;
  }
  if (!axes) return;
  const bool withCurve = (mode & kPanWithCurve) != 0;
  notifier->notify(kNotifyViewChanged, axes | (withCurve ? 4 : 0));
  // In a Ctrl pan the curve keeps its place on the screen and its values change; otherwise the
  // values stay and the curve moves with the view.
  syncCurve(withCurve);
  redraw();
  updateRangeFields();
}

void CDiagramControl::onMouseWheel(POINT pt, DWORD keys, int delta) {
  const SIZE s = clientSize();
  const float u[2] = {float(pt.x) / float(s.cx), float(pt.y) / float(s.cy)};
  if (!(u[0] >= 0.0f && u[0] <= 1.0f && u[1] >= 0.0f && u[1] <= 1.0f)) return;
  const float f = delta < 0 ? kWheelZoom : 1.0f / kWheelZoom;
  // Over a side margin y alone is zoomed, over the top or bottom margin x alone, and in a corner
  // neither.
  const bool zoom[2] = {pt.x >= kMargin && pt.x <= s.cx - kMargin, pt.y >= kMargin && pt.y <= s.cy - kMargin};
  bool changed = false;
  for (int a = 0; a < 2; ++a) {
    if (!zoom[a]) continue;
    // About the mouse: the value at u stays where it is.
    const float e = extent[a] * f;
    // Origin 0, extent 8 and u = 0.5 with f = 1.125 give extent 9 and origin -0.5; the value under
    // the mouse is 4 before and after.
    const float o = origin[a] + (1.0f - f) * extent[a] * u[a];
    if (!std::isfinite(e) || e == 0.0f || !std::isfinite(o)) continue;
    extent[a] = e;
    origin[a] = o;
    changed = true;
  }
  if (!changed) return;
  if (ctrl(keys)) {
    notifier->notify(kNotifyViewChanged, 7);
    notifier->notify(kNotifyRescaleBegin, 0);
    syncCurve(true);
    redraw();
    notifier->notify(kNotifyRescaleEnd, 0);
  } else {
    notifier->notify(kNotifyViewChanged, 3);
    syncCurve(false);
    redraw();
  }
  updateRangeFields();
}

// The tests run in the same order as in onLButtonDown, so that the cursor shows what a press would
// do. False means that no cursor was set here.
bool CDiagramControl::onSetCursor(HWND window, int hit, int) {
  if (window != hwnd || hit != HTCLIENT) return false;
  const POINT p = cursorClientPos();
  LPCWSTR cursor = nullptr;
  if (hitTest(p) >= 0)
    cursor = IDC_SIZEALL;
  else if (inSideMargin(p))
    cursor = IDC_SIZENS;
  else if (inEndMargin(p))
    cursor = IDC_SIZEWE;
  if (!cursor) return false;
  SetCursor(LoadCursorW(nullptr, cursor));
  return true;
}

void CDiagramControl::onKeyDown(uint32_t wParam, uint32_t) {
  // Deleting during a drag would change the indices that the drag works with, so the key is
  // ignored while a window of this thread holds the capture.
  if (wParam == VK_DELETE && !GetCapture()) deleteSelected();
}

}  // namespace SOLUtils
