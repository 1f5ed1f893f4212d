// Bezier: evaluation against a double-precision reference, the segment search's accuracy, the
// knot insertion and constrained moves of function mode, and the smooth flags.
#include <gtest/gtest.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>
#include "Bezier.h"

using SOLUtils::Bezier;

namespace {

struct P2 {
  double x, y;
};

Bezier makeCurve(const std::vector<P2>& pts, bool function = true) {
  Bezier b;
  b.flags = function ? Bezier::kFunction : 0;
  b.points.setSize(int(pts.size()));
  for (size_t i = 0; i < pts.size(); ++i) b.points[int(i)] = Bezier::Point(float(pts[i].x), float(pts[i].y));
  return b;
}

// The Birth operator's default temperature curve: knots 720, 900, 1080 at heights 0, 1, 0 with
// flat handles 45 wide.
Bezier temperatureCurve() {
  return makeCurve({{675, 0}, {720, 0}, {765, 0}, {855, 1}, {900, 1}, {945, 1}, {1035, 0}, {1080, 0}, {1125, 0}});
}

// k knots at x = 0, 1, ..., k - 1 with handles a third of the way to the neighbours and varied heights.
Bezier rampCurve(int k) {
  std::vector<P2> pts;
  for (int j = 0; j < k; ++j) {
    const double y = std::sin(0.7 * j) * 3.0 + 0.2 * j;
    const double s = 0.3 * std::cos(1.3 * j);
    pts.push_back({j - 1.0 / 3, y - s / 3});
    pts.push_back({double(j), y});
    pts.push_back({j + 1.0 / 3, y + s / 3});
  }
  return makeCurve(pts);
}

// Double-precision reference of the curve read as y(x).
struct Ref {
  std::vector<P2> p;
  explicit Ref(const Bezier& b) {
    for (int i = 0; i < b.points.count; ++i) p.push_back({b.points[i].x, b.points[i].y});
  }
  static double cubic(double a, double b, double c, double d, double t) {
    const double u = 1 - t;
    return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
  }
  static double dcubic(double a, double b, double c, double d, double t) {
    const double u = 1 - t;
    return 3 * (u * u * (b - a) + 2 * u * t * (c - b) + t * t * (d - c));
  }
  double X(int c, double t) const { return cubic(p[c].x, p[c + 1].x, p[c + 2].x, p[c + 3].x, t); }
  double Y(int c, double t) const { return cubic(p[c].y, p[c + 1].y, p[c + 2].y, p[c + 3].y, t); }
  double dX(int c, double t) const { return dcubic(p[c].x, p[c + 1].x, p[c + 2].x, p[c + 3].x, t); }
  double dY(int c, double t) const { return dcubic(p[c].y, p[c + 1].y, p[c + 2].y, p[c + 3].y, t); }
  // The root of X(t) = x on segment c (X increasing).
  double root(int c, double x) const {
    double a = 0, b = 1;
    for (int i = 0; i < 80; ++i) {
      const double g = (a + b) / 2;
      (X(c, g) < x ? a : b) = g;
    }
    return (a + b) / 2;
  }
  double y(double x) const {
    const size_t n = p.size();
    if (x <= p[1].x) return p[1].y + (p[0].y - p[1].y) * (p[1].x - x) / (p[1].x - p[0].x);
    if (x >= p[n - 2].x) return p[n - 2].y + (p[n - 1].y - p[n - 2].y) * (x - p[n - 2].x) / (p[n - 1].x - p[n - 2].x);
    int c = 1;
    while (x > p[c + 3].x) c += 3;
    return Y(c, root(c, x));
  }
};

TEST(Bezier, ThreePointCurveIsTheLinesThroughItsHandles) {
  // Left: through (1, 1) and (0, 0), y = x. Right: through (1, 1) and (3, 2), y = 1 + (x - 1) / 2.
  const Bezier b = makeCurve({{0, 0}, {1, 1}, {3, 2}});
  const struct {
    float x, y;
  } cases[] = {{-50, -50}, {0, 0}, {0.5f, 0.5f}, {1, 1}, {2, 1.5f}, {3, 2}, {11, 6}, {1001, 501}};
  for (const auto& c : cases) EXPECT_NEAR(b.evaluate(c.x), c.y, 1e-5 * std::max(1.0f, std::fabs(c.y))) << c.x;
}

TEST(Bezier, DefaultTemperatureCurve) {
  const Bezier b = temperatureCurve();
  EXPECT_NEAR(b.evaluate(900), 1.0f, 1e-6);
  for (float x : {500.0f, 720.0f, 1080.0f, 1500.0f}) EXPECT_EQ(b.evaluate(x), 0.0f) << x;
  // The search finds x within max|X'| 2^-24 plus a few ulps of 1125; |dy/dx| is at most 1.5 / 135.
  const double xErr = 202.5 * std::ldexp(1.0, -24) + 4 * FLT_EPSILON * 1125;
  const double yTol = xErr * 1.5 / 135 + 1e-7;
  const Ref ref(b);
  for (float d : {1.0f, 10.0f, 45.0f, 90.0f, 135.0f, 179.0f}) {
    EXPECT_NEAR(b.evaluate(900 - d), b.evaluate(900 + d), 2 * yTol) << d;
    EXPECT_NEAR(b.evaluate(900 - d), ref.y(900 - d), yTol) << d;
    EXPECT_NEAR(b.evaluate(900 + d), ref.y(900 + d), yTol) << d;
  }
}

TEST(Bezier, TwentyKnotsAgreeWithTheReference) {
  const Bezier b = rampCurve(20);
  const Ref ref(b);
  for (int i = 0; i <= 2000; ++i) {
    const float x = -2.0f + 23.0f * float(i) / 2000.0f;
    EXPECT_NEAR(b.evaluate(x), ref.y(x), 2e-5) << x;
  }
}

TEST(Bezier, InvalidCountsGiveZero) {
  for (int n : {0, 1, 2, 4, 5, 7}) {
    Bezier b;
    b.flags = Bezier::kFunction;
    b.points.setSize(n);
    for (int i = 0; i < n; ++i) b.points[i] = Bezier::Point(float(i), float(i + 1));
    for (float x : {-10.0f, 0.0f, 0.5f, 1.0f, 2.5f, 100.0f}) {
      float t = 7;
      EXPECT_EQ(b.findSegment(x, t), Bezier::kInvalid) << n;
      EXPECT_EQ(b.evaluate(x), 0.0f) << n;
    }
    EXPECT_EQ(b.valueAt(1, 0.5f, 1), 0.0f);
    const Bezier::Vec2 p = b.pointAtParameter(0.5f);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(b.insertKnot({0.5f, 0.5f}, true), -1);
  }
}

TEST(Bezier, SegmentCodesAtAndBeyondTheEnds) {
  const Bezier b = temperatureCurve();
  float t;
  EXPECT_EQ(b.findSegment(720, t), Bezier::kLeft);
  EXPECT_EQ(t, 0.0f);
  EXPECT_EQ(b.findSegment(630, t), Bezier::kLeft);
  EXPECT_FLOAT_EQ(t, 2.0f);  // (720 - 630) / 45
  EXPECT_EQ(b.findSegment(1080, t), Bezier::kRight);
  EXPECT_EQ(t, 0.0f);
  EXPECT_EQ(b.findSegment(1260, t), Bezier::kRight);
  EXPECT_FLOAT_EQ(t, 4.0f);
  EXPECT_EQ(b.findSegment(720.01f, t), 1);
  EXPECT_EQ(b.findSegment(900, t), 1);
  EXPECT_EQ(b.findSegment(900.01f, t), 4);
  EXPECT_EQ(b.findSegment(1079.99f, t), 4);

  // A zero-length end handle divides by 1e-6.
  const Bezier flat = makeCurve({{1, 0}, {1, 0}, {1, 0}});
  EXPECT_EQ(flat.findSegment(0.5f, t), Bezier::kLeft);
  EXPECT_NEAR(t, 0.5f / 1e-6f, 1.0f);

  const Bezier ramp = rampCurve(20);
  for (int j = 0; j + 1 < 20; ++j)
    for (float f : {0.01f, 0.5f, 0.99f, 1.0f}) {
      if (j + f < 19) {
        EXPECT_EQ(ramp.findSegment(float(j) + f, t), 3 * j + 1) << j << " " << f;
      }
    }
}

// Checks t for x on segment 1 of b against the exact root: no more than 2^-24 below it and not
// above it, both up to the float rounding of X (a few ulps of the largest control x, over the
// local slope); and |X(t) - x| within max|X'| 2^-24 plus that rounding.
void checkRoot(const Bezier& b, float x, double maxSlope) {
  const Ref ref(b);
  float t;
  ASSERT_EQ(b.findSegment(x, t), 1) << x;
  const double root = ref.root(1, x);
  double scale = 0;
  for (int i = 1; i <= 4; ++i) scale = std::max(scale, std::fabs(ref.p[i].x));
  const double rounding = 4 * FLT_EPSILON * scale;
  const double slack = rounding / ref.dX(1, root);
  const double step = std::ldexp(1.0, -24);
  EXPECT_LE(double(t), root + slack) << x;
  EXPECT_GE(double(t), root - step - slack) << x;
  EXPECT_LE(std::fabs(ref.X(1, t) - x), maxSlope * step + rounding) << x;
}

// One segment from x0 to x0 + span whose inner x controls leave gaps of at least gap x span.
Bezier randomSegment(std::mt19937& rng, double x0, double span, double gap, double& maxSlope) {
  std::uniform_real_distribution<double> unit(0, 1);
  double g[3], sum = 0;
  for (double& v : g) sum += (v = gap + unit(rng));
  const double x1 = x0 + span * g[0] / sum, x2 = x1 + span * g[1] / sum, x3 = x0 + span;
  const Bezier b = makeCurve({{x0 - 1, 0}, {x0, unit(rng)}, {x1, unit(rng)}, {x2, unit(rng)}, {x3, unit(rng)}, {x3 + 1, 0}});
  const Ref ref(b);
  maxSlope = 0;
  for (int i = 0; i <= 1000; ++i) maxSlope = std::max(maxSlope, ref.dX(1, i / 1000.0));
  return b;
}

TEST(Bezier, SearchFindsTheLowerEndOfTheRoot) {
  std::mt19937 rng(20261227);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int k = 0; k < 400; ++k) {
    // Half anywhere, half on [0, 1] with slopes near 1, where rounding stays below 2^-21.
    double maxSlope;
    const Bezier b = k % 2 ? randomSegment(rng, (unit(rng) - 0.5) * 2000, 1 + unit(rng) * 500, 0.1, maxSlope)
                           : randomSegment(rng, 0, 1, 1.5, maxSlope);
    for (int i = 0; i < 20; ++i) {
      const float x = float(b.points[1].x + (b.points[4].x - b.points[1].x) * (0.001 + 0.998 * unit(rng)));
      checkRoot(b, x, maxSlope);
    }
  }
  // The default temperature curve's first segment: max|X'| is 202.5.
  const Bezier t = temperatureCurve();
  for (float x : {720.5f, 750.0f, 800.0f, 810.0f, 899.5f}) checkRoot(t, x, 202.5);
}

