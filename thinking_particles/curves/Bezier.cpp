// Bezier: segment search, evaluation and the function-mode edits (knot insertion, constrained
// moves, handle limits, smooth flags).
#include "Bezier.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace SOLUtils {

namespace {

// Does not clamp t: valueAt relies on values above 1 to extend the straight ends past their
// handles.
float lerp(float a, float b, float t) { return a + (b - a) * t; }

float coord(const Bezier::Point& p, int component) { return component == 0 ? p.x : p.y; }

// The last de Casteljau step of one component: the two points whose blend is the curve point.
void casteljau(const Bezier::Point* c, int component, float t, float& lo, float& hi) {
  // Stopping one blend early serves two callers: cubicAt blends lo and hi into the point, and
  // tangentAt takes three times their difference as the derivative.
  const float p0 = coord(c[0], component), p1 = coord(c[1], component);
  const float p2 = coord(c[2], component), p3 = coord(c[3], component);
  const float p01 = lerp(p0, p1, t), p12 = lerp(p1, p2, t), p23 = lerp(p2, p3, t);
  lo = lerp(p01, p12, t);
  hi = lerp(p12, p23, t);
}

float cubicAt(const Bezier::Point* c, int component, float t) {
  float lo, hi;
  casteljau(c, component, t, lo, hi);
  return lerp(lo, hi, t);
}

// X of one segment in power form, x0 + t (c1 + t (c2 + t c3)).
struct SegmentX {
  // The coefficients are worked out once per segment, so each bisection probe costs only three
  // multiplications. Control x values 0, 0, 1, 1 give c1 = 0, c2 = 3, c3 = -2, and at(0.5) = 0.5.
  float x0, c1, c2, c3;
  explicit SegmentX(const Bezier::Point* c)
      : x0(c[0].x),
        c1(3.0f * (c[1].x - c[0].x)),
        c2(3.0f * ((c[2].x - c[1].x) - (c[1].x - c[0].x))),
        c3((c[3].x - c[0].x) - 3.0f * (c[2].x - c[1].x)) {}
  float at(float t) const { return x0 + t * (c1 + t * (c2 + t * c3)); }
};

// Bisection of X(t) = x on [0, 1]: 24 halvings, g = (a + b) / 2, x <= X(g) moving the upper end;
// answers the lower end. The early stop at a width of 1e-20 cannot come before the 24th halving
// (2^-24 > 1e-20). The interval [a, a + 2h] stays dyadic, so g = a + h exactly. Two halvings per
// round, both possible second midpoints evaluated beside the first; the outcome is that of 24
// plain halvings.
float bisect(const SegmentX& X, float x) {
  static_assert(1.0f / (1 << 24) > 1e-20f, "24 halvings of [0, 1] stay wider than 1e-20");
  float a = 0.0f, h = 0.5f;
  // With X(t) = t and x = 0.6, the first round probes 0.5, 0.25 and 0.75. X(0.5) is below x, so
  // 0.75 is the second midpoint; x does not exceed it, which leaves a = 0.5, h = 0.125 and the
  // interval [0.5, 0.75].
  for (int i = 0; i < 12; ++i) {
    const float q = h * 0.5f;
    const float g = a + h, gl = a + q, gr = g + q;
    const float xg = X.at(g), xl = X.at(gl), xr = X.at(gr);
    // Written as a negation so that a NaN moves the lower end up; the loop still ends after its
    // fixed count with a result below 1.
    const bool up = !(x <= xg);  // the lower end becomes g
    const float a1 = up ? g : a, g2 = up ? gr : gl, x2 = up ? xr : xl;
    a = !(x <= x2) ? g2 : a1;
    h = q * 0.5f;
  }
  return a;
}

}  // namespace

