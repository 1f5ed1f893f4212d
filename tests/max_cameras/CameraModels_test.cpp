// The orthographic, spherical, warped-sphere, panorama, cylindric and fish-eye camera models:
// rays and projections against the geometry of each model worked out by hand.
#include <gtest/gtest.h>
#include <cmath>
#include "CameraTestUtil.h"
#include "max/cameras/CylindricCamera.h"
#include "max/cameras/FishEyeCamera.h"
#include "max/cameras/OrthoCamera.h"
#include "max/cameras/PanoramaCamera.h"
#include "max/cameras/SphereCamera.h"
#include "max/cameras/WarpedSphereCamera.h"

using namespace camtest;
using namespace LumoUtils;

namespace {

// Off the origin and different on each axis, so a forgotten position or swapped axes change the
// results.
const Vector kP = v3(1, 2, 3);

// Image right is world x and image up is world z, so expected values can be read off directly.
// Just the size is set here; the scales of each model are left to the caller.
template <class C>
void lookAlongY(C& c, float w, float h) {
  c.setFrame(kP, v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0));
  c.width = w;
  c.height = h;
}

TEST(CameraModels, ConstructedFrames) {
  // The frames are compared with a tolerance of 0, since the constructors store exact values.
  SphereCamera s;
  EXPECT_TRUE(near(s.position.xyz(), v3(0, 0, 0), 0));
  EXPECT_TRUE(near(s.direction.xyz(), v3(0, 1, 0), 0));
  EXPECT_TRUE(near(s.up.xyz(), v3(0, 0, 1), 0));
  EXPECT_TRUE(near(s.right.xyz(), v3(1, 0, 0), 0));
  EXPECT_EQ(s.width, 320.0f);
  EXPECT_EQ(s.height, 240.0f);
  CylindricCamera c;
  EXPECT_EQ(c.perspective, 1);
  EXPECT_EQ(c.cylinderHeight, 100.0f);
  FishEyeCamera f;
  EXPECT_TRUE(near(f.right.xyz(), v3(-1, 0, 0), 0));
  EXPECT_TRUE(near(f.direction.xyz(), v3(0, -1, 0), 0));
  EXPECT_FLOAT_EQ(f.sx, float(2 * std::tan(60.0) / 320));
  EXPECT_FLOAT_EQ(f.sy, float(2 * std::tan(60.0) / 320));
  EXPECT_EQ(f.mirrorCentre.y, 2.0f);
  EXPECT_EQ(f.curve, 1.0f);
  EXPECT_EQ(f.spare, 1.0f);
}

TEST(CameraModels, SetTransformBuildsAnOrthonormalFrame) {
  OrthoCamera c;
  // The target is 5 away and the up vector has length 3, so the exact unit results show that both
  // are normalised.
  c.setTransform(v3(0, 0, 0), v3(0, 5, 0), v3(0, 0, 3));
  EXPECT_TRUE(near(c.direction.xyz(), v3(0, 1, 0), 0));
  EXPECT_TRUE(near(c.right.xyz(), v3(1, 0, 0), 0));
  EXPECT_TRUE(near(c.up.xyz(), v3(0, 0, 1), 0));
  // The fish-eye looks the other way: the same request stores the negated frame, as setFrame does.
  FishEyeCamera f, g;
  f.setTransform(v3(0, 0, 0), v3(0, 5, 0), v3(0, 0, 1));
  g.setFrame(v3(0, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0));
  EXPECT_TRUE(near(f.direction.xyz(), g.direction.xyz(), 0));
  EXPECT_TRUE(near(f.right.xyz(), g.right.xyz(), 0));
  EXPECT_TRUE(near(f.up.xyz(), g.up.xyz(), 0));
}

