// LumoUtils::PinholeCamera: parameters, the thin-lens ray (power, blades, anisotropy) and the
// projection through the lens, against the thin-lens geometry worked out by hand.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "CameraTestUtil.h"
#include "max/cameras/PinholeCamera.h"

using namespace camtest;
using LumoUtils::CameraRay;
using LumoUtils::PinholeCamera;

namespace {

// Nonzero and different in each coordinate, so an offset that loses the camera position or swaps
// two axes shows up in the results.
const Vector kP = v3(1, 2, 3);

// 200 x 100, a quarter turn across, looking along +y from kP: sx = 0.01, sy = -0.01.
PinholeCamera plainPinhole(float aperture = 0, float focus = 1, float bias = 0, bool blades = false, int count = 6,
                           float rotation = 0, float g = 0, float aspect = 1) {
  PinholeCamera c;
  // The vectors are direction, up and right in that order, which makes right the world x axis and
  // up the world z axis.
  c.setFrame(kP, v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0));
  // The last argument multiplies the tangent of half the angle: sx = 2 * tan(pi / 4) * 1 / 200 =
  // 0.01, and sy is -sx / aspect.
  c.setParams(200, 100, float(M_PI / 2), aspect, aperture, focus, bias, blades, count, rotation, g, 1);
  return c;
}

// Lens offsets along right and up, read back from the ray origin.
std::pair<double, double> offsetsOf(const CameraRay& r) {
  // Valid only for the frame of plainPinhole, where right is x and up is z. An offset along the
  // view direction, o.y, is dropped.
  const Vector o = minus(r.origin.xyz(), kP);
  return {o.x, o.z};
}

TEST(PinholeCamera, ConstructorDefaults) {
  PinholeCamera c;
  EXPECT_EQ(c.w, 320.0f);
  EXPECT_EQ(c.h, 400.0f);
  EXPECT_EQ(c.fov, 0.7853982f);
  EXPECT_EQ(c.lensPower, 1.0f);
  EXPECT_EQ(c.anisotropy, 0.0f);
  EXPECT_TRUE(near(c.direction.xyz(), v3(0, 1, 0), 0));
  EXPECT_TRUE(near(c.up.xyz(), v3(0, 0, 1), 0));
  EXPECT_TRUE(near(c.right.xyz(), v3(1, 0, 0), 0));
}

TEST(PinholeCamera, SetParams) {
  PinholeCamera c;
  c.setParams(400, 300, 1.0f, 2.0f, 0.5f, 3.0f, 1.0f, true, 7, 0.25f, 0.5f, 1.5f);
  // Half of the angle 1.0 goes into the tangent, and the height 300 plays no part in either pixel
  // size.
  EXPECT_FLOAT_EQ(c.sx, float(2 * std::tan(0.5) * 1.5 / 400));
  // Negative because screen y grows downwards while up points the other way; the 2 is the aspect.
  EXPECT_FLOAT_EQ(c.sy, -c.sx / 2);
  EXPECT_FLOAT_EQ(c.lensPower, 0.5f);  // 1 / (bias + 1)
  // Same camera, only the bias changes sign, so the power must be worked out again: 1 - (-2) = 3.
  c.setParams(400, 300, 1.0f, 2.0f, 0.5f, 3.0f, -2.0f, true, 7, 0.25f, 0.5f, 1.5f);
  EXPECT_FLOAT_EQ(c.lensPower, 3.0f);  // 1 - bias
  EXPECT_EQ(c.bladesOn, 1);
  EXPECT_EQ(c.bladeCount, 7);
  EXPECT_EQ(c.focusDistance, 3.0f);
}

