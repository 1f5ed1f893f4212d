// Every camera model, approximator and the default mesher camera give finite outputs over
// random parameters within their valid ranges (run under UBSan in the sanitizer build).
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include "CameraTestUtil.h"
#include "max/cameras/CylindricCamera.h"
#include "max/cameras/FishEyeCamera.h"
#include "max/cameras/MapToScreenApproximatorCylinder.h"
#include "max/cameras/MapToScreenApproximatorSphere.h"
#include "max/cameras/MesherCameraDefault.h"
#include "max/cameras/OrthoCamera.h"
#include "max/cameras/PanoramaCamera.h"
#include "max/cameras/PinholeCamera.h"
#include "max/cameras/SphereCamera.h"
#include "max/cameras/WarpedSphereCamera.h"

using namespace camtest;
using namespace LumoUtils;

namespace {

// The seed is fixed and each test makes its own Rng, so a failing trial comes up again on the next
// run, whichever other tests run.
struct Rng {
  std::mt19937 gen{12345};
  float operator()(double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(gen)); }
  Vector dir() {
    Vector v;
    // Draws from the cube until the point falls between radius 0.1 and 1. The outer bound keeps
    // the directions even, with no excess towards the cube's corners, and the inner one keeps
    // unit() away from dividing by almost zero.
    do v = v3((*this)(-1, 1), (*this)(-1, 1), (*this)(-1, 1));
    while (dotd(v, v) < 0.01 || dotd(v, v) > 1);
    return unit(v);
  }
};

const int kTrials = 300;

// A random orthonormal frame at a random position.
void randomFrame(Rng& rng, Camera& c) {
  const Vector p = v3(rng(-50, 50), rng(-50, 50), rng(-50, 50));
  Vector t;
  // Draws again while the view lies within about 18 degrees of the z axis (cosine 0.95), because z
  // is passed as the up vector and a parallel view would leave no right vector.
  do t = plus(p, times(rng.dir(), rng(0.5, 20)));
  while (std::fabs(dotd(unit(minus(t, p)), v3(0, 0, 1))) > 0.95);
  c.setTransform(p, t, v3(0, 0, 1));
}

// Rays over the image and a margin around it; a model that reports no ray still leaves finite
// values in the record.
void checkRays(Rng& rng, const Camera& c, float w, float h, const char* what) {
  for (int i = 0; i < 20; ++i) {
    CameraRay r;
    CameraRayDerivatives d;
    // For w = 1000 the x positions run from -200 to 1200. The return value is ignored on purpose,
    // since a miss has to leave finite numbers as well.
    c.getScreenRay(rng(-0.2 * w, 1.2 * w), rng(-0.2 * h, 1.2 * h), rng(0, 1), rng(0, 1), r, &d);
    // A failed ASSERT leaves just this helper, and the calling test goes on with its next trial.
    ASSERT_TRUE(finite(r.origin) && finite(r.direction)) << what;
    ASSERT_TRUE(finite(d.originDx) && finite(d.directionDy)) << what;
  }
}

void checkProjection(Rng& rng, const Camera& c, const char* what) {
  for (int i = 0; i < 20; ++i) {
    // The points lie in all directions, behind the camera too, from 0.01 to 500 units away, so the
    // result of mapToScreen is not looked at.
    const Vector q = plus(c.position.xyz(), times(rng.dir(), rng(0.01, 500)));
    float x = 0, y = 0;
    c.mapToScreen(q, x, y, rng(0, 1), rng(0, 1));
    ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << what;
  }
}

