// MesherView: frames in mesher space, the transform inverse, angles and the axis basis.
#include <gtest/gtest.h>
#include <cmath>
#include "CameraTestUtil.h"
#include "max/cameras/MesherCamera.h"
#include "max/cameras/MesherView.h"

using namespace camtest;

namespace {

// Rotation of 30 degrees about z, scale 2, translation (1, -2, 3).
Matrix43 rotatedScaled() {
  // c is about 1.732 and s is 1. The rows are the images of the axes, so x goes to (1.732, 1, 0).
  const double c = std::cos(M_PI / 6) * 2, s = std::sin(M_PI / 6) * 2;
  return Matrix43{{v3(c, s, 0), v3(-s, c, 0), v3(0, 0, 2), v3(1, -2, 3)}};
}

TEST(MesherView, DefaultsOfTheMesherCamera) {
  const MesherView v;
  EXPECT_EQ(v.width, 100);
  EXPECT_EQ(v.height, 100);
  EXPECT_TRUE(near(v.direction, v3(1, 0, 0), 0));
  EXPECT_TRUE(near(v.upLocal, v3(0, 0, 1), 0));
  EXPECT_TRUE(near(v.rightLocal, v3(0, 1, 0), 0));
  EXPECT_EQ(v.fovH, 60.0f);
  EXPECT_EQ(v.fovV, 60.0f);
  EXPECT_EQ(v.pixelAspect, 1.0f);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(v.mesherTransformInverse.row[i], Matrix43::identity().row[i], 0));
}

// The position (1, 0, 0) becomes row 0 plus the translation, (2.732, -1, 3). The axes keep the
// scale and are not normalised, so up ends with length 2.
TEST(MesherView, SetFrameMapsPositionWithTranslationAndAxesWithout) {
  MesherView v;
  const Matrix43 m = rotatedScaled();
  v.setFrame(v3(1, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0), m);
  const double c = std::cos(M_PI / 6) * 2, s = std::sin(M_PI / 6) * 2;
  EXPECT_TRUE(near(v.position, v3(1, 0, 0), 0));
  EXPECT_TRUE(near(v.positionLocal, v3(1 + c, -2 + s, 3), 1e-6));
  EXPECT_TRUE(near(v.directionLocal, v3(-s, c, 0), 1e-6));
  EXPECT_TRUE(near(v.upLocal, v3(0, 0, 2), 1e-6));
  EXPECT_TRUE(near(v.rightLocal, v3(c, s, 0), 1e-6));
  // The transform itself is not stored.
  EXPECT_TRUE(near(v.mesherTransform.row[3], v3(0, 0, 0), 0));
}

TEST(MesherView, InverseUndoesTheTransform) {
  MesherView v;
  Matrix43 m = rotatedScaled();
  // Negating one element makes the determinant negative and leaves rows 0 and 1 no longer
  // perpendicular, so a transposed and rescaled rotation would not pass as the inverse.
  m.row[0].x = -m.row[0].x;  // mirrored as well
  v.setMesherTransform(m);
  for (const Vector& p : {v3(0, 0, 0), v3(1, 2, 3), v3(-40, 7.5, 0.25)}) {
    EXPECT_TRUE(near(v.mesherTransformInverse.mapPoint(m.mapPoint(p)), p, 1e-4));
    EXPECT_TRUE(near(m.mapDirection(v.mesherTransformInverse.mapDirection(p)), p, 1e-4));
  }
}

TEST(MesherView, SingularTransformGivesNonFiniteInverse) {
  MesherView v;
  // Row 1 is twice row 0, so the determinant is 0.
  v.setMesherTransform(Matrix43{{v3(1, 0, 0), v3(2, 0, 0), v3(0, 0, 1), v3(0, 0, 0)}});
  // One non-finite value among the four is enough to pass.
  EXPECT_FALSE(std::isfinite(v.mesherTransformInverse.row[0].x) && std::isfinite(v.mesherTransformInverse.row[1].x) &&
               std::isfinite(v.mesherTransformInverse.row[0].y) && std::isfinite(v.mesherTransformInverse.row[1].y));
}

TEST(MesherView, FovKeepAspect) {
  MesherView v;
  v.width = 200;
  v.height = 50;
  v.setFovKeepAspect(1.2f);
  EXPECT_FLOAT_EQ(v.fovH, 1.2f);
  // 1.2 x 50 / 200 = 0.3.
  EXPECT_FLOAT_EQ(v.fovV, 0.3f);
  // With a zero side there is no usable aspect: fovH is still set and fovV keeps its earlier 0.7.
  for (auto [w, h] : {std::pair{0, 50}, std::pair{200, 0}, std::pair{0, 0}}) {
    MesherView z;
    z.width = w;
    z.height = h;
    z.fovV = 0.7f;
    z.setFovKeepAspect(1.5f);
    EXPECT_EQ(z.fovH, 1.5f);
    EXPECT_EQ(z.fovV, 0.7f);
  }
  // Sets both angles as given, without regard to the 200 x 50 image.
  v.setMaxAngles(2.0f, 3.0f);
  EXPECT_EQ(v.fovH, 2.0f);
  EXPECT_EQ(v.fovV, 3.0f);
}

// Each view looks down the negative axis. Axis 2 needs y as its up vector, because z is its own
// line of sight.
TEST(MesherView, AxisViewBasis) {
  struct Case {
    int axis;
    Vector direction, up;
  } cases[] = {{0, v3(-1, 0, 0), v3(0, 0, 1)}, {1, v3(0, -1, 0), v3(0, 0, 1)}, {2, v3(0, 0, -1), v3(0, 1, 0)}};
  for (const Case& c : cases) {
    Vector d, u, r;
    makeAxisViewBasis(c.axis, d, u, r);
    EXPECT_TRUE(near(d, c.direction, 0)) << c.axis;
    EXPECT_TRUE(near(u, c.up, 0)) << c.axis;
    EXPECT_TRUE(near(r, v3(1, 0, 0), 0)) << c.axis;
  }
}

}  // namespace