// A ray is direction + right * (x - 100) * sx + up * (y - 50) * sy, then normalised. At x = 200
// the right part is 100 * 0.01 = 1, which gives 45 degrees; at y = 0 the up part is -50 * -0.01 =
// 0.5.
TEST(PinholeCamera, PlainRays) {
  const PinholeCamera c = plainPinhole();
  struct Case {
    double x, y;
    Vector dir;
  } cases[] = {{100, 50, v3(0, 1, 0)},
               {200, 50, unit(v3(1, 1, 0))},
               {0, 50, unit(v3(-1, 1, 0))},
               {100, 0, unit(v3(0, 1, 0.5))},
               {100, 100, unit(v3(0, 1, -0.5))}};
  for (const Case& k : cases) {
    CameraRay r;
    ASSERT_TRUE(c.getScreenRay(k.x, k.y, 0, 0, r, nullptr));
    // With aperture 0 the origin has to be the camera position exactly, hence the zero tolerance.
    EXPECT_TRUE(near(r.origin.xyz(), kP, 0)) << k.x << "," << k.y;
    EXPECT_TRUE(near(r.direction.xyz(), k.dir, 1e-6)) << k.x << "," << k.y;
  }
}

TEST(PinholeCamera, ProjectionOnAxisAndBehind) {
  const PinholeCamera c = plainPinhole();
  // Start values that no case expects, so an output left unwritten is noticed.
  float x = -1, y = -1;
  ASSERT_TRUE(c.mapToScreen(plus(kP, v3(0, 5, 0)), x, y, 0, 0));
  EXPECT_FLOAT_EQ(x, 100);
  EXPECT_FLOAT_EQ(y, 50);
  // Rejected in turn: a point behind, one at a right angle, one with cosine 0.0009 and so just
  // under the limit, and the camera position itself, which has no direction to measure.
  for (const Vector& q : {plus(kP, v3(0, -1, 0)), plus(kP, v3(1, 0, 0)), plus(kP, v3(1, 0.0009, 0)), kP}) {
    x = y = -1;
    EXPECT_FALSE(c.mapToScreen(q, x, y, 0, 0));
    // A rejected point sets both outputs to 0. That is also a valid screen corner, so callers must
    // go by the return value.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
  }
  // Just inside the 0.001 cosine: in front.
  EXPECT_TRUE(c.mapToScreen(plus(kP, v3(1, 0.0011, 0)), x, y, 0, 0));
}

TEST(PinholeCamera, ToScreenSpace) {
  const PinholeCamera c = plainPinhole();
  // The point is 0.5 right, 2 ahead and 0.25 up. Dividing by the depth gives 0.25 and 0.125, so x
  // = 100 + 0.25 / 0.01 = 125 and y = 50 - 0.125 / 0.01 = 37.5. Both z and w equal 1 / 2, the
  // reciprocal of the depth.
  const LumoUtils::CameraVector s = c.toScreenSpace(plus(kP, v3(0.5, 2, 0.25)));
  EXPECT_FLOAT_EQ(s.x, 125);
  EXPECT_FLOAT_EQ(s.y, 37.5);
  EXPECT_FLOAT_EQ(s.z, 0.5);
  EXPECT_FLOAT_EQ(s.w, 0.5);
  EXPECT_FLOAT_EQ(c.getDepth(plus(kP, v3(0.5, 2, 0.25))), 2);
}

TEST(PinholeCamera, RayAndProjectionAgree) {
  // A tilted frame from setTransform; with a lens, the same lens sample on both sides.
  for (float aperture : {0.0f, 0.4f}) {
    PinholeCamera c;
    c.setTransform(v3(-2, 1, 4), v3(3, 6, 1), v3(0, 0, 1));
    c.setParams(320, 240, 1.1f, 1.25f, aperture, 4.0f, 0.5f, false, 6, 0, 0.3f, 1.2f);
    // Both loops include the borders of the 320 x 240 image, giving 11 x 11 positions.
    for (double y = 0; y <= 240; y += 24) {
      for (double x = 0; x <= 320; x += 32) {
        for (auto [u, v] : {std::pair{0.0f, 0.0f}, std::pair{0.6f, 0.3f}, std::pair{1.0f, 0.85f}}) {
          CameraRay r;
          ASSERT_TRUE(c.getScreenRay(x, y, u, v, r, nullptr));
          // Distances short of, around and well beyond the focus distance of 4.
          for (double t : {0.5, 4.0, 30.0}) {
            float sx, sy;
            // The projection needs the u, v of the ray: away from the focus distance, another lens
            // point would see the same point at another pixel.
            ASSERT_TRUE(c.mapToScreen(plus(r.origin.xyz(), times(r.direction.xyz(), t)), sx, sy, u, v));
            EXPECT_NEAR(sx, x, 2e-3) << x << "," << y << " t " << t;
            EXPECT_NEAR(sy, y, 2e-3) << x << "," << y << " t " << t;
          }
        }
      }
    }
  }
}