TEST(CameraFiniteOutputs, Pinhole) {
  Rng rng;
  for (int t = 0; t < kTrials; ++t) {
    PinholeCamera c;
    randomFrame(rng, c);
    const float w = rng(16, 4000), h = rng(16, 4000);
    // Each fifth trial takes an end of the range exactly, which random draws would hardly hit: t =
    // 0 gives -1 and t = 5 gives 1.
    const float g = t % 5 == 0 ? (t % 2 ? 1.0f : -1.0f) : rng(-1, 1);
    c.setParams(w, h, rng(0.01, 3.1), rng(0.2, 5), rng(0, 2), rng(0.1, 100), rng(-2, 2), t % 2 == 0,
                int(rng(3, 9)), rng(0, 6.3), g, rng(0.2, 5));
    checkRays(rng, c, w, h, "pinhole");
    checkProjection(rng, c, "pinhole");
  }
}

TEST(CameraFiniteOutputs, Ortho) {
  Rng rng;
  for (int t = 0; t < kTrials; ++t) {
    OrthoCamera c;
    randomFrame(rng, c);
    c.width = rng(16, 4000);
    c.height = rng(16, 4000);
    c.orthoWidth = rng(0.01, 1000);
    c.orthoHeight = rng(0.01, 1000);
    // The inverses are plain fields that nothing updates here, so they are set after the sizes
    // they belong to.
    c.invWidth = 1 / c.width;
    c.invHeight = 1 / c.height;
    checkRays(rng, c, c.width, c.height, "ortho");
    checkProjection(rng, c, "ortho");
  }
}

TEST(CameraFiniteOutputs, SphereWarpedAndPanorama) {
  Rng rng;
  for (int t = 0; t < kTrials; ++t) {
    const float w = rng(16, 4000), h = rng(16, 4000), fov = rng(0.01, 6.2831853);
    // s1 is fov / (2 pi w), and s2 is the vertical angle over pi h, with that angle capped at pi.
    // For a 360 x 180 image and fov 2 pi, the uncapped angle is about 4.93, so it becomes pi and
    // the factors are 1/360 and 1/180.
    const float s1 = 0.15915494f / w * fov, s2 = 0.31830987f / h * std::fmin(h / w * 1.5707964f * fov, 3.1415927f);
    SphereCamera s;
    randomFrame(rng, s);
    s.width = w;
    s.height = h;
    s.s1 = s1;
    s.s2 = s2;
    checkRays(rng, s, w, h, "sphere");
    checkProjection(rng, s, "sphere");
    WarpedSphereCamera ws;
    randomFrame(rng, ws);
    ws.width = w;
    ws.height = h;
    ws.s1 = s1;
    ws.s2 = s2;
    checkRays(rng, ws, w, h, "warped sphere");
    PanoramaCamera p;
    randomFrame(rng, p);
    p.width = w;
    p.height = h;
    p.s1 = s1;
    // The sine of half an angle below pi keeps the row value within [-1, 1] inside the image. In
    // the margin it can reach 1.4 times that sine and go past 1.
    p.s2 = std::sin(rng(0.01, 3.14) * 0.5f) / h;
    checkRays(rng, p, w, h, "panorama");
  }
}

TEST(CameraFiniteOutputs, CylindricAndFishEye) {
  Rng rng;
  for (int t = 0; t < kTrials; ++t) {
    const float w = rng(16, 4000), h = rng(16, 4000);
    CylindricCamera c;
    randomFrame(rng, c);
    // The vertical angle stops at 3.1, just short of pi, where the tangent of its half has no
    // bound.
    c.setParams(w, h, rng(0.01, 6.2831853), rng(0.01, 3.1), t % 2 == 0, rng(0, 100));
    checkRays(rng, c, w, h, "cylindric");
    FishEyeCamera f;
    randomFrame(rng, f);
    // Both angles stay below pi / 2 because their tangents are taken. Each third trial passes true
    // for the flag that derives the mirror distance from the second angle.
    f.setParams(w, h, rng(0.05, 1.5), rng(0.05, 1.5), t % 3 == 0, rng(1, 10), rng(0, 2), rng(0, 0.5), 1.0f);
    checkRays(rng, f, w, h, "fish-eye");
  }
}