TEST(OrthoCamera, WindowRaysAndProjection) {
  OrthoCamera c;
  lookAlongY(c, 400, 300);
  // A 4 x 3 window over 400 x 300 pixels makes each pixel 0.01 units wide and high.
  c.orthoWidth = 4;
  c.orthoHeight = 3;
  c.invWidth = 1.0f / 400;
  c.invHeight = 1.0f / 300;
  CameraRay r;
  ASSERT_TRUE(c.getScreenRay(0, 0, 0, 0, r, nullptr));
  // Pixel (0, 0) is the top left corner, half a window to the left and half a window up: (-2, 0,
  // 1.5) from the camera.
  EXPECT_TRUE(near(r.origin.xyz(), plus(kP, v3(-2, 0, 1.5)), 1e-6));
  EXPECT_TRUE(near(r.direction.xyz(), v3(0, 1, 0), 0));
  ASSERT_TRUE(c.getScreenRay(400, 300, 0, 0, r, nullptr));
  EXPECT_TRUE(near(r.origin.xyz(), plus(kP, v3(2, 0, -1.5)), 1e-6));
  float x, y;
  EXPECT_TRUE(c.mapToScreen(plus(kP, v3(1, 5, 0.75)), x, y, 0, 0));
  // x = 200 + 1 / 0.01 = 300 and y = 150 - 0.75 / 0.01 = 75. The depth of 5 has no influence.
  EXPECT_FLOAT_EQ(x, 300);
  EXPECT_FLOAT_EQ(y, 75);
  // Behind the camera: the same coordinates, but false.
  x = y = 0;
  EXPECT_FALSE(c.mapToScreen(plus(kP, v3(1, -5, 0.75)), x, y, 0, 0));
  EXPECT_FLOAT_EQ(x, 300);
  EXPECT_FLOAT_EQ(y, 75);
}

TEST(OrthoCamera, RayAndProjectionAgree) {
  OrthoCamera c;
  // A tilted view off the origin, so the round trip uses each component of the frame.
  c.setTransform(v3(3, -1, 2), v3(-4, 6, 0), v3(0, 0, 1));
  c.width = 640;
  c.height = 480;
  c.orthoWidth = 12;
  c.orthoHeight = 9;
  c.invWidth = 1.0f / 640;
  c.invHeight = 1.0f / 480;
  for (double y = 0; y <= 480; y += 40) {
    for (double x = 0; x <= 640; x += 40) {
      CameraRay r;
      ASSERT_TRUE(c.getScreenRay(x, y, 0, 0, r, nullptr));
      float sx, sy;
      // The distance 7 is arbitrary: in a parallel projection each point of a ray falls on the
      // same pixel.
      EXPECT_TRUE(c.mapToScreen(plus(r.origin.xyz(), times(r.direction.xyz(), 7)), sx, sy, 0, 0));
      EXPECT_NEAR(sx, x, 1e-3);
      EXPECT_NEAR(sy, y, 1e-3);
    }
  }
}

// The whole sphere over a 360 x 180 image: one pixel per degree.
SphereCamera wholeSphere() {
  SphereCamera c;
  c.setTransform(v3(-1, 4, 2), v3(5, 0, 3), v3(0, 0, 1));
  c.width = 360;
  c.height = 180;
  // With these factors a column is 2 pi / 360 and a row pi / 180, which is one degree each.
  c.s1 = 1.0f / 360;
  c.s2 = 1.0f / 180;
  return c;
}