// With aperture 2 the radius is 2 * u^(power / 2), and v is the fraction of a full turn starting
// at right. For u = 0.25 and power 1 that is 2 * 0.5 = 1. Anisotropy 0.5 doubles the offset along
// right and halves the one along up; -0.5 does the reverse.
TEST(PinholeCamera, LensOffsetsByPowerAndAnisotropy) {
  struct Case {
    float bias, g, u, v;
    double ox, oy;
  } cases[] = {
      {0, 0, 0.25f, 0, 1, 0},          {0, 0, 0.25f, 0.25f, 0, 1},
      {0, 0.5f, 0.25f, 0, 2, 0},       {0, 0.5f, 0.25f, 0.25f, 0, 0.5},
      {0, -0.5f, 0.25f, 0, 0.5, 0},    {0, -0.5f, 0.25f, 0.25f, 0, 2},
      {1, 0, 0.25f, 0, std::sqrt(2.0), 0},  // power 1/2: r = sqrt(sqrt(u))
      {-1, 0, 0.25f, 0, 0.5, 0},       // power 2: r = u
  };
  for (const Case& k : cases) {
    const PinholeCamera c = plainPinhole(2, 1, k.bias, false, 6, 0, k.g);
    CameraRay r;
    ASSERT_TRUE(c.getScreenRay(100, 50, k.u, k.v, r, nullptr));
    auto [ox, oy] = offsetsOf(r);
    EXPECT_NEAR(ox, k.ox, 1e-5) << k.bias << " " << k.g << " " << k.v;
    EXPECT_NEAR(oy, k.oy, 1e-5) << k.bias << " " << k.g << " " << k.v;
  }
}

TEST(PinholeCamera, BladeLensPointsLieInsideThePolygon) {
  const int n = 5;
  const float a = 2, rot = 0.3f;
  const PinholeCamera c = plainPinhole(a, 1, 0, true, n, rot, 0);
  double outermost = 0;
  // u runs up to and including 1, the rim of the lens, while v stops short of a full turn. 97 is
  // not a multiple of the 5 blades, so the samples fall at different places within each blade.
  for (int i = 0; i <= 40; ++i) {
    for (int j = 0; j < 97; ++j) {
      const float u = i / 40.0f, v = j / 97.0f;
      CameraRay r;
      ASSERT_TRUE(c.getScreenRay(100, 50, u, v, r, nullptr));
      auto [ox, oy] = offsetsOf(r);
      // Inside every edge of the polygon with corners at 2 pi k / n + rot, radius a.
      double worst = 1e9;
      for (int k = 0; k < n; ++k) {
        const double t0 = 2 * M_PI * k / n + rot, t1 = 2 * M_PI * (k + 1) / n + rot;
        const double x0 = a * std::cos(t0), y0 = a * std::sin(t0), x1 = a * std::cos(t1), y1 = a * std::sin(t1);
        const double ex = x1 - x0, ey = y1 - y0;
        // Signed distance from the edge, positive on the inner side because the corners run
        // counter-clockwise. The smallest over the edges decides: the lens centre gives 2 * cos(pi
        // / 5) = 1.618 for each of them, and a negative value means outside.
        worst = std::fmin(worst, (ex * (oy - y0) - ey * (ox - x0)) / std::hypot(ex, ey));
      }
      EXPECT_GE(worst, -1e-5) << u << "," << v;
      if (i == 40) {
        EXPECT_NEAR(worst, 0, 1e-5) << v;  // the full radius lies on an edge
      }
      // Lying on an edge is not enough: samples bunched around the middle of the edges would pass
      // the checks above, so the largest radius is kept as well.
      outermost = std::fmax(outermost, std::hypot(ox, oy));
    }
  }
  EXPECT_NEAR(outermost, a, 1e-3);  // the corners are reached
}