int Bezier::findSegment(float x, float& t) const {
  t = 0.0f;
  if (!isValid()) return kInvalid;
  const int n = points.count;
  const Point* p = points.items;
  const Point& first = p[1];
  if (x <= first.x) {
    // On a straight end t counts handle lengths in x away from the knot. With the handle at -1 and
    // the knot at 1, x = -3 gives t = 2. The floor of 1e-6 avoids a division by zero for a
    // vertical handle.
    t = (first.x - x) / std::max(first.x - p[0].x, 1e-6f);
    return kLeft;
  }
  const Point& last = p[n - 2];
  if (x >= last.x) {
    t = (x - last.x) / std::max(p[n - 1].x - last.x, 1e-6f);
    return kRight;
  }
  // lo and hi are knot indices, 1 plus a multiple of 3, and the loop stops when they are
  // neighbours. With 12 points and lo = 1, hi = 10, mid is 3 and knot 4 is tested. An x equal to a
  // knot's goes to the segment on its left.
  int lo = 1, hi = n - 2;
  while (hi - lo > 3) {
    const int mid = ((lo + hi) / 2 - 1) / 3 * 3;  // mid + 1 is a knot
    if (x > p[mid + 1].x)
      lo = mid + 1;
    else
      hi = mid + 1;
  }
  // Bisection needs an X(t) that does not decrease within the segment, which is why the
  // function-mode edits keep handles between their neighbouring knots.
  t = bisect(SegmentX(p + lo), x);
  return lo;
}

float Bezier::valueAt(int code, float t, int component) const {
  if (!isValid()) return 0.0f;
  const int n = points.count;
  const Point* p = points.items;
  if (code == kLeft) return lerp(coord(p[1], component), coord(p[0], component), t);
  if (code == kRight) return lerp(coord(p[n - 2], component), coord(p[n - 1], component), t);
  // A segment code is a knot index with another knot after it: with 6 points only 1 qualifies,
  // since 1 + 3 is the last knot.
  if (code < 1 || code % 3 != 1 || code + 3 > n - 2) return 0.0f;  // no such segment
  return cubicAt(p + code, component, t);
}

// An invalid curve evaluates to 0, because valueAt repeats the validity test.
float Bezier::evaluate(float x) const {
  float t;
  const int code = findSegment(x, t);
  return valueAt(code, t, 1);
}

Bezier::Vec2 Bezier::tangentAt(int code, float t) const {
  if (!isValid()) return {0.0f, 0.0f};
  const int n = points.count;
  const Point* p = points.items;
  // Points from handle to knot, against the direction in which t grows on this end.
  if (code == kLeft) return {p[1].x - p[0].x, p[1].y - p[0].y};
  if (code == kRight) return {p[n - 1].x - p[n - 2].x, p[n - 1].y - p[n - 2].y};
  if (code < 1 || code % 3 != 1 || code + 3 > n - 2) return {0.0f, 0.0f};
  Vec2 d;
  float lo, hi;
  casteljau(p + code, 0, t, lo, hi);
  d.x = 3.0f * (hi - lo);
  casteljau(p + code, 1, t, lo, hi);
  d.y = 3.0f * (hi - lo);
  return d;
}

Bezier::Vec2 Bezier::pointAtParameter(float u) const {
  if (!isValid()) return {0.0f, 0.0f};
  const int n = points.count;
  const int knots = n / 3;
  const Point* p = points.items;
  // u = 0 is the first knot and u = -1 its in-handle.
  if (u < 0.0f) return {p[1].x - (p[0].x - p[1].x) * u, p[1].y - (p[0].y - p[1].y) * u};
  // Only a u below the knot count picks a segment; beyond (or NaN) the line goes on with u.
  if (u < float(knots)) {
    const int c = int(std::floor(u));
    // True only if segment c has an end knot. With two knots, u = 1.5 gives c = 1, fails here and
    // lands halfway from the last knot to its out-handle.
    if (3 * c + 4 < n) {
      const float t = u - float(c);
      return {cubicAt(p + 3 * c + 1, 0, t), cubicAt(p + 3 * c + 1, 1, t)};
    }
  }
  const Point& k = p[n - 2];
  const Point& o = p[n - 1];
  const float s = u - float(knots - 1);
  return {k.x + (o.x - k.x) * s, k.y + (o.y - k.y) * s};
}

