// MesherCameraLumoOverride: projection through the model or the approximator, image rays and
// axis-plane hits from the model's ray, and the lifetime of what it owns.
#include <gtest/gtest.h>
#include <cmath>
#include <new>
#include <lumo/lumalloc.h>
#include "CameraTestUtil.h"
#include "max/cameras/FishEyeCamera.h"
#include "max/cameras/MapToScreenApproximatorSphere.h"
#include "max/cameras/MesherCameraLumoOverride.h"
#include "max/cameras/OrthoCamera.h"
#include "max/cameras/PinholeCamera.h"

using namespace camtest;

namespace {

const Matrix43 kScaledMoved{{v3(0, 2, 0), v3(-2, 0, 0), v3(0, 0, 2), v3(3, -1, 4)}};

// A 200 x 100 view at (1, 2, 3) looking along +y, in mesher space through kScaledMoved.
MesherView baseView() {
  return viewOf(200, 100, 1.0f, v3(1, 2, 3), v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0), kScaledMoved);
}

// An orthographic model 10 x 5 units on that view.
LumoUtils::OrthoCamera* newOrtho(const MesherView& v) {
  LumoUtils::OrthoCamera* m = new (std::nothrow) LumoUtils::OrthoCamera();
  m->width = 200;
  m->height = 100;
  m->orthoWidth = 10;
  m->orthoHeight = 5;
  m->invWidth = 1.0f / 200;
  m->invHeight = 1.0f / 100;
  m->setFrame(v.position, v.direction, v.up, v.right);
  return m;
}

int g_deleted = 0;

struct CountedApproximator : MapToScreenApproximatorSphere {
  ~CountedApproximator() override { ++g_deleted; }
};

TEST(MesherCameraLumoOverride, OrthographicModelKeepsItsCoordinatesBehindTheCamera) {
  const MesherView v = baseView();
  MesherCameraLumoOverride c(true);
  c.view = v;
  c.setModel(newOrtho(v));
  // 2 units behind, 2 right and 1 up: x = (2 / 10 + 0.5) 200, y = (0.5 - 1 / 5) 100.
  const Vector world = v3(1 + 2, 2 - 2, 3 + 1);
  const Vector s = c.mapToScreen(kScaledMoved.mapPoint(world));
  EXPECT_NEAR(s.x, 140, 1e-3);
  EXPECT_NEAR(s.y, 30, 1e-3);
  EXPECT_NEAR(s.z, 3, 1e-5);  // world distance
  EXPECT_TRUE(c.getScreenFlag());
  EXPECT_FALSE(MesherCameraLumoOverride(false).getScreenFlag());
}

TEST(MesherCameraLumoOverride, ModelWithoutProjectionGivesWhatItWrote) {
  // A pinhole point behind the camera: the model writes (0, 0) and reports failure.
  const MesherView v = baseView();
  MesherCameraLumoOverride c(true);
  c.view = v;
  LumoUtils::PinholeCamera* m = new (std::nothrow) LumoUtils::PinholeCamera();
  m->setParams(200, 100, 1.0f, 1, 0, 1, 0, false, 6, 0, 0, 1);
  m->setFrame(v.position, v.direction, v.up, v.right);
  c.setModel(m);
  EXPECT_TRUE(near(c.mapToScreen(kScaledMoved.mapPoint(v3(1, -2, 3))), v3(0, 0, 4), 1e-5));
}

TEST(MesherCameraLumoOverride, ApproximatorReplacesTheModelsProjection) {
  // A fish-eye model, which projects everything to (0, 0), with the sphere approximator of
  // 1.5 x fovH: 0.6 rad to the right lands at 100 + 0.6 / 0.75 x 100.
  const MesherView v = baseView();
  MesherCameraLumoOverride c(true);
  c.view = v;
  LumoUtils::FishEyeCamera* m = new (std::nothrow) LumoUtils::FishEyeCamera();
  m->setParams(200, 100, 1.0f, 0.5f, true, 2, 1, 0, 1);
  m->setFrame(v.position, v.direction, v.up, v.right);
  c.setModel(m);
  MapToScreenApproximatorSphere* a = new (std::nothrow) MapToScreenApproximatorSphere();
  a->init(200, 100, 1.5f, 0.75f, v.direction, v.up, v.right);
  c.setApproximator(ApproximatorRef(a));
  EXPECT_EQ(c.approximator.useCount(), 1);
  const Vector world = plus(v3(1, 2, 3), times(v3(std::sin(0.6), std::cos(0.6), 0), 6));
  const Vector s = c.mapToScreen(kScaledMoved.mapPoint(world));
  EXPECT_NEAR(s.x, 100 + 0.6 / 0.75 * 100, 1e-3);
  EXPECT_NEAR(s.y, 50, 1e-3);
  EXPECT_NEAR(s.z, 6, 1e-5);
}