TEST(Bezier, TangentIsTheDerivativeOfValueAt) {
  const Bezier b = rampCurve(6);
  const float h = 1e-2f;
  for (int c = 1; c <= 13; c += 3) {
    for (float t : {0.05f, 0.3f, 0.5f, 0.77f, 0.95f}) {
      const Bezier::Vec2 d = b.tangentAt(c, t);
      EXPECT_NEAR(d.x, (b.valueAt(c, t + h, 0) - b.valueAt(c, t - h, 0)) / (2 * h), 2e-3) << c << " " << t;
      EXPECT_NEAR(d.y, (b.valueAt(c, t + h, 1) - b.valueAt(c, t - h, 1)) / (2 * h), 2e-3) << c << " " << t;
    }
  }
  // Right of the last knot the line runs along t; left of the first, t runs toward smaller x and
  // the tangent keeps the direction of increasing x.
  const Bezier::Vec2 r = b.tangentAt(Bezier::kRight, 2.0f);
  EXPECT_NEAR(r.y, (b.valueAt(Bezier::kRight, 2 + h, 1) - b.valueAt(Bezier::kRight, 2 - h, 1)) / (2 * h), 1e-3);
  const Bezier::Vec2 l = b.tangentAt(Bezier::kLeft, 2.0f);
  EXPECT_NEAR(-l.y, (b.valueAt(Bezier::kLeft, 2 + h, 1) - b.valueAt(Bezier::kLeft, 2 - h, 1)) / (2 * h), 1e-3);
  EXPECT_GT(l.x, 0.0f);
  const Bezier::Vec2 none = Bezier().tangentAt(1, 0.5f);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
}