// The index must be a multiple of 3, or the in-handle, knot, out-handle pattern breaks for the
// points behind it.
bool Bezier::insertTriple(int at, Vec2 in, Vec2 knot, Vec2 out) {
  const int old = points.count;
  if (!points.setSize(old + 3)) return false;
  // Fetched after setSize, since growing may move the storage.
  Point* p = points.items;
  std::memmove(static_cast<void*>(p + at + 3), static_cast<const void*>(p + at),
               size_t(old - at) * sizeof(Point));
  p[at] = Point(in.x, in.y);
  p[at + 1] = Point(knot.x, knot.y);
  p[at + 2] = Point(out.x, out.y);
  return true;
}

int Bezier::insertKnot(Vec2 pt, bool useCurve) {
  // Index 0 is an in-handle, so 0 cannot be mistaken for a new knot's index.
  if (!isFunction()) return 0;
  float t;
  const int code = findSegment(pt.x, t);
  if (code == kInvalid) return -1;
  const float x = pt.x;
  const float y = useCurve ? valueAt(code, t, 1) : pt.y;
  const int n = points.count;
  if (code == kLeft) {
    const Point& first = points[1];
    // The new handles lie on the line to the old end knot, a quarter of the distance to each side:
    // from (0, 0) to a first knot at (4, 8) they are (-1, -2) and (1, 2). Both values are taken
    // before the insertion, which may move the array that first refers to.
    const float g = (first.x - x) * 0.25f, f = (first.y - y) * 0.25f;
    if (!insertTriple(0, {x - g, y - f}, {x, y}, {x + g, y + f})) return -1;
    // The old first in-handle is now point 3 and may reach past the new knot.
    limitHandle(3);
    return 1;
  }
  if (code == kRight) {
    const Point& last = points[n - 2];
    const float g = (x - last.x) * 0.25f, f = (y - last.y) * 0.25f;
    if (!insertTriple(n, {x - g, y - f}, {x, y}, {x + g, y + f})) return -1;
    limitHandle(n - 1);
    return n + 1;
  }
  const Vec2 d = tangentAt(code, t);
  // Equal steps along the tangent make the new knot smooth. This is not a subdivision of the
  // segment, so the curve beside the knot can change shape even when useCurve is set.
  const float dx = 0.1f * d.x, dy = 0.1f * d.y;
  if (!insertTriple(code + 2, {x - dx, y - dy}, {x, y}, {x + dx, y + dy})) return -1;
  // First the new knot's two handles are held within the neighbouring knots, then the neighbours'
  // facing handles, at code + 1 and code + 5, within the new knot.
  limitHandle(code + 2);
  limitHandle(code + 4);
  limitHandle(code + 1);
  limitHandle(code + 5);
  return code + 3;
}

// Allows for the handles, which travel with the knot. With the previous knot at 0, the in-handle
// at 3, the knot at 5 and dx = -4, the in-handle would land at -1, so x is raised from 1 to 2. The
// knot must also not pass the previous knot's out-handle; the right side mirrors this.
float Bezier::clampKnotX(int k, float dx) const {
  const Point* p = points.items;
  const float x0 = p[k].x;
  float x = x0 + dx;
  if (k >= 4) {
    const float pass = p[k - 3].x - (p[k - 1].x + dx);  // in-handle past the previous knot
    if (pass > 0.0f) x += pass;
    x = std::max(x, p[k - 2].x);
  }
  if (k + 3 < points.count) {
    const float pass = (p[k + 1].x + dx) - p[k + 3].x;  // out-handle past the next knot
    if (pass > 0.0f) x -= pass;
    x = std::min(x, p[k + 2].x);
  }
  return x;
}