TEST(CameraFiniteOutputs, Approximators) {
  Rng rng;
  for (int t = 0; t < kTrials; ++t) {
    const int w = int(rng(1, 4000)), h = int(rng(1, 4000));
    const Vector d = rng.dir();
    // This is perpendicular to d and horizontal. For a d straight along z it is the zero vector,
    // unit() gives NaN, and the next line puts the x axis in its place.
    Vector r = unit(v3(d.y, -d.x, 0));
    if (!finite(r)) r = v3(1, 0, 0);
    // u = r x d completes the frame: d = (0, 1, 0) gives r = (1, 0, 0) and u = (0, 0, 1).
    const Vector u = v3(r.y * d.z - r.z * d.y, r.z * d.x - r.x * d.z, r.x * d.y - r.y * d.x);
    MapToScreenApproximatorSphere s;
    s.init(w, h, rng(0.01, 9.5), rng(0.01, 9.5), d, u, r);
    MapToScreenApproximatorCylinder c;
    c.init(w, h, rng(0.01, 6.3), rng(0.01, 100), d, u, r, t % 2 == 0);
    for (int i = 0; i < 20; ++i) {
      const Vector v = times(rng.dir(), rng(1e-3, 1e3));
      float x, y;
      s.mapToScreen(v, x, y);
      ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << "sphere";
      c.mapToScreen(v, x, y);
      // The elevation's tangent grows without bound straight up; away from the pole it is finite.
      if (c.linearVertical || std::fabs(dotd(v, u)) < 0.999 * std::sqrt(dotd(v, v))) {
        // The bound 0.999 is the cosine of about 2.6 degrees, and the absolute value covers both
        // poles. With linearVertical set, directions near the poles are checked as well.
        ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << "cylinder";
      }
    }
  }
}

TEST(CameraFiniteOutputs, MesherCameraDefault) {
  Rng rng;
  for (int t = 0; t < kTrials; ++t) {
    const Vector d = rng.dir();
    Vector r = unit(v3(d.y, -d.x, 0));
    if (!finite(r)) r = v3(1, 0, 0);
    const Vector u = v3(r.y * d.z - r.z * d.y, r.z * d.x - r.x * d.z, r.x * d.y - r.y * d.x);
    const float sc = rng(0.1, 10);
    // The three rows are drawn independently, so the matrix is in general skewed and not just a
    // scaled rotation.
    const Matrix43 m{{times(rng.dir(), sc), times(rng.dir(), sc), times(rng.dir(), sc), v3(rng(-9, 9), 0, 3)}};
    MesherView v;
    v.width = int(rng(16, 4000));
    v.height = int(rng(16, 4000));
    v.setFrame(v3(rng(-50, 50), rng(-50, 50), rng(-50, 50)), d, u, r, m);
    v.setMesherTransform(m);
    // The vertical angle follows from the image's aspect, so width and height have to be set
    // before this.
    v.setFovKeepAspect(rng(0.01, 3.1));
    v.pixelAspect = t % 4 == 0 ? 0.0f : rng(0.2, 5);
    MesherCameraDefault c;
    c.setup(v);
    for (int i = 0; i < 20; ++i) {
      // The range does not depend on the view's size, so for a small view many positions are far
      // outside the image.
      const float x = rng(-100, 4100), y = rng(-100, 4100);
      ASSERT_TRUE(finite(c.screenToWorldDir(x, y)));
      Vector out;
      // i % 3 goes through the three axes. A false return means there is no point to check.
      if (c.intersectAxisPlane(x, y, rng(-100, 100), i % 3, out)) {
        ASSERT_TRUE(finite(out));
      }
      const Vector p = plus(v.positionLocal, times(rng.dir(), rng(0.1, 100)));
      const Vector s = c.mapToScreen(p);
      // Points whose returned z is close to zero are left out of the check.
      if (std::fabs(s.z) > 1e-3) {
        ASSERT_TRUE(finite(s));
      }
    }
  }
}

}  // namespace