TEST(Bezier, PointAtParameter) {
  const Bezier b = rampCurve(5);
  const Ref ref(b);
  for (int j = 0; j < 5; ++j) {
    const Bezier::Vec2 p = b.pointAtParameter(float(j));
    EXPECT_EQ(p.x, b.points[3 * j + 1].x) << j;
    EXPECT_EQ(p.y, b.points[3 * j + 1].y) << j;
  }
  for (float u : {0.25f, 1.5f, 3.9f}) {
    const int c = int(u);
    const Bezier::Vec2 p = b.pointAtParameter(u);
    EXPECT_NEAR(p.x, ref.X(3 * c + 1, u - c), 1e-5) << u;
    EXPECT_NEAR(p.y, ref.Y(3 * c + 1, u - c), 1e-5) << u;
  }
  // Straight continuations: knot 0 - (in 0 - knot 0) u below 0; last knot + (out - last knot)
  // (u - 4) from the last knot on, also far beyond the knot count.
  const P2 k0 = ref.p[1], in0 = ref.p[0], kl = ref.p[13], outl = ref.p[14];
  for (float u : {-0.5f, -3.0f, -1000.0f}) {
    const Bezier::Vec2 p = b.pointAtParameter(u);
    EXPECT_NEAR(p.x, k0.x - (in0.x - k0.x) * u, 1e-4 * std::fabs(u) + 1e-5) << u;
    EXPECT_NEAR(p.y, k0.y - (in0.y - k0.y) * u, 1e-4 * std::fabs(u) + 1e-5) << u;
  }
  for (float u : {4.5f, 5.0f, 6.0f, 1005.0f, 1e7f}) {
    const Bezier::Vec2 p = b.pointAtParameter(u);
    EXPECT_NEAR(p.x, kl.x + (outl.x - kl.x) * (u - 4), 1e-5 * std::fabs(u) + 1e-5) << u;
    EXPECT_NEAR(p.y, kl.y + (outl.y - kl.y) * (u - 4), 1e-5 * std::fabs(u) + 1e-5) << u;
  }
  // No float-to-int conversion sees these.
  EXPECT_TRUE(std::isinf(b.pointAtParameter(std::numeric_limits<float>::infinity()).x));
  EXPECT_TRUE(std::isnan(b.pointAtParameter(std::numeric_limits<float>::quiet_NaN()).x));
  EXPECT_TRUE(std::isfinite(b.pointAtParameter(3e38f).y));
}

