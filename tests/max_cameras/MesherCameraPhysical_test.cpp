// MesherCameraPhysical: the tilted and shifted frame, agreement with the default camera for a
// plain lens, and the equidistant fallback behind the camera, worked out by hand.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "CameraTestUtil.h"
#include "max/cameras/MesherCameraDefault.h"
#include "max/cameras/MesherCameraPhysical.h"

using namespace camtest;

namespace {

void plainSetup(MesherCameraPhysical& c, const MesherView& v) {
  c.setup(v, 0, 0, 0, 0, 1, 0.7f, 250, 6, 0.3f, 0.2f, 0.4f);  // lens values that the centre of the lens ignores
}

TEST(MesherCameraPhysical, PlainLensProjectsAsTheDefaultCameraWithWorldDistance) {
  const double c = std::cos(0.7), s = std::sin(0.7);
  const std::vector<Matrix43> transforms = {
      Matrix43::identity(),
      Matrix43{{v3(2 * c, 2 * s, 0), v3(-2 * s, 2 * c, 0), v3(0, 0, -0.7), v3(4, -5, 6)}},
      Matrix43{{v3(-1, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(0, 0, 3)}},
  };
  const Vector pos = v3(1, -3, 8), dir = unit(v3(0.3, 1, -0.6)), right = unit(v3(1, -0.3, 0));
  const Vector up = unit(v3(0.18, 0.6, 1.09));
  for (float aspect : {1.0f, 1.25f}) {
    for (const Matrix43& m : transforms) {
      MesherView v = viewOf(320, 240, 0.9f, pos, dir, up, right, m);
      v.pixelAspect = aspect;
      MesherCameraDefault def;
      def.setup(v);
      MesherCameraPhysical phys;
      plainSetup(phys, v);
      for (double a : {-0.35, 0.0, 0.2}) {
        for (double b : {-0.25, 0.0, 0.3}) {
          for (double dist : {0.5, 40.0}) {
            const Vector world = plus(pos, times(plus(dir, plus(times(right, a), times(up, b))), dist));
            const Vector p = m.mapPoint(world);
            const Vector e = def.mapToScreen(p), g = phys.mapToScreen(p);
            EXPECT_NEAR(g.x, e.x, 2e-3) << aspect << " " << a << " " << b << " " << dist;
            EXPECT_NEAR(g.y, e.y, 2e-3) << aspect << " " << a << " " << b << " " << dist;
            const double d = std::sqrt(dotd(minus(world, pos), minus(world, pos)));
            EXPECT_NEAR(g.z, d, 1e-5 * d);
          }
        }
      }
    }
  }
}

TEST(MesherCameraPhysical, TiltAndShiftMoveTheFrame) {
  const Matrix43 m{{v3(2, 0, 0), v3(0, 2, 0), v3(0, 0, 2), v3(1, 1, 1)}};
  const MesherView v = viewOf(200, 100, 1.0f, v3(0, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0), m);
  MesherCameraPhysical c;
  c.setup(v, 0.2f, -0.1f, 0.3f, 0.05f, 1, 0, 1, 0, 0, 0, 0);
  // U' = U + vt D, R' = R + ht D, D' = D - hs R - vs U.
  const Vector up = v3(0, -0.1, 1), right = v3(1, 0.2, 0), dir = v3(-0.3, 1, -0.05);
  EXPECT_TRUE(near(c.view.up, up, 1e-7));
  EXPECT_TRUE(near(c.view.right, right, 1e-7));
  EXPECT_TRUE(near(c.view.direction, dir, 1e-7));
  EXPECT_TRUE(near(c.view.upLocal, times(up, 2), 1e-6));
  EXPECT_TRUE(near(c.view.directionLocal, times(dir, 2), 1e-6));
  EXPECT_TRUE(near(c.view.positionLocal, v3(1, 1, 1), 0));
  EXPECT_EQ(c.tilt[0], 0.2f);
  EXPECT_EQ(c.tilt[1], -0.1f);
  EXPECT_EQ(c.shift[0], 0.3f);
  EXPECT_EQ(c.shift[1], 0.05f);
  // The centre ray runs along D', rotated into mesher space.
  EXPECT_TRUE(near(c.screenToWorldDir(100, 50), times(unit(dir), 2), 1e-6));
  // A point along D' projects to the centre.
  const Vector s = c.mapToScreen(m.mapPoint(times(dir, 7)));
  EXPECT_NEAR(s.x, 100, 1e-3);
  EXPECT_NEAR(s.y, 50, 1e-3);
}

TEST(MesherCameraPhysical, BehindTheCameraTakesTheEquidistantMapping) {
  // 200 x 100, fovH 1, fovV 0.5, looking along +y: the angle from the view direction maps
  // linearly, fovH / 2 reaching the image's half width.
  MesherView v = viewOf(200, 100, 1.0f, v3(0, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0));
  ASSERT_FLOAT_EQ(v.fovV, 0.5f);
  MesherCameraPhysical c;
  plainSetup(c, v);
  const Vector right = c.mapToScreen(v3(5 * std::sin(2.0), 5 * std::cos(2.0), 0));
  EXPECT_NEAR(right.x, 100 + 2.0 / 0.5 * 100, 1e-3);
  EXPECT_NEAR(right.y, 50, 1e-3);
  EXPECT_NEAR(right.z, 5, 1e-5);
  const Vector above = c.mapToScreen(v3(0, 3 * std::cos(2.5), 3 * std::sin(2.5)));
  EXPECT_NEAR(above.x, 100, 1e-3);
  EXPECT_NEAR(above.y, 50 - 2.5 / 0.25 * 50, 1e-3);
  EXPECT_NEAR(above.z, 3, 1e-5);
}

TEST(MesherCameraPhysical, TruncatedBladeCountAndScreenFlag) {
  const MesherView v = viewOf(100, 100, 1.0f, v3(0, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0));
  MesherCameraPhysical c;
  c.setup(v, 0, 0, 0, 0, 1, 1, 10, 5.8f, 0, 0, 0);
  EXPECT_EQ(c.pinhole.bladeCount, 5);
  EXPECT_EQ(c.pinhole.bladesOn, 1);
  c.setup(v, 0, 0, 0, 0, 1, 1, 10, 0.0f, 0, 0, 0);
  EXPECT_EQ(c.pinhole.bladesOn, 0);
  // A count with no integer part in range keeps the round lens and finite rays.
  c.setup(v, 0, 0, 0, 0, 1, 1, 10, NAN, 0, 0, 0);
  EXPECT_EQ(c.pinhole.bladeCount, 0);
  EXPECT_TRUE(finite(c.screenToWorldDir(10, 20)));
  EXPECT_TRUE(c.getScreenFlag());
}

}  // namespace