TEST(SphereCamera, ViewDirectionRightAndUp) {
  const SphereCamera c = wholeSphere();
  const Vector P = c.position.xyz(), D = c.direction.xyz(), R = c.right.xyz(), U = c.up.xyz();
  float x, y;
  ASSERT_TRUE(c.mapToScreen(plus(P, times(D, 3)), x, y, 0, 0));
  EXPECT_NEAR(x, 180, 1e-3);
  EXPECT_NEAR(y, 90, 1e-3);
  // x = w/2 + (pi/2) / (2 pi s1)
  ASSERT_TRUE(c.mapToScreen(plus(P, R), x, y, 0, 0));
  EXPECT_NEAR(x, 180 + (M_PI / 2) / (2 * M_PI / 360), 1e-3);
  EXPECT_NEAR(y, 90, 1e-3);
  ASSERT_TRUE(c.mapToScreen(plus(P, times(U, 2)), x, y, 0, 0));
  // Straight up has no azimuth, so x is not checked here.
  EXPECT_NEAR(y, 0, 1e-3);
  CameraRay r;
  ASSERT_TRUE(c.getScreenRay(180, 90, 0, 0, r, nullptr));
  EXPECT_TRUE(near(r.direction.xyz(), D, 1e-6));
  EXPECT_TRUE(near(r.origin.xyz(), P, 0));
  ASSERT_TRUE(c.getScreenRay(270, 90, 0, 0, r, nullptr));
  // Column 270 is 90 columns right of the centre, so 90 degrees to the right; row 45 below is 45
  // degrees up, halfway between D and U.
  EXPECT_TRUE(near(r.direction.xyz(), R, 1e-6));
  ASSERT_TRUE(c.getScreenRay(180, 45, 0, 0, r, nullptr));
  EXPECT_TRUE(near(r.direction.xyz(), unit(plus(D, U)), 1e-6));
  // The camera's own position: the zero vector is left as it is.
  ASSERT_TRUE(c.mapToScreen(P, x, y, 0, 0));
  EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

TEST(SphereCamera, BehindOnTheRightLandsOnTheRightOfTheImage) {
  const SphereCamera c = wholeSphere();
  // Beyond 90 degrees the sine alone is ambiguous: 135 and 45 degrees share it. The negative
  // cosine has to decide, giving column 315 and not 225.
  const double theta = 0.75 * M_PI;  // 135 degrees to the right
  float x, y;
  ASSERT_TRUE(c.mapToScreen(plus(c.position.xyz(), plus(times(c.right.xyz(), std::sin(theta)),
                                                        times(c.direction.xyz(), std::cos(theta)))),
                            x, y, 0, 0));
  EXPECT_NEAR(x, 180 + 135, 1e-3);
  EXPECT_NEAR(y, 90, 1e-3);
}

TEST(SphereCamera, RayAndProjectionAgree) {
  // At 2 pi the image covers the full circle; at 3 radians it covers 1.5 to each side, so s1 must
  // scale the angle in both directions.
  for (float fov : {float(2 * M_PI), 3.0f}) {
    SphereCamera c = wholeSphere();
    c.s1 = 0.15915494f / 360 * fov;
    c.s2 = 1.0f / 180;
    // The rows keep 10 degrees away from the poles, where the azimuth is lost, and the columns
    // stay clear of the seam directly behind the camera.
    for (double y = 10; y <= 170; y += 10) {
      for (double x = 2; x <= 358; x += 12) {
        CameraRay r;
        ASSERT_TRUE(c.getScreenRay(x, y, 0, 0, r, nullptr));
        float sx, sy;
        ASSERT_TRUE(c.mapToScreen(plus(r.origin.xyz(), times(r.direction.xyz(), 5)), sx, sy, 0, 0));
        EXPECT_NEAR(sx, x, 2e-2) << fov << " " << x << "," << y;
        EXPECT_NEAR(sy, y, 2e-2) << fov << " " << x << "," << y;
      }
    }
  }
}

// Rows of the warped sphere and the panorama: e = 2 (h/2 - y) s2, wrapped into [-1, 1].
template <class C>
void checkWarpedRows() {
  // No frame is set, so the expected directions rely on the constructed one: at the origin,
  // looking along y with z up.
  C c;
  c.width = 256;
  c.height = 128;
  c.s1 = 1.0f / 256;
  c.s2 = 1.0f / 128;
  // This is the cosine belonging to a sine of 0.5, so the directions with e = 0.5 or -0.5 have
  // unit length.
  const double s = std::sqrt(0.75);
  // Row 32 gives e = 2 (64 - 32) / 128 = 0.5, and row -32 gives 1.5, which is 2 too high and wraps
  // to -0.5. Column 192 is 64 columns right of the centre, a quarter of 256, hence 90 degrees.
  struct Case {
    double x, y;
    Vector dir;
  } cases[] = {{128, 64, v3(0, 1, 0)},  {128, 32, v3(0, s, 0.5)},  {128, 96, v3(0, s, -0.5)},
               {128, -32, v3(0, s, -0.5)},  // e = 1.5 above the top wraps to -0.5
               {128, 160, v3(0, s, 0.5)},   // e = -1.5 below the bottom wraps to 0.5
               {192, 64, v3(1, 0, 0)},      {64, 64, v3(-1, 0, 0)},   {128, 0, v3(0, 0, 1)}};
  for (const Case& k : cases) {
    CameraRay r;
    ASSERT_TRUE(c.getScreenRay(k.x, k.y, 0, 0, r, nullptr));
    EXPECT_TRUE(near(r.direction.xyz(), k.dir, 1e-6)) << k.x << "," << k.y;
    EXPECT_TRUE(near(r.origin.xyz(), v3(0, 0, 0), 0));
  }
  // Starting from 7 shows that the zeros are really written by a call that returns true.
  float x = 7, y = 7;
  EXPECT_TRUE(c.mapToScreen(v3(0, 5, 0), x, y, 0, 0));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(WarpedSphereCamera, RowsAndWrap) { checkWarpedRows<WarpedSphereCamera>(); }
TEST(PanoramaCamera, RowsAndWrap) { checkWarpedRows<PanoramaCamera>(); }

TEST(CylindricCamera, PerspectiveAndHeightOrthographicRays) {
  CylindricCamera c;
  c.setFrame(kP, v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0));
  c.setParams(200, 100, float(M_PI), float(M_PI / 2), true, 0);
  EXPECT_FLOAT_EQ(c.verticalScale, 1);  // 2 tan(pi/4) h / w
  // Columns span pi over 200 pixels, so column 0 is 90 degrees left and column 150 is 45 degrees
  // right. The vertical part is (50 - y) / 100 times verticalScale, 0.5 at row 0, added to a
  // horizontal unit vector before normalising.
  struct Case {
    double x, y;
    Vector dir;
  } persp[] = {{100, 50, v3(0, 1, 0)}, {0, 50, v3(-1, 0, 0)}, {200, 50, v3(1, 0, 0)},
               {100, 0, unit(v3(0, 1, 0.5))}, {150, 100, unit(v3(std::sqrt(0.5), std::sqrt(0.5), -0.5))}};
  for (const Case& k : persp) {
    CameraRay r;
    ASSERT_TRUE(c.getScreenRay(k.x, k.y, 0, 0, r, nullptr));
    EXPECT_TRUE(near(r.direction.xyz(), k.dir, 1e-6)) << k.x << "," << k.y;
    EXPECT_TRUE(near(r.origin.xyz(), kP, 0));
  }
  c.setParams(200, 100, float(M_PI), float(M_PI / 2), false, 10);
  CameraRay r;
  ASSERT_TRUE(c.getScreenRay(100, 0, 0, 0, r, nullptr));
  // With the flag off, the row moves the origin and no longer tilts the ray: over a height of 10,
  // row 0 starts 5 above the camera and row 100 starts 5 below.
  EXPECT_TRUE(near(r.origin.xyz(), plus(kP, v3(0, 0, 5)), 1e-6));
  EXPECT_TRUE(near(r.direction.xyz(), v3(0, 1, 0), 1e-6));
  ASSERT_TRUE(c.getScreenRay(50, 100, 0, 0, r, nullptr));
  EXPECT_TRUE(near(r.origin.xyz(), plus(kP, v3(0, 0, -5)), 1e-6));
  EXPECT_TRUE(near(r.direction.xyz(), unit(v3(-1, 1, 0)), 1e-6));
  float x = 3, y = 3;
  EXPECT_TRUE(c.mapToScreen(kP, x, y, 0, 0));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

// A fish-eye at kP looking along +y: stored right (-1, 0, 0) and direction (0, -1, 0).
FishEyeCamera fishEye() {
  FishEyeCamera c;
  c.setFrame(kP, v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0));
  // The 2.0 becomes the mirror distance, so the mirror is a unit sphere centred at (0, 2, 0) in
  // the model frame.
  c.setParams(200, 100, 1.0f, 0.8f, false, 2.0f, 1.0f, 0.0f, 1.0f);
  return c;
}

TEST(FishEyeCamera, Params) {
  FishEyeCamera c = fishEye();
  EXPECT_TRUE(near(c.right.xyz(), v3(-1, 0, 0), 0));
  EXPECT_TRUE(near(c.direction.xyz(), v3(0, -1, 0), 0));
  EXPECT_FLOAT_EQ(c.sx, float(2 * std::tan(1.0) / 200));
  EXPECT_FLOAT_EQ(c.sy, float(2 * std::tan(0.8) / 200));  // over the width as well
  EXPECT_EQ(c.halfWidth, 100);
  EXPECT_EQ(c.halfHeight, 50);
  c.setParams(200, 100, 0.5f, 0.4f, true, 7.0f, 1.0f, 0.0f, 1.0f);
  // With the flag set, the distance is 1 / sin(0.4), about 2.57, and the 7 passed in is ignored.
  EXPECT_FLOAT_EQ(c.mirrorCentre.y, float(1 / std::sin(0.4)));
  c.setParams(200, 100, 0.5f, 0.4f, false, 0.5f, 1.0f, 0.0f, 1.0f);
  // A distance of 0.5 is raised to 1, which keeps the lens from starting inside the unit mirror.
  EXPECT_EQ(c.mirrorCentre.y, 1.0f);
}

TEST(FishEyeCamera, CentreRayReflectsBackAlongTheView) {
  const FishEyeCamera c = fishEye();
  CameraRay r;
  // Mirror at (0, 2, 0) in the model frame: the centre ray hits (0, 1, 0) and comes straight back.
  ASSERT_TRUE(c.getScreenRay(100, 50, 0, 0, r, nullptr));
  EXPECT_TRUE(near(r.direction.xyz(), v3(0, 1, 0), 1e-6));
  // The origin is the normal and not the hit point: (0, 1, 0) - (0, 2, 0) = (0, -1, 0), which the
  // stored direction (0, -1, 0) turns into +y.
  EXPECT_TRUE(near(r.origin.xyz(), plus(kP, v3(0, 1, 0)), 1e-6));
  // Off the centre to the right of the image the ray turns to the right, the normal at the hit
  // giving the origin.
  ASSERT_TRUE(c.getScreenRay(130, 50, 0, 0, r, nullptr));
  const double qx = -30 * c.sx;  // model-frame q = (qx, 1, 0) from the origin
  // From |t q - (0, 2, 0)| = 1 follows qq t^2 - 4 t + 3 = 0. Here b is half the linear coefficient
  // and k = 2 * 2 - 1 = 3.
  const double qq = qx * qx + 1, b = -2, k = 3;
  // The smaller root is the near side of the mirror: qx is about -0.467, qq about 1.218 and t
  // about 1.16.
  const double t = (-b - std::sqrt(b * b - k * qq)) / qq;
  const double nx = t * qx, ny = t - 2, nq = nx * qx + ny;
  // Reflection r = q - 2 (n . q) n, which needs a unit n. The mirror's radius of 1 provides that
  // without dividing.
  const double rx = qx - 2 * nq * nx, ry = 1 - 2 * nq * ny;
  // Model x lies along -right, model y along -direction.
  EXPECT_TRUE(near(r.direction.xyz(), unit(v3(-rx, -ry, 0)), 1e-5));
  EXPECT_TRUE(near(r.origin.xyz(), plus(kP, v3(-nx, -ny, 0)), 1e-5));
  EXPECT_GT(r.direction.x, 0);
}

TEST(FishEyeCamera, MissOrInsideLeavesTheModelFrameRay) {
  FishEyeCamera c = fishEye();
  CameraRay r;
  // 60 pixels left: 43 degrees off the axis, past the mirror's 30-degree silhouette.
  EXPECT_FALSE(c.getScreenRay(40, 50, 0, 0, r, nullptr));
  // On a miss the record keeps the ray before the change to world space: kP is not added and the
  // direction is not normalised.
  EXPECT_TRUE(near(r.origin.xyz(), v3(0, 0, 0), 0));
  EXPECT_TRUE(near(r.direction.xyz(), v3(60 * c.sx, 1, 0), 1e-7));
  // The lens inside the mirror.
  c.mirrorCentre.y = 0.5f;
  c.aperture = 0.3f;
  EXPECT_FALSE(c.getScreenRay(100, 80, 1.0f, 0.0f, r, nullptr));
  // The lens sample (1, 0) times the aperture 0.3 moves the origin to x = 0.3, about 0.58 from the
  // mirror's centre and so still inside it.
  EXPECT_TRUE(near(r.origin.xyz(), v3(0.3, 0, 0), 1e-7));
  // Row 80 is 30 rows below the centre, which gives the negative z.
  EXPECT_TRUE(near(r.direction.xyz(), v3(0, 1, -30 * c.sy), 1e-7));
  float x = 5, y = 5;
  // As with the cylindric camera, the call returns true and writes 0, 0 for a point at the camera
  // itself.
  EXPECT_TRUE(c.mapToScreen(kP, x, y, 0, 0));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

}  // namespace