TEST(Bezier, InsertKnotOnTheCurve) {
  const struct {
    float x;
    int index;
  } cases[] = {{600, 1}, {800, 4}, {900, 4}, {1000, 7}, {1200, 10}};
  for (const auto& c : cases) {
    Bezier b = temperatureCurve();
    const Ref old(b);
    b.flags = Bezier::kFunction;
    EXPECT_EQ(b.insertKnot({c.x, 42.0f}, true), c.index) << c.x;
    ASSERT_EQ(b.points.count, 12);
    EXPECT_EQ(b.points[c.index].x, c.x);
    EXPECT_NEAR(b.points[c.index].y, old.y(c.x), 1e-6) << c.x;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.points[c.index - 1 + i].flags & 1u, 1u);
  }
  // Without the flag the knot takes the given y.
  Bezier b = temperatureCurve();
  EXPECT_EQ(b.insertKnot({800, 0.25f}, false), 4);
  EXPECT_EQ(b.points[4].y, 0.25f);
}

TEST(Bezier, InsertKnotBeyondTheEndsContinuesTheLine) {
  // The last out-handle slants; a knot at 1300 on the curve lies on its extension, and so do its
  // handles, a quarter of the way back to the old knot and as far beyond.
  Bezier b = makeCurve({{675, 0.2}, {720, 0}, {765, 0}, {855, 1}, {900, 1}, {945, 1}, {1035, 0}, {1080, 0}, {1125, 0.3}});
  EXPECT_EQ(b.insertKnot({1300, 0}, true), 10);
  ASSERT_EQ(b.points.count, 12);
  const double dx = 1125 - 1080, dy = 0.3;
  for (int i = 9; i <= 11; ++i) {
    const double ex = b.points[i].x - 1080.0, ey = b.points[i].y;
    EXPECT_NEAR(dx * ey - dy * ex, 0.0, 1e-3) << i;
  }
  EXPECT_FLOAT_EQ(b.points[9].x, 1300 - 55.0f);
  EXPECT_FLOAT_EQ(b.points[11].x, 1300 + 55.0f);
  EXPECT_EQ(b.points[8].x, 1125.0f);  // the old out-handle does not pass the new knot

  // Left: on the extension of the first in-handle; the new knot is index 1.
  EXPECT_EQ(b.insertKnot({500, 0}, true), 1);
  const double lx = 675 - 720, ly = 0.2;
  for (int i = 0; i <= 2; ++i) {
    const double ex = b.points[i].x - 720.0, ey = b.points[i].y;
    EXPECT_NEAR(lx * ey - ly * ex, 0.0, 1e-3) << i;
  }
  EXPECT_FLOAT_EQ(b.points[2].x, 555.0f);  // 500 + (720 - 500) / 4
}