TEST(MesherCameraLumoOverride, RaysAreTheModelsRotatedIntoMesherSpace) {
  const MesherView v = baseView();
  MesherCameraLumoOverride c(true);
  c.view = v;
  c.setModel(newOrtho(v));
  // The orthographic direction, rotated and scaled by the mesher transform, not renormalised.
  EXPECT_TRUE(near(c.screenToWorldDir(13, 77), v3(-2, 0, 0), 1e-6));
  // The hit starts at the model's ray origin: the window point 2.5 right and 1.25 down of the
  // camera, meeting the mesher plane x = -10 (world y = 6.5) 4.5 units ahead.
  Vector out;
  ASSERT_TRUE(c.intersectAxisPlane(150, 75, -10, 0, out));
  EXPECT_TRUE(near(out, kScaledMoved.mapPoint(v3(3.5, 6.5, 1.75)), 1e-4));
  EXPECT_FALSE(c.intersectAxisPlane(150, 75, 0, 0, out));  // behind the window
  EXPECT_FALSE(c.intersectAxisPlane(150, 75, 0, 2, out));  // parallel
  EXPECT_FALSE(c.intersectAxisPlane(150, 75, 0, 3, out));

  // The fish-eye where its ray misses the mirror: the unreflected model-frame direction,
  // rotated as though it were a world direction.
  LumoUtils::FishEyeCamera* f = new (std::nothrow) LumoUtils::FishEyeCamera();
  f->setParams(200, 100, 1.0f, 0.5f, true, 2, 1, 0, 1);
  f->setFrame(v.position, v.direction, v.up, v.right);
  c.setModel(f);  // the ortho model goes
  LumoUtils::CameraRay ray;
  ASSERT_FALSE(f->getScreenRay(0, 0, 0, 0, ray, nullptr));
  EXPECT_TRUE(near(c.screenToWorldDir(0, 0), kScaledMoved.mapDirection(ray.direction.xyz()), 0));
  EXPECT_FALSE(c.intersectAxisPlane(0, 0, 0, 2, out));
}

TEST(MesherCameraLumoOverride, NearlyParallelTestComesAfterNormalising) {
  // A short orthographic direction whose z part is 2e-6 of its length: under 1e-6 before
  // normalising, above it after.
  MesherView v = viewOf(200, 100, 1.0f, v3(0, 0, 0), v3(1, 0, 0), v3(0, 0, 1), v3(0, 1, 0));
  MesherCameraLumoOverride c(true);
  c.view = v;
  LumoUtils::OrthoCamera* m = newOrtho(v);
  m->setFrame(v.position, v3(1e-3, 0, -2e-9), v.up, v.right);
  c.setModel(m);
  Vector out;
  ASSERT_TRUE(c.intersectAxisPlane(100, 50, -1e-6f, 2, out));
  EXPECT_NEAR(out.z, -1e-6, 1e-9);
  m->setFrame(v.position, v3(1, 0, -5e-7), v.up, v.right);
  EXPECT_FALSE(c.intersectAxisPlane(100, 50, -1e-6f, 2, out));
}

TEST(MesherCameraLumoOverride, DeletingFreesModelApproximatorAndCounterOnce) {
  g_deleted = 0;
  const int64_t live = lumostub::liveBlocks();
  MesherCamera* cam = nullptr;
  {
    MesherCameraLumoOverride* c = new (std::nothrow) MesherCameraLumoOverride(true);
    ASSERT_NE(c, nullptr);
    c->view = baseView();
    c->setModel(newOrtho(c->view));
    const ApproximatorRef ref(new (std::nothrow) CountedApproximator());
    c->setApproximator(ref);  // its own empty counter goes
    EXPECT_EQ(ref.useCount(), 2);
    EXPECT_EQ(lumostub::liveBlocks(), live + 4);  // camera, model, approximator, counter
    cam = c;
  }
  EXPECT_EQ(g_deleted, 0);
  EXPECT_EQ(lumostub::liveBlocks(), live + 4);
  delete cam;
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TEST(MesherCameraLumoOverride, EmptyOverrideAnswersSafely) {
  const int64_t live = lumostub::liveBlocks();
  {
    MesherCameraLumoOverride c(false);
    EXPECT_EQ(lumostub::liveBlocks(), live + 1);  // its own counter
    Vector out;
    EXPECT_TRUE(finite(c.mapToScreen(v3(1, 2, 3))));
    EXPECT_TRUE(near(c.screenToWorldDir(1, 2), v3(0, 0, 0), 0));
    EXPECT_FALSE(c.intersectAxisPlane(1, 2, 0, 2, out));
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

}  // namespace
