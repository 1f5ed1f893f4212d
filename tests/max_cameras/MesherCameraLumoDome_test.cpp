// MesherCameraLumoDome: the equidistant dome mapping worked out by hand: the image centre is the
// view direction, the image ellipse the cone of half angle fovH / 2, a mirroring mesher
// transform mirrors the image in x.
#include <gtest/gtest.h>
#include <cmath>
#include "CameraTestUtil.h"
#include "max/cameras/MesherCameraLumoDome.h"

using namespace camtest;

namespace {

const Matrix43 kRotatedScaled{{v3(0, 2, 0), v3(-2, 0, 0), v3(0, 0, 2), v3(3, -1, 4)}};
// The same with the first row negated: a negative determinant.
const Matrix43 kMirrored{{v3(0, -2, 0), v3(-2, 0, 0), v3(0, 0, 2), v3(3, -1, 4)}};

MesherCameraLumoDome domeOf(const MesherView& v) {
  MesherCameraLumoDome d;
  d.setView(v, true, true);  // requested flips are not applied
  return d;
}

MesherView domeView(const Matrix43& m, float fovH = 2.4f) {
  return viewOf(200, 100, fovH, v3(1, 2, 3), unit(v3(1, 1, 0)), v3(0, 0, 1), unit(v3(1, -1, 0)), m);
}

TEST(MesherCameraLumoDome, ImageCentreIsTheViewDirection) {
  const MesherCameraLumoDome d = domeOf(domeView(kRotatedScaled));
  EXPECT_EQ(d.flipX, 0);
  EXPECT_EQ(d.flipY, 0);
  EXPECT_TRUE(near(d.screenToDomeDirection(100, 50), unit(v3(1, 1, 0)), 1e-7));
  EXPECT_TRUE(near(d.screenToWorldDir(100, 50), kRotatedScaled.mapDirection(unit(v3(1, 1, 0))), 1e-6));
  // And back: a point along the view direction maps to the centre, z the mesher distance.
  const Vector s = d.mapToScreen(kRotatedScaled.mapPoint(plus(v3(1, 2, 3), times(unit(v3(1, 1, 0)), 5))));
  EXPECT_NEAR(s.x, 100, 1e-4);
  EXPECT_NEAR(s.y, 50, 1e-4);
  EXPECT_NEAR(s.z, 10, 1e-5);
}

TEST(MesherCameraLumoDome, ImageEllipseIsTheConeOfHalfTheFov) {
  const float fovH = 2.4f;
  const MesherCameraLumoDome d = domeOf(domeView(Matrix43::identity(), fovH));
  const Vector D = unit(v3(1, 1, 0)), U = v3(0, 0, 1), R = unit(v3(1, -1, 0));
  for (double phi = 0; phi < 2 * M_PI; phi += M_PI / 6) {
    const float x = float(100 + 100 * std::cos(phi)), y = float(50 - 50 * std::sin(phi));
    const Vector got = d.screenToDomeDirection(x, y);
    const Vector want = plus(times(D, std::cos(fovH / 2)),
                             times(plus(times(R, std::cos(phi)), times(U, std::sin(phi))), std::sin(fovH / 2)));
    EXPECT_TRUE(near(got, want, 1e-6)) << phi;
    EXPECT_NEAR(angleBetween(got, D), fovH / 2, 1e-5) << phi;
    const Vector s = d.mapToScreen(plus(v3(1, 2, 3), times(want, 3)));
    EXPECT_NEAR(s.x, x, 1e-3) << phi;
    EXPECT_NEAR(s.y, y, 1e-3) << phi;
  }
}

TEST(MesherCameraLumoDome, MirroringTransformMirrorsTheImageInX) {
  const MesherCameraLumoDome plain = domeOf(domeView(kRotatedScaled));
  const MesherCameraLumoDome mirrored = domeOf(domeView(kMirrored));
  EXPECT_EQ(mirrored.flipX, 1);
  EXPECT_EQ(mirrored.flipY, 0);
  // A world point 0.5 rad to the right of the view direction and 0.3 rad up.
  const Vector D = unit(v3(1, 1, 0)), U = v3(0, 0, 1), R = unit(v3(1, -1, 0));
  const Vector toRight = plus(times(D, std::cos(0.5)), times(R, std::sin(0.5)));
  const Vector world = plus(v3(1, 2, 3), times(plus(times(toRight, std::cos(0.3)), times(U, std::sin(0.3))), 4));
  const Vector a = plain.mapToScreen(kRotatedScaled.mapPoint(world));
  const Vector b = mirrored.mapToScreen(kMirrored.mapPoint(world));
  EXPECT_GT(a.x, 100);
  EXPECT_NEAR(b.x, 200 - a.x, 1e-3);
  EXPECT_NEAR(b.y, a.y, 1e-3);
  EXPECT_LT(a.y, 50);
  // The mirrored dome's ray through the mirrored pixel is the same world direction.
  const Vector world0 = plain.screenToDomeDirection(a.x, a.y);
  EXPECT_TRUE(near(plain.screenToWorldDir(a.x, a.y), kRotatedScaled.mapDirection(world0), 1e-6));
  EXPECT_TRUE(near(mirrored.screenToWorldDir(200 - a.x, a.y), kMirrored.mapDirection(world0), 1e-5));
}

TEST(MesherCameraLumoDome, PixelAspectDividesTheUpAxis) {
  // The top centre (rho = 1 straight up) lies at fovH / 2 only with aspect 1; with aspect 2
  // its up coefficient counts half.
  const float fovH = 2.0f;
  for (float aspect : {1.0f, 2.0f, 0.0f}) {
    MesherView v = viewOf(100, 100, fovH, v3(0, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0));
    v.pixelAspect = aspect;
    const MesherCameraLumoDome d = domeOf(v);
    const double k = aspect == 0.0f ? 1.0 : 1.0 / aspect;
    const double want = std::atan(std::tan(fovH / 2) * k);
    EXPECT_NEAR(angleBetween(d.screenToDomeDirection(50, 0), v3(0, 1, 0)), want, 1e-6) << aspect;
  }
}

TEST(MesherCameraLumoDome, KeepsSubpixelPrecisionNearTheCentre) {
  // A 2000-pixel hemisphere: within a pixel of the centre the angle from the view direction is
  // below 1e-3 rad, where its cosine differs from 1 by a few float steps only (within 1e-4
  // rad, 0.064 pixels, everything maps to the centre).
  const MesherCameraLumoDome d = domeOf(viewOf(2000, 2000, float(M_PI), v3(0, 0, 0), v3(0, 1, 0), v3(0, 0, 1),
                                               v3(1, 0, 0)));
  for (double offset : {0.13, 0.3, 0.71, 1.5}) {
    // The angle grows by (pi / 2) / 1000 per pixel from the centre.
    const double a = offset * M_PI / 2000;
    const Vector s = d.mapToScreen(v3(std::sin(a), std::cos(a), 0));
    EXPECT_NEAR(s.x, 1000 + offset, 2e-3) << offset;
    EXPECT_NEAR(s.y, 1000, 2e-3) << offset;
  }
}

TEST(MesherCameraLumoDome, DegenerateInputs) {
  // No angle to map with: (0, 0, 1).
  for (float fovH : {0.0f, 5e-5f, NAN}) {
    MesherView v = domeView(Matrix43::identity());
    v.fovH = fovH;
    const Vector s = domeOf(v).mapToScreen(v3(5, 5, 5));
    EXPECT_TRUE(near(s, v3(0, 0, 1), 0)) << fovH;
  }
  // The camera's own position maps to the centre at distance 0.
  const MesherCameraLumoDome d = domeOf(domeView(kRotatedScaled));
  EXPECT_TRUE(near(d.mapToScreen(kRotatedScaled.mapPoint(v3(1, 2, 3))), v3(100, 50, 0), 1e-5));
  Vector out;
  EXPECT_FALSE(d.intersectAxisPlane(100, 50, 0, 3, out));
  // The centre ray is horizontal in mesher z: parallel to a plane of constant z.
  EXPECT_FALSE(d.intersectAxisPlane(100, 50, 0, 2, out));
  // Below the centre the ray falls to z = 0 in front of the camera; a plane above is behind it.
  ASSERT_TRUE(d.intersectAxisPlane(100, 90, 0, 2, out));
  EXPECT_NEAR(out.z, 0, 1e-5);
  EXPECT_FALSE(d.intersectAxisPlane(100, 90, 20, 2, out));
  EXPECT_TRUE(d.getScreenFlag());
}

}  // namespace