TEST(Bezier, InsertKnotLimitsAnOldHandleThatPassesTheNewKnot) {
  // A knot inserted at 710 lies right of the in-handle (690) of knot 720: that handle is cut back
  // to 710 along its own direction.
  Bezier b = makeCurve({{0, 0}, {100, 0}, {150, 0.5}, {690, 1}, {720, 1}, {760, 1}});
  const int k = b.insertKnot({710, 0}, true);
  EXPECT_EQ(k, 4);
  ASSERT_EQ(b.points.count, 9);
  EXPECT_EQ(b.points[6].x, 710.0f);  // old in-handle (690, 1) limited to the new knot's x
  EXPECT_FLOAT_EQ(b.points[6].y, 1.0f);
}

TEST(Bezier, InsertKnotHandlesAreATenthOfTheTangent) {
  const struct {
    float x;
  } cases[] = {{800}, {850}, {1000}};
  for (const auto& c : cases) {
    Bezier b = temperatureCurve();
    const Ref ref(b);
    const int seg = c.x < 900 ? 1 : 4;
    const double t = ref.root(seg, c.x);
    const double tx = 0.1 * ref.dX(seg, t), ty = 0.1 * ref.dY(seg, t);
    const int k = b.insertKnot({c.x, 0}, true);
    ASSERT_EQ(k, seg + 3);
    EXPECT_NEAR(b.points[k - 1].x, c.x - tx, 1e-3) << c.x;
    EXPECT_NEAR(b.points[k - 1].y, b.points[k].y - ty, 1e-5) << c.x;
    EXPECT_NEAR(b.points[k + 1].x, c.x + tx, 1e-3) << c.x;
    EXPECT_NEAR(b.points[k + 1].y, b.points[k].y + ty, 1e-5) << c.x;
  }
  // Next to a knot the tenth of the tangent passes it; the handle is cut back to the knot's x
  // along its direction. X' at t = 0 is 3 x 900, a tenth of it 270 past the knot at 0.
  Bezier b = makeCurve({{-10, 0}, {0, 0}, {900, 900}, {990, 1}, {1000, 1}, {1010, 1}});
  const int k = b.insertKnot({5, 0}, true);
  ASSERT_EQ(k, 4);
  const Bezier::Point in = b.points[3], knot = b.points[4], out = b.points[5];
  EXPECT_EQ(in.x, 0.0f);
  EXPECT_GT(out.x, knot.x);
  // The cut in-handle keeps the direction of the out-handle mirrored through the knot.
  const double ax = in.x - knot.x, ay = in.y - knot.y, bx = out.x - knot.x, by = out.y - knot.y;
  EXPECT_NEAR(ax * by - ay * bx, 0.0, 1e-3 * std::hypot(ax, ay) * std::hypot(bx, by));
  EXPECT_LT(ax * bx + ay * by, 0.0);
  // The old out-handle (900, 900) of knot 0 now passes the new knot at 5: cut back to 5.
  EXPECT_EQ(b.points[2].x, 5.0f);
  EXPECT_FLOAT_EQ(b.points[2].y, 5.0f);
}

