// MesherCameraDefault: the pixel frame, projection of points, image rays and axis-plane hits,
// checked against the pinhole geometry worked out by hand.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "CameraTestUtil.h"
#include "max/cameras/MesherCameraDefault.h"

using namespace camtest;

namespace {

// A view at pos looking along dir with the given up and right, in mesher space through m.
MesherView makeView(int w, int h, float fovH, const Vector& pos, const Vector& dir, const Vector& up,
                    const Vector& right, const Matrix43& m = Matrix43::identity()) {
  MesherView v;
  v.width = w;
  v.height = h;
  v.setFrame(pos, dir, up, right, m);
  v.setMesherTransform(m);
  v.setFovKeepAspect(fovH);
  return v;
}

TEST(MesherCameraDefault, ConstructorDefaults) {
  MesherCameraDefault c;
  EXPECT_EQ(c.halfWidth, 50.0f);
  EXPECT_EQ(c.halfHeight, 38.0f);
  EXPECT_TRUE(c.getScreenFlag());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(c.pixelFrame.row[i], Matrix43::identity().row[i], 0));
}

TEST(MesherCameraDefault, SetupScalesRightAndUp) {
  // A mesher transform that doubles lengths shows that the local vectors are scaled too.
  const Matrix43 m{{v3(2, 0, 0), v3(0, 2, 0), v3(0, 0, 2), v3(5, 0, 0)}};
  MesherCameraDefault c;
  c.setup(makeView(200, 100, 1.0f, v3(0, 0, 0), v3(1, 0, 0), v3(0, 0, 1), v3(0, 1, 0), m));
  const double a = 2 * std::tan(0.5);
  EXPECT_TRUE(near(c.view.right, v3(0, a, 0), 1e-6));
  EXPECT_TRUE(near(c.view.rightLocal, v3(0, 2 * a, 0), 1e-6));
  EXPECT_TRUE(near(c.view.up, v3(0, 0, a * 100 / 200), 1e-6));
  EXPECT_TRUE(near(c.view.upLocal, v3(0, 0, 2 * a * 100 / 200), 1e-6));
  EXPECT_EQ(c.halfWidth, 100.0f);
  EXPECT_EQ(c.halfHeight, 50.0f);
  // Pixel steps: right / width, -up / height, in mesher space.
  EXPECT_TRUE(near(c.pixelFrame.row[0], v3(0, 2 * a / 200, 0), 1e-7));
  EXPECT_TRUE(near(c.pixelFrame.row[1], v3(0, 0, -2 * a * 0.5 / 100), 1e-7));
  EXPECT_TRUE(near(c.pixelFrame.row[2], v3(2, 0, 0), 0));
  EXPECT_TRUE(near(c.pixelFrame.row[3], v3(5, 0, 0), 0));
}

TEST(MesherCameraDefault, PixelAspectDividesTheVerticalStep) {
  MesherView v = makeView(100, 100, 1.0f, v3(0, 0, 0), v3(1, 0, 0), v3(0, 0, 1), v3(0, 1, 0));
  MesherCameraDefault plain, wide, none;
  plain.setup(v);
  v.pixelAspect = 2.0f;
  wide.setup(v);
  v.pixelAspect = 0.0f;
  none.setup(v);
  EXPECT_FLOAT_EQ(wide.pixelFrame.row[1].z, plain.pixelFrame.row[1].z / 2);
  EXPECT_FLOAT_EQ(none.pixelFrame.row[1].z, plain.pixelFrame.row[1].z);
}

TEST(MesherCameraDefault, StraightAheadAndFrustumEdge) {
  MesherCameraDefault c;
  const Vector pos = v3(3, -1, 2), dir = v3(0, 1, 0), up = v3(0, 0, 1), right = v3(1, 0, 0);
  c.setup(makeView(100, 100, float(M_PI / 2), pos, dir, up, right));
  for (double dist : {0.01, 1.0, 7.0, 1e4}) {
    const Vector ahead = c.mapToScreen(plus(pos, times(dir, dist)));
    EXPECT_NEAR(ahead.x, 50, 1e-4) << dist;
    EXPECT_NEAR(ahead.y, 50, 1e-4) << dist;
    EXPECT_NEAR(ahead.z, dist, dist * 1e-6) << dist;
    // At 45 degrees to the right the lateral offset equals the distance.
    const Vector edge = c.mapToScreen(plus(pos, plus(times(dir, dist), times(right, dist))));
    EXPECT_NEAR(edge.x, 100, 1e-3) << dist;
    EXPECT_NEAR(edge.y, 50, 1e-3) << dist;
    const Vector top = c.mapToScreen(plus(pos, plus(times(dir, dist), times(up, dist))));
    EXPECT_NEAR(top.y, 0, 1e-3) << dist;
  }
  // Behind the camera the absolute depth divides: a point behind on the left stays on the
  // left, with a negative depth.
  const Vector behind = c.mapToScreen(plus(pos, plus(times(dir, -2), times(right, -1))));
  EXPECT_NEAR(behind.x, 25, 1e-4);
  EXPECT_NEAR(behind.z, -2, 1e-6);
}

TEST(MesherCameraDefault, CentreRayIsTheViewDirectionExactly) {
  const Matrix43 m{{v3(0.6, 0.8, 0), v3(-0.8, 0.6, 0), v3(0, 0, 1.5), v3(1, 2, 3)}};
  MesherCameraDefault c;
  c.setup(makeView(640, 480, 0.9f, v3(1, 2, 3), unit(v3(1, 1, -0.3)), v3(0, 0, 1), unit(v3(1, -1, 0)), m));
  const Vector d = c.screenToWorldDir(c.halfWidth, c.halfHeight);
  EXPECT_EQ(d.x, c.pixelFrame.row[2].x);
  EXPECT_EQ(d.y, c.pixelFrame.row[2].y);
  EXPECT_EQ(d.z, c.pixelFrame.row[2].z);
}

