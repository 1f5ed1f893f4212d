// The sphere and cylinder approximators: closed-form angular mappings of world directions.
#include <gtest/gtest.h>
#include <cmath>
#include "CameraTestUtil.h"
#include "max/cameras/CylindricCamera.h"
#include "max/cameras/MapToScreenApproximatorCylinder.h"
#include "max/cameras/MapToScreenApproximatorSphere.h"

using namespace camtest;

namespace {

// A frame turned away from the axes, to show that the mapping works in the view's own basis.
struct Frame {
  Vector d = unit(v3(1, 1, 0)), u = v3(0, 0, 1), r = unit(v3(1, -1, 0));
};

Vector along(const Frame& f, double angleRight, double angleUp) {
  return plus(times(f.d, std::cos(angleRight) * std::cos(angleUp)),
              plus(times(f.r, std::sin(angleRight) * std::cos(angleUp)), times(f.u, std::sin(angleUp))));
}

TEST(MapToScreenApproximatorSphere, EquidistantMapping) {
  const Frame f;
  MapToScreenApproximatorSphere a;
  a.init(200, 100, 2.0f, 1.0f, f.d, f.u, f.r);
  struct Case {
    double right, up, x, y;
  } cases[] = {{0, 0, 100, 50},   {1.0, 0, 200, 50}, {-0.5, 0, 50, 50},
               {0, 0.5, 100, 0},  {0, -0.25, 100, 75}, {2.0, 0, 300, 50}};
  for (const Case& k : cases) {
    float x, y;
    a.mapToScreen(times(along(f, k.right, k.up), 3.5), x, y);
    EXPECT_NEAR(x, k.x, 1e-3) << k.right << "," << k.up;
    EXPECT_NEAR(y, k.y, 1e-3) << k.right << "," << k.up;
  }
  // The angle from the view direction grows linearly along a diagonal too.
  float x, y;
  const Vector diag = plus(times(f.d, std::cos(0.3)), times(unit(plus(f.r, f.u)), std::sin(0.3)));
  a.mapToScreen(diag, x, y);
  EXPECT_NEAR(x, 100 + 0.3 * std::sqrt(0.5) * 100, 1e-3);
  EXPECT_NEAR(y, 50 - 0.3 * std::sqrt(0.5) * 100, 1e-3);
  // A zero direction lands on the centre.
  a.mapToScreen(v3(0, 0, 0), x, y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
}

TEST(MapToScreenApproximatorCylinder, CentreRoundsDownAndAnglesRunAcross) {
  const Frame f;
  MapToScreenApproximatorCylinder a;
  a.init(101, 51, 2.0f, 1.0f, f.d, f.u, f.r, false);
  float x, y;
  a.mapToScreen(f.d, x, y);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 25);
  a.mapToScreen(along(f, 0.5, 0), x, y);
  EXPECT_NEAR(x, 50 + 101 * 0.5 / 2.0, 1e-3);
  EXPECT_NEAR(y, 25, 1e-4);
  a.mapToScreen(along(f, -0.5, 0), x, y);
  EXPECT_NEAR(x, 50 - 101 * 0.5 / 2.0, 1e-3);
  // Angular vertical: tan of the elevation times the height.
  a.mapToScreen(along(f, 0, 0.3), x, y);
  EXPECT_NEAR(x, 50, 1e-4);
  EXPECT_NEAR(y, 25 - std::tan(0.3) * 51, 1e-3);
  a.mapToScreen(along(f, 0, -0.3), x, y);
  EXPECT_NEAR(y, 25 + std::tan(0.3) * 51, 1e-3);
  // Linear vertical: the up coefficient over the vertical extent.
  MapToScreenApproximatorCylinder lin;
  lin.init(101, 51, 2.0f, 2.0f, f.d, f.u, f.r, true);
  lin.mapToScreen(along(f, 0, 0.3), x, y);
  EXPECT_NEAR(y, 25 - std::sin(0.3) * 51 / 2.0, 1e-3);
}

TEST(MapToScreenApproximatorCylinder, InvertsTheCylindricCameraAcross) {
  LumoUtils::CylindricCamera c;
  const Frame f;
  c.setFrame(v3(0, 0, 0), f.d, f.u, f.r);
  c.setParams(200, 100, 2.5f, 1.0f, true, 0);
  MapToScreenApproximatorCylinder a;
  a.init(200, 100, 2.5f, 1.0f, f.d, f.u, f.r, false);
  for (double x = 0; x <= 200; x += 10) {
    LumoUtils::CameraRay r;
    ASSERT_TRUE(c.getScreenRay(x, 50, 0, 0, r, nullptr));
    float sx, sy;
    a.mapToScreen(r.direction.xyz(), sx, sy);
    EXPECT_NEAR(sx, x, 1e-3);
    EXPECT_NEAR(sy, 50, 1e-3);
  }
}

}  // namespace