TEST(Bezier, InsertKnotAnswers) {
  Bezier b = temperatureCurve();
  b.flags = 0;
  EXPECT_EQ(b.insertKnot({800, 0}, true), 0);
  EXPECT_EQ(b.points.count, 9);
  Bezier invalid;
  invalid.flags = Bezier::kFunction;
  EXPECT_EQ(invalid.insertKnot({800, 0}, true), -1);
}

TEST(Bezier, SmoothInHandleMirrorsTheOutHandle) {
  Bezier b = temperatureCurve();
  const float d = 0.2f;
  b.movePoint(3, {855, 1 + d});
  EXPECT_EQ(b.points[3].y, 1 + d);
  EXPECT_FLOAT_EQ(b.points[5].y, 1 - d);
  EXPECT_EQ(b.points[5].x, 945.0f);
  b.movePoint(5, {960, 1.5f});  // and the other way round
  EXPECT_EQ(b.points[3].x, 840.0f);
  EXPECT_FLOAT_EQ(b.points[3].y, 0.5f);
  // Not smooth: the other handle stays.
  b.points[4].flags = 0;
  b.movePoint(3, {850, 3});
  EXPECT_EQ(b.points[5].x, 960.0f);
  EXPECT_EQ(b.points[5].y, 1.5f);
}

TEST(Bezier, HandleMovesStayBetweenTheKnots) {
  const struct {
    int index;
    float x, expect;
  } cases[] = {
      {3, 600, 720}, {3, 950, 900}, {3, 800, 800}, {5, 1200, 1080}, {5, 850, 900}, {5, 1000, 1000},
      {0, -1000, -1000}, {0, 800, 720}, {8, 5000, 5000}, {8, 1000, 1080}, {6, 850, 900}, {2, 950, 900},
  };
  for (const auto& c : cases) {
    Bezier b = temperatureCurve();
    for (int k = 1; k < 9; k += 3) b.points[k].flags = 0;
    b.movePoint(c.index, {c.x, 0.5f});
    EXPECT_EQ(b.points[c.index].x, c.expect) << c.index << " " << c.x;
    EXPECT_EQ(b.points[c.index].y, 0.5f);
  }
}

TEST(Bezier, KnotMovesWithItsHandlesAndIsClamped) {
  const struct {
    float prevOut, x, y;
    float knot;
  } cases[] = {
      {765, 930, 2, 930},   // free
      {765, 700, 2, 765},   // the in-handle would pass knot 720
      {800, 700, 2, 800},   // then no further left than the previous out-handle
      {765, 1200, 2, 1035}, // the out-handle would pass knot 1080
  };
  for (const auto& c : cases) {
    Bezier b = temperatureCurve();
    b.points[2].x = c.prevOut;
    b.movePoint(4, {c.x, c.y});
    EXPECT_EQ(b.points[4].x, c.knot) << c.x;
    EXPECT_EQ(b.points[4].y, c.y);
    EXPECT_EQ(b.points[3].x, c.knot - 45) << c.x;
    EXPECT_EQ(b.points[5].x, c.knot + 45) << c.x;
    EXPECT_EQ(b.points[3].y, c.y);
    EXPECT_EQ(b.points[5].y, c.y);
  }
  // The next in-handle bounds the knot too.
  Bezier b = temperatureCurve();
  b.points[6].x = 980;
  b.movePoint(4, {1100, 1});
  EXPECT_EQ(b.points[4].x, 980.0f);
  // With the neighbour handles out of the way, the knot's own handles stop it at 45 from the knots.
  b = temperatureCurve();
  b.points[2].x = 730;
  b.points[6].x = 1075;
  b.movePoint(4, {1200, 1});
  EXPECT_EQ(b.points[4].x, 1035.0f);
  b.movePoint(4, {600, 1});
  EXPECT_EQ(b.points[4].x, 765.0f);
  // The end knots have only one neighbour.
  b = temperatureCurve();
  b.movePoint(1, {100, 0});
  EXPECT_EQ(b.points[1].x, 100.0f);
  EXPECT_EQ(b.points[0].x, 55.0f);
  b.movePoint(7, {3000, 0});
  EXPECT_EQ(b.points[7].x, 3000.0f);
}