TEST(PinholeCamera, FullAnisotropyAtTheLensCentreGivesThePlainRay) {
  const PinholeCamera plain = plainPinhole(1.5f, 2, 0, true, 6, 0.2f, 0);
  for (float g : {1.0f, -1.0f, 0.9999f}) {
    const PinholeCamera c = plainPinhole(1.5f, 2, 0, true, 6, 0.2f, g);
    // The limit keeps 1 - |g| away from zero. A stretch by its reciprocal would be infinite at g =
    // 1, and infinity times the zero offset of the lens centre is NaN.
    EXPECT_LE(std::fabs(c.anisotropy), 0.999f);
    for (auto [x, y] : {std::pair{100.0, 50.0}, std::pair{0.0, 0.0}, std::pair{173.5, 88.0}}) {
      CameraRay r, p;
      ASSERT_TRUE(c.getScreenRay(x, y, 0, 0, r, nullptr));
      ASSERT_TRUE(plain.getScreenRay(x, y, 0, 0, p, nullptr));
      // u = 0 gives radius 0, so no stretch can move the origin and the match must be exact.
      EXPECT_TRUE(near(r.origin.xyz(), p.origin.xyz(), 0)) << g;
      EXPECT_TRUE(near(r.direction.xyz(), p.direction.xyz(), 0)) << g;
      // Off the centre the rays stay finite.
      ASSERT_TRUE(c.getScreenRay(x, y, 0.7f, 0.4f, r, nullptr));
      EXPECT_TRUE(finite(r.origin) && finite(r.direction)) << g;
      float sx, sy;
      // A point on the plain ray, projected by the stretched camera through its lens centre, has
      // to land on the starting pixel.
      EXPECT_TRUE(c.mapToScreen(plus(p.origin.xyz(), times(p.direction.xyz(), 3)), sx, sy, 0, 0));
      EXPECT_NEAR(sx, x, 1e-3);
      EXPECT_NEAR(sy, y, 1e-3);
    }
  }
}

TEST(PinholeCamera, AspectWithoutMeaningCountsAsOne) {
  const PinholeCamera one = plainPinhole(0, 1, 0, false, 6, 0, 0, 1);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Since sy = -sx / aspect, 0 would divide by zero, a negative value would flip the image, an
  // infinite one would flatten it, and NaN would spread into each ray.
  for (float aspect : {0.0f, -2.0f, inf, -inf, nan}) {
    const PinholeCamera c = plainPinhole(0, 1, 0, false, 6, 0, 0, aspect);
    EXPECT_EQ(c.sy, one.sy) << aspect;
    CameraRay r, p;
    // Off centre both ways, so sx and sy both affect the direction: -0.7 along right and -0.4
    // along up.
    ASSERT_TRUE(c.getScreenRay(30, 90, 0, 0, r, nullptr));
    ASSERT_TRUE(one.getScreenRay(30, 90, 0, 0, p, nullptr));
    EXPECT_TRUE(near(r.direction.xyz(), p.direction.xyz(), 0)) << aspect;
  }
  // A real aspect stretches the vertical pixel size.
  EXPECT_FLOAT_EQ(plainPinhole(0, 1, 0, false, 6, 0, 0, 2).sy, one.sy / 2);
}

}  // namespace
