// Physical, dome and orthographic override cameras: projecting the point where a pixel's ray
// meets the ocean plane gives that pixel back, under plain, scaled and mirroring transforms.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "CameraTestUtil.h"
#include "max/cameras/MesherCameraFactory.h"
#include "max/cameras/MesherCameraLumoDome.h"
#include "max/cameras/MesherCameraPhysical.h"

using namespace camtest;

namespace {

struct Deleter {
  void operator()(MesherCamera* c) const { delete c; }
};
using CameraPtr = std::unique_ptr<MesherCamera, Deleter>;

struct TransformCase {
  const char* name;
  Matrix43 m;
};

std::vector<TransformCase> transforms() {
  const double c = std::cos(0.7), s = std::sin(0.7);
  return {
      {"identity", Matrix43::identity()},
      {"rotated scaled moved", Matrix43{{v3(2 * c, 2 * s, 0), v3(-2 * s, 2 * c, 0), v3(0, 0, 1.5), v3(4, -5, 6)}}},
      {"mirrored", Matrix43{{v3(-1, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(0, 0, 2)}}},
  };
}

// A 160 x 120 view 10 units above the world plane z = 0, looking forward and down.
MesherView viewAbove(const Matrix43& m, float fovH) {
  const Vector dir = unit(v3(0.2, 1, -0.7)), right = unit(v3(1, -0.2, 0));
  const Vector up = unit(v3(dir.y * right.z - dir.z * right.y, dir.z * right.x - dir.x * right.z,
                            dir.x * right.y - dir.y * right.x));  // right x dir
  MesherView v = viewOf(160, 120, fovH, v3(1, -2, 10), dir, up, right, m);
  v.pixelAspect = 1.1f;
  return v;
}

using Maker = std::function<CameraPtr(const MesherView&)>;

struct CameraCase {
  const char* name;
  float fovH;
  Maker make;
  int minHits;  // of the 17 x 13 pixels
  double tolerance;
};

TEST(MesherCameraRoundTrip, PlaneHitsProjectBackToTheirPixels) {
  const std::vector<CameraCase> cameras = {
      {"physical", 1.0f,
       [](const MesherView& v) {
         MesherCameraPhysical* c = new (std::nothrow) MesherCameraPhysical();
         c->setup(v, 0.1f, -0.05f, 0.05f, 0.1f, 1.3f, 0.5f, 40, 6, 0.2f, 0.3f, 0.1f);
         return CameraPtr(c);
       },
       100, 2e-3},
      {"dome", 2.8f,
       [](const MesherView& v) {
         MesherCameraLumoDome* c = new (std::nothrow) MesherCameraLumoDome();
         c->setView(v, false, false);
         return CameraPtr(c);
       },
       100, 2e-3},
      {"orthographic override", 1.0f,
       [](const MesherView& v) {
         return CameraPtr(createMesherCameraForCameraType(7, v, 30, 1, 2, 45, true, 2, 1, false, 1, nullptr));
       },
       17 * 13, 2e-3},
  };
  for (const CameraCase& cc : cameras) {
    for (const TransformCase& tc : transforms()) {
      SCOPED_TRACE(std::string(cc.name) + ", " + tc.name);
      const MesherView v = viewAbove(tc.m, cc.fovH);
      const CameraPtr c = cc.make(v);
      ASSERT_NE(c, nullptr);
      // The world plane z = 0 in mesher space: constant z there, at the image of the origin.
      const float value = tc.m.mapPoint(v3(0, 0, 0)).z;
      int hits = 0;
      for (float y = 0; y <= 120; y += 10) {
        for (float x = 0; x <= 160; x += 10) {
          Vector p;
          if (!c->intersectAxisPlane(x, y, value, 2, p)) continue;
          ++hits;
          EXPECT_NEAR(p.z, value, 1e-4 * (1 + std::fabs(value)));
          const Vector s = c->mapToScreen(p);
          EXPECT_NEAR(s.x, x, cc.tolerance) << x << "," << y;
          EXPECT_NEAR(s.y, y, cc.tolerance) << x << "," << y;
          EXPECT_GT(s.z, 0);
        }
      }
      EXPECT_GE(hits, cc.minHits);
    }
  }
}

}  // namespace