TEST(Bezier, MovesOutsideFunctionModeAndOutOfRange) {
  Bezier b = temperatureCurve();
  b.flags = 0;
  b.movePoint(4, {2000, -1});
  EXPECT_EQ(b.points[4].x, 2000.0f);
  EXPECT_EQ(b.points[4].y, -1.0f);
  EXPECT_EQ(b.points[3].x, 855.0f);
  EXPECT_EQ(b.points[5].x, 945.0f);
  b.movePoint(3, {5000, 7});
  EXPECT_EQ(b.points[3].x, 5000.0f);
  EXPECT_EQ(b.points[5].y, 1.0f);
  float dx = -1000;
  EXPECT_FALSE(b.clampMove(4, dx));
  EXPECT_EQ(dx, -1000.0f);
  EXPECT_FALSE(b.limitHandle(5));

  Bezier f = temperatureCurve();
  const Bezier ref = temperatureCurve();
  for (int i : {-1, 9, 100}) f.movePoint(i, {0, 0});
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(f.points[i].x, ref.points[i].x);
    EXPECT_EQ(f.points[i].y, ref.points[i].y);
  }
}

TEST(Bezier, ClampMove) {
  const struct {
    int index;
    float dx;
    bool clamped;
    float result;
  } cases[] = {
      {4, 10, false, 10},    {4, -200, true, -135}, {4, 200, true, 135}, {3, -200, true, -135},
      {3, 100, true, 45},    {3, 20, false, 20},    {5, -100, true, -45}, {5, 200, true, 135},
      {0, -9000, false, -9000}, {8, 9000, false, 9000}, {1, 500, true, 135},
  };
  const Bezier b = temperatureCurve();
  for (const auto& c : cases) {
    float dx = c.dx;
    EXPECT_EQ(b.clampMove(c.index, dx), c.clamped) << c.index << " " << c.dx;
    EXPECT_EQ(dx, c.result) << c.index << " " << c.dx;
  }
  float dx = 5;
  EXPECT_FALSE(b.clampMove(-1, dx));
  EXPECT_FALSE(b.clampMove(9, dx));
}

TEST(Bezier, LimitHandleKeepsTheDirection) {
  Bezier b = temperatureCurve();
  b.points[5] = Bezier::Point(1200, 1.5f);  // (300, 0.5) from knot (900, 1): cut at 1080
  EXPECT_TRUE(b.limitHandle(5));
  EXPECT_EQ(b.points[5].x, 1080.0f);
  EXPECT_FLOAT_EQ(b.points[5].y, 1.3f);
  EXPECT_FALSE(b.limitHandle(5));
  b.points[3] = Bezier::Point(600, 0.8f);  // (-300, -0.2): cut at 720
  EXPECT_TRUE(b.limitHandle(3));
  EXPECT_EQ(b.points[3].x, 720.0f);
  EXPECT_FLOAT_EQ(b.points[3].y, 0.88f);
  b.points[0].x = -5000;  // the first in-handle and the last out-handle have no neighbour
  EXPECT_FALSE(b.limitHandle(0));
  b.points[8].x = 5000;
  EXPECT_FALSE(b.limitHandle(8));
  EXPECT_FALSE(b.limitHandle(4));  // a knot
  EXPECT_FALSE(b.limitHandle(-3));
  EXPECT_FALSE(b.limitHandle(12));
}