TEST(MesherCameraDefault, AxisPlaneEdgeCases) {
  MesherCameraDefault c;
  const Vector pos = v3(0, 0, 10);
  c.setup(makeView(100, 100, 1.0f, pos, v3(1, 0, 0), v3(0, 0, 1), v3(0, 1, 0)));
  Vector out(9, 9, 9);
  // The centre ray runs along x: parallel to every plane of constant z.
  EXPECT_FALSE(c.intersectAxisPlane(50, 50, 0, 2, out));
  // A plane behind the camera along x.
  EXPECT_FALSE(c.intersectAxisPlane(50, 50, -5, 0, out));
  // The camera on the plane: t = 0, the hit is the camera.
  ASSERT_TRUE(c.intersectAxisPlane(50, 50, 0, 0, out));
  EXPECT_TRUE(near(out, pos, 0));
  // Below the centre the ray falls and meets z = 0 in front of the camera.
  ASSERT_TRUE(c.intersectAxisPlane(50, 90, 0, 2, out));
  EXPECT_NEAR(out.z, 0, 1e-5);
  EXPECT_GT(out.x, 0);
  // A plane above the camera is behind the falling ray.
  EXPECT_FALSE(c.intersectAxisPlane(50, 90, 20, 2, out));
  // No axis beyond z.
  EXPECT_FALSE(c.intersectAxisPlane(50, 90, 0, 3, out));
  EXPECT_FALSE(c.intersectAxisPlane(50, 90, 0, -1, out));
}

TEST(MesherCameraDefault, NearlyParallelTestComesBeforeNormalising) {
  // A short view direction: normalising would lift a small z component far above 1e-6.
  MesherCameraDefault c;
  c.setup(makeView(100, 100, 1.0f, v3(0, 0, 0), v3(0.001, 0, 0), v3(0, 0, 1), v3(0, 1, 0)));
  const float step = -c.pixelFrame.row[1].z;  // z fall per pixel row
  Vector out;
  EXPECT_FALSE(c.intersectAxisPlane(50, 50 + 0.5e-6f / step, -1, 2, out));
  ASSERT_TRUE(c.intersectAxisPlane(50, 50 + 4e-6f / step, -1, 2, out));
  EXPECT_NEAR(out.z, -1, 1e-5);
}

struct TransformCase {
  const char* name;
  Matrix43 m;
};

// Mesher transforms: identity, rotated, scaled, translated, mirrored, and all at once.
std::vector<TransformCase> transforms() {
  const double c = std::cos(0.7), s = std::sin(0.7);
  return {
      {"identity", Matrix43::identity()},
      {"rotated", Matrix43{{v3(c, s, 0), v3(-s * c, c * c, s), v3(s * s, -s * c, c), v3(0, 0, 0)}}},
      {"scaled", Matrix43{{v3(3, 0, 0), v3(0, 0.5, 0), v3(0, 0, 2), v3(0, 0, 0)}}},
      {"translated", Matrix43{{v3(1, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(-20, 35, 4)}}},
      {"mirrored", Matrix43{{v3(-1, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(0, 0, 0)}}},
      {"all", Matrix43{{v3(2 * c, 2 * s, 0), v3(-2 * s, 2 * c, 0), v3(0, 0, -0.7), v3(4, -5, 6)}}},
  };
}

TEST(MesherCameraDefault, IntersectThenProjectRoundTrips) {
  const Vector pos = v3(1, -3, 8), dir = unit(v3(0.3, 1, -0.6));
  const Vector right = unit(v3(1, -0.3, 0));
  const Vector up = unit(v3(0.18, 0.6, 1.09));  // right x dir: orthogonal to both
  for (const TransformCase& tc : transforms()) {
    MesherCameraDefault c;
    c.setup(makeView(320, 240, 0.6f, pos, dir, up, right, tc.m));
    // The plane crossed by the centre ray 5 units out, on its largest mesher axis.
    const Vector dl = c.view.directionLocal;
    const int axis = std::fabs(dl.x) > std::fabs(dl.y) ? (std::fabs(dl.x) > std::fabs(dl.z) ? 0 : 2)
                                                        : (std::fabs(dl.y) > std::fabs(dl.z) ? 1 : 2);
    const float value = (&c.view.positionLocal.x)[axis] + 5 * (&dl.x)[axis];
    int hits = 0;
    for (float y = 0; y <= 240; y += 20) {
      for (float x = 0; x <= 320; x += 20) {
        Vector p;
        ASSERT_TRUE(c.intersectAxisPlane(x, y, value, axis, p)) << tc.name << " " << x << "," << y;
        ++hits;
        EXPECT_NEAR((&p.x)[axis], value, 1e-4 * (1 + std::fabs(value))) << tc.name;
        const Vector s = c.mapToScreen(p);
        EXPECT_NEAR(s.x, x, 2e-3) << tc.name << " " << x << "," << y;
        EXPECT_NEAR(s.y, y, 2e-3) << tc.name << " " << x << "," << y;
        EXPECT_GT(s.z, 0) << tc.name;
      }
    }
    EXPECT_EQ(hits, 17 * 13);
  }
}

}  // namespace