void Bezier::movePoint(int i, Vec2 pt) {
  if (i < 0 || i >= points.count) return;
  Point* p = points.items;
  if (!isFunction() || !isValid()) {
    p[i].x = pt.x;
    p[i].y = pt.y;
    return;
  }
  const int n = points.count;
  switch (i % 3) {
    case 0: {  // in-handle
      const int k = i + 1;
      float x = pt.x;
      if (i >= 3) x = std::max(x, p[i - 2].x);
      const float unclamped = x;
      p[i].x = std::min(x, p[k].x);
      p[i].y = pt.y;
      // A smooth knot reflects the moved handle through itself: knot (5, 5) with the in-handle at
      // (3, 4) puts the out-handle at (7, 6). The reflection may pass the next knot, hence
      // limitHandle.
      if (p[k].flags & 1) {
        p[k + 1].x = 2.0f * p[k].x - unclamped;
        p[k + 1].y = 2.0f * p[k].y - pt.y;
        limitHandle(k + 1);
      }
      break;
    }
    case 2: {  // out-handle
      const int k = i - 1;
      float x = pt.x;
      if (i + 2 < n) x = std::min(x, p[i + 2].x);
      const float unclamped = x;
      p[i].x = std::max(x, p[k].x);
      p[i].y = pt.y;
      if (p[k].flags & 1) {
        p[k - 1].x = 2.0f * p[k].x - unclamped;
        p[k - 1].y = 2.0f * p[k].y - pt.y;
        limitHandle(k - 1);
      }
      break;
    }
    default: {  // knot: moves with both handles
      // Only x is limited. All three points shift by the same amount, so the tangent at the knot
      // is kept.
      const float dx = clampKnotX(i, pt.x - p[i].x) - p[i].x;
      const float dy = pt.y - p[i].y;
      for (int k = i - 1; k <= i + 1; ++k) {
        p[k].x += dx;
        p[k].y += dy;
      }
      break;
    }
  }
}

bool Bezier::clampMove(int i, float& dx) const {
  if (!isFunction() || !isValid() || i < 0 || i >= points.count) return false;
  const Point* p = points.items;
  const float x = p[i].x;
  const float c = x + dx;
  float r = c;
  switch (i % 3) {
    case 0:
      if (i >= 3) r = std::max(r, p[i - 2].x);
      r = std::min(r, p[i + 1].x);
      break;
    case 2:
      if (i + 2 < points.count) r = std::min(r, p[i + 2].x);
      r = std::max(r, p[i - 1].x);
      break;
    default:
      r = clampKnotX(i, dx);
      break;
  }
  // dx is left untouched when no limit applied. For an in-handle at 4 with the previous knot at 1,
  // dx = -5 becomes -3.
  if (r == c) return false;
  dx = r - x;
  return true;
}

bool Bezier::limitHandle(int i) {
  if (!isFunction() || !isValid() || i < 0 || i >= points.count) return false;
  Point* p = points.items;
  int knot, neighbour;
  if (i % 3 == 2) {
    knot = i - 1;
    neighbour = i + 2;
    if (neighbour >= points.count || !(p[i].x > p[neighbour].x)) return false;
  } else if (i % 3 == 0 && i >= 3) {
    knot = i + 1;
    neighbour = i - 2;
    if (!(p[i].x < p[neighbour].x)) return false;
  } else {
    return false;
  }
  const float hx = p[i].x - p[knot].x;
  // Scaling both components keeps the handle's direction: knot (0, 0), handle (4, 2) and a
  // neighbour at x = 2 give s = 0.5 and the handle (2, 1).
  const float s = (p[neighbour].x - p[knot].x) / hx;
  if (!std::isfinite(s)) return false;  // a vertical handle cannot reach the neighbour's x
  p[i].x = p[neighbour].x;
  p[i].y = p[knot].y + (p[i].y - p[knot].y) * s;
  return true;
}

void Bezier::updateSmoothFlags() {
  Point* p = points.items;
  for (int k = 1; k + 1 < points.count; k += 3) {
    const float ax = p[k - 1].x - p[k].x, ay = p[k - 1].y - p[k].y;
    const float bx = p[k + 1].x - p[k].x, by = p[k + 1].y - p[k].y;
    const float dot = ax * bx + ay * by;
    const float cross = ax * by - ay * bx;
    // A negative dot means the handles point to opposite sides, and the cross test bounds the
    // tangent of the angle off a straight line by 1e-4. Handles (-1, 0) and (2, 0) pass; (-1, 0)
    // and (2, 0.001) do not. A handle of zero length gives dot = 0 and clears the bit.
    if (dot < 0.0f && std::fabs(cross) < -dot * 1e-4f)
      p[k].flags |= 1u;
    else
      p[k].flags &= ~1u;
  }
}

}  // namespace SOLUtils