TEST(Bezier, SmoothFlagsFromTheHandles) {
  const struct {
    P2 in, out;
    uint32_t before, after;
  } cases[] = {
      {{-1, 0}, {2, 0}, 0, 1},          // opposite and collinear
      {{-1, -1}, {3, 3}, 6, 7},         // other bits stay
      {{-1, 0}, {2, 1e-5}, 0, 1},       // within 1e-4 of collinear
      {{-1, 0}, {2, 0.5}, 1, 0},        // bent
      {{-1, 0}, {2, 0.5}, 0x11, 0x10},  //
      {{1, 0}, {2, 0}, 1, 0},           // both on one side
      {{0, 0}, {2, 0}, 1, 0},           // a handle on its knot
  };
  for (const auto& c : cases) {
    Bezier b = makeCurve({c.in, {0, 0}, c.out, {c.in.x + 10, 0}, {10, 0}, {c.out.x + 10, 0}});
    b.points[1].flags = c.before;
    b.points[0].flags = 0x40;
    b.updateSmoothFlags();
    EXPECT_EQ(b.points[1].flags, c.after) << c.out.y << " " << c.before;
    EXPECT_EQ(b.points[0].flags, 0x40u);
  }
}

// True when the edit rules of function mode hold, up to float rounding of knot moves.
::testing::AssertionResult ordered(const Bezier& b) {
  if (!b.isValid()) return ::testing::AssertionFailure() << "count " << b.points.count;
  float scale = 1;
  for (int i = 0; i < b.points.count; ++i) scale = std::max(scale, std::fabs(b.points[i].x));
  const float tol = 16 * FLT_EPSILON * scale;
  const int k = b.knotCount();
  for (int j = 0; j < k; ++j) {
    const float in = b.points[3 * j].x, x = b.points[3 * j + 1].x, out = b.points[3 * j + 2].x;
    if (!(in <= x && x <= out)) return ::testing::AssertionFailure() << "knot " << j << ": " << in << " " << x << " " << out;
    if (j > 0 && !(in >= b.points[3 * j - 2].x - tol)) return ::testing::AssertionFailure() << "in-handle " << j;
    if (j + 1 < k && !(out <= b.points[3 * j + 4].x + tol)) return ::testing::AssertionFailure() << "out-handle " << j;
    if (j > 0 && !(b.points[3 * j - 2].x <= x)) return ::testing::AssertionFailure() << "knot order " << j;
  }
  // Single-valued: for increasing x the segment codes never go back.
  const float lo = b.points[0].x - 10, hi = b.points[b.points.count - 1].x + 10;
  int last = -1000;
  for (int i = 0; i <= 1000; ++i) {
    float t;
    int code = b.findSegment(lo + (hi - lo) * float(i) / 1000.0f, t);
    const int rank = code == Bezier::kLeft ? -1 : code == Bezier::kRight ? 1 << 30 : code;
    if (rank < last) return ::testing::AssertionFailure() << "segment " << code << " after " << last;
    last = rank;
  }
  return ::testing::AssertionSuccess();
}

TEST(Bezier, RandomEditsKeepTheFunctionOrder) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    Bezier b = temperatureCurve();
    for (int step = 0; step < 250; ++step) {
      const int n = b.points.count;
      const float lo = b.points[1].x, hi = b.points[n - 2].x;
      const int what = int(rng() % 4);
      if (what == 0 && n < 60) {
        const float x = lo - 100 + (hi - lo + 200) * unit(rng);
        const int k = b.insertKnot({x, unit(rng)}, rng() % 2 == 0);
        ASSERT_GT(k, 0);
        ASSERT_EQ(k % 3, 1);
        EXPECT_EQ(b.points[k].x, x);
      } else if (what == 1) {
        // A handle dragged to a target on its own side of its knot.
        const int i = int(rng() % unsigned(n)) / 3 * 3 + (rng() % 2 == 0 ? 0 : 2);
        const float knot = b.points[i % 3 == 0 ? i + 1 : i - 1].x;
        const float reach = 300 * unit(rng);
        b.movePoint(i, {i % 3 == 0 ? knot - reach : knot + reach, 2 * unit(rng) - 0.5f});
      } else {
        const int i = int(rng() % unsigned(n)) / 3 * 3 + 1;
        float dx = 400 * (unit(rng) - 0.5f);
        const float want = dx;
        const bool clamped = b.clampMove(i, dx);
        EXPECT_EQ(clamped, dx != want);
        b.movePoint(i, {b.points[i].x + dx, b.points[i].y + unit(rng) - 0.5f});
      }
      ASSERT_TRUE(ordered(b)) << "seed " << seed << " step " << step << " edit " << what;
    }
  }
}

}  // namespace
