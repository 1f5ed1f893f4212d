// createMesherCameraForCameraType: which camera, model and approximator each renderer camera
// type gives, the models' parameters, the panorama's backward test, the border margins, and
// what each failed allocation leaves.
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include <lumo/lumalloc.h>
#include "CameraTestUtil.h"
#include "max/cameras/CylindricCamera.h"
#include "max/cameras/FishEyeCamera.h"
#include "max/cameras/MapToScreenApproximatorCylinder.h"
#include "max/cameras/MapToScreenApproximatorSphere.h"
#include "max/cameras/MesherCameraDefault.h"
#include "max/cameras/MesherCameraFactory.h"
#include "max/cameras/MesherCameraLumoDome.h"
#include "max/cameras/MesherCameraLumoOverride.h"
#include "max/cameras/OrthoCamera.h"
#include "max/cameras/PanoramaCamera.h"
#include "max/cameras/PinholeCamera.h"
#include "max/cameras/SphereCamera.h"
#include "max/cameras/WarpedSphereCamera.h"

using namespace camtest;

namespace {

// The last float below float(pi), the value expected for both dome angles and used again in the
// tests' dome sizes.
const float kPiBelow = 3.1415925f;
// A quarter turn about z, a scale of 2 and a shift. Because lengths double and x and y swap, a
// world vector used in place of a mesher one shows up in an exact comparison.
const Matrix43 kMesher{{v3(0, 2, 0), v3(-2, 0, 0), v3(0, 0, 2), v3(3, -1, 4)}};

struct Deleter {
  void operator()(MesherCamera* c) const { delete c; }
};
using CameraPtr = std::unique_ptr<MesherCamera, Deleter>;

// 320 x 240, fovH 1.2 and fovV 0.9, looking forward and down.
MesherView tableView() {
  // Direction, up and right are mutually orthogonal: (0, 1, -0.4) dot (0, 0.4, 1) = 0.4 - 0.4 = 0.
  return viewOf(320, 240, 1.2f, v3(1, 2, 3), unit(v3(0, 1, -0.4)), unit(v3(0, 0.4, 1)), v3(1, 0, 0), kMesher);
}

// What the ocean mesher's creation passes: the vertical fov in degrees as the vertical extent.
struct Args {
  // The defaults keep the sources of a size apart: focus distance and zoom give an orthographic
  // width near 513, while orthoScale gives 37, so a mix-up cannot pass.
  float focusDistance = 250, zoom = 1.5f;
  int axis = 2;
  // About 51.57. The cylindric type 3 takes this number as it stands, while the panorama type 9
  // converts it back to about 0.9 radians.
  float verticalExtent = float(0.9f * 57.29577951308232);
  bool isOrthoView = false;
  float orthoScale = 37;
  float borderFraction = 0;
};

// Runs the factory with one argument set and takes ownership of the result, which may be null. The
// mesher record is a local of this function, so a camera must not need it after creation.
CameraPtr make(int type, const MesherView& v, const Args& a = Args()) {
  OceanMesherParams mesher{};
  mesher.borderFraction = a.borderFraction;
  mesher.planeAxis = 2;
  return CameraPtr(createMesherCameraForCameraType(type, v, a.focusDistance, a.zoom, a.axis, a.verticalExtent, true,
                                                   2.0f, 1.0f, a.isOrthoView, a.orthoScale, &mesher));
}

// The first cast that succeeds names the model, so a class derived from another one listed here
// has to be tested before its base.
std::string modelName(const LumoUtils::Camera* m) {
  if (!m) return "none";
  if (dynamic_cast<const LumoUtils::SphereCamera*>(m)) return "sphere";
  if (dynamic_cast<const LumoUtils::WarpedSphereCamera*>(m)) return "warped sphere";
  if (dynamic_cast<const LumoUtils::PanoramaCamera*>(m)) return "panorama";
  if (dynamic_cast<const LumoUtils::CylindricCamera*>(m)) return "cylindric";
  if (dynamic_cast<const LumoUtils::FishEyeCamera*>(m)) return "fish-eye";
  if (dynamic_cast<const LumoUtils::OrthoCamera*>(m)) return "ortho";
  if (dynamic_cast<const LumoUtils::PinholeCamera*>(m)) return "pinhole";
  return "other";
}

// Tolerance 0 asks for bit-equal values, since the view should be carried over and not recomputed.
// Of the mesher-space vectors only positionLocal is compared.
void expectSameView(const MesherView& a, const MesherView& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_TRUE(near(a.position, b.position, 0));
  EXPECT_TRUE(near(a.direction, b.direction, 0));
  EXPECT_TRUE(near(a.up, b.up, 0));
  EXPECT_TRUE(near(a.right, b.right, 0));
  EXPECT_TRUE(near(a.positionLocal, b.positionLocal, 0));
  EXPECT_EQ(a.fovH, b.fovH);
  EXPECT_EQ(a.fovV, b.fovV);
}

// The default camera, field for field as a direct setup of the view makes it.
void expectDefaultOf(const MesherCamera* c, const MesherView& v) {
  const auto* d = dynamic_cast<const MesherCameraDefault*>(c);
  // A fatal assertion leaves only this helper, not the calling test; it is here to keep the lines
  // below from dereferencing null.
  ASSERT_NE(d, nullptr);
  // The same setup on the same view repeats the same float arithmetic, so the two cameras can be
  // compared exactly, the inverse frame included.
  MesherCameraDefault direct;
  direct.setup(v);
  EXPECT_EQ(d->halfWidth, direct.halfWidth);
  EXPECT_EQ(d->halfHeight, direct.halfHeight);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(near(d->pixelFrame.row[i], direct.pixelFrame.row[i], 0)) << i;
    EXPECT_TRUE(near(d->pixelFrameInverse.row[i], direct.pixelFrameInverse.row[i], 0)) << i;
  }
  expectSameView(d->view, direct.view);
}

// A dome on the view aimed down axis 2, size w x h, both angles just below pi.
void expectAxisDome(const MesherCamera* c, const MesherView& v, int w, int h) {
  // The dome keeps the view's position but drops its orientation: the frame becomes the world axes
  // looking along -z, and both angles are replaced.
  const auto* d = dynamic_cast<const MesherCameraLumoDome*>(c);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->view.width, w);
  EXPECT_EQ(d->view.height, h);
  EXPECT_EQ(d->view.fovH, kPiBelow);
  EXPECT_EQ(d->view.fovV, kPiBelow);
  EXPECT_TRUE(near(d->view.position, v.position, 0));
  EXPECT_TRUE(near(d->view.positionLocal, kMesher.mapPoint(v.position), 0));
  EXPECT_TRUE(near(d->view.direction, v3(0, 0, -1), 0));
  EXPECT_TRUE(near(d->view.up, v3(0, 1, 0), 0));
  EXPECT_TRUE(near(d->view.right, v3(1, 0, 0), 0));
  // The world direction (0, 0, -1) comes out with length 2 because kMesher doubles lengths; the
  // local vector is not normalised.
  EXPECT_TRUE(near(d->view.directionLocal, v3(0, 0, -2), 0));
  EXPECT_EQ(d->flipX, 0);
  // The middle of the image must look exactly along the dome's axis, so the size passed in has to
  // be the dome's own and not the view's.
  EXPECT_TRUE(near(d->screenToDomeDirection(w * 0.5f, h * 0.5f), v3(0, 0, -1), 0));
}

// The model of an override camera as the given kind, null when it is not one.
template <class Model>
const Model* modelAs(const CameraPtr& c) {
  // The pointer returned is borrowed: the camera deletes its model, so the caller must keep the
  // CameraPtr alive while reading it. A null camera also gives null.
  const auto* o = dynamic_cast<const MesherCameraLumoOverride*>(c.get());
  return o ? dynamic_cast<const Model*>(o->model) : nullptr;
}

enum class Kind { Default, Override, Dome };
enum class Approx { None, Sphere, Cylinder };

// One row of the type table. The model, approximator and angle fields are read only for Override
// rows, and domeW and domeH only for Dome rows; elsewhere they are fillers.
struct TypeCase {
  int type;
  Kind kind;
  const char* model;
  bool flag;
  Approx approx;
  float angleX, angleY;  // sphere: both angles; cylinder: fovH and the vertical extent
  bool linear;
  int domeW, domeH;
};

TEST(MesherCameraFactory, EachTypeGivesItsCamera) {
  const MesherView v = tableView();
  const Args a;
  // The product is formed in double and then narrowed, because ModelParametersFromTheView compares
  // the panorama's fovV with the same expression exactly.
  const float ext = a.verticalExtent, fovVp = float(double(ext) * 0.017453292519943295);
  // Type 5 multiplies both angles by the zoom: 1.5 * 1.2 = 1.8 and 1.5 * 0.9 = 1.35. Type 9 stays
  // a panorama here because the default margin of 56 columns reaches only (160 + 56) / 320 * 1.2 =
  // 0.81 radians from the centre, short of a quarter turn. Types 0, 11, 12 and -1 all end in the
  // default camera.
  const std::vector<TypeCase> cases = {
      {0, Kind::Default, "", true, Approx::None, 0, 0, false, 0, 0},
      {1, Kind::Override, "sphere", false, Approx::None, 0, 0, false, 0, 0},
      {2, Kind::Override, "cylindric", true, Approx::Cylinder, 1.2f, 0.9f, false, 0, 0},
      {3, Kind::Override, "cylindric", true, Approx::Cylinder, 1.2f, ext, true, 0, 0},
      {4, Kind::Dome, "", true, Approx::None, 0, 0, false, 320, 320},
      {5, Kind::Override, "fish-eye", true, Approx::Sphere, 1.5f * 1.2f, 1.5f * 0.9f, false, 0, 0},
      {6, Kind::Override, "warped sphere", false, Approx::Sphere, 1.2f, 0.9f, false, 0, 0},
      {7, Kind::Override, "ortho", true, Approx::None, 0, 0, false, 0, 0},
      {8, Kind::Override, "pinhole", true, Approx::None, 0, 0, false, 0, 0},
      {9, Kind::Override, "panorama", true, Approx::Sphere, 1.2f, fovVp, false, 0, 0},
      {10, Kind::Dome, "", true, Approx::None, 0, 0, false, 720, 720},
      {11, Kind::Default, "", true, Approx::None, 0, 0, false, 0, 0},
      {12, Kind::Default, "", true, Approx::None, 0, 0, false, 0, 0},
      {-1, Kind::Default, "", true, Approx::None, 0, 0, false, 0, 0},
  };
  for (const TypeCase& tc : cases) {
    // Names the type in failures raised inside the helpers, whose own line numbers would not tell
    // which row was running.
    SCOPED_TRACE("type " + std::to_string(tc.type));
    const CameraPtr c = make(tc.type, v, a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getScreenFlag(), tc.flag);
    if (tc.kind == Kind::Default) {
      expectDefaultOf(c.get(), v);
      continue;
    }
    if (tc.kind == Kind::Dome) {
      expectAxisDome(c.get(), v, tc.domeW, tc.domeH);
      continue;
    }
    const auto* o = dynamic_cast<const MesherCameraLumoOverride*>(c.get());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(modelName(o->model), tc.model);
    expectSameView(o->view, v);
    // The model on the view's world frame (the fish-eye keeps right and direction negated).
    const bool fish = tc.type == 5;
    // The model works in world space, so it is compared with the view's world vectors and not with
    // the ones that went through kMesher.
    EXPECT_TRUE(near(o->model->position.xyz(), v.position, 0));
    EXPECT_TRUE(near(o->model->direction.xyz(), fish ? times(v.direction, -1) : v.direction, 0));
    EXPECT_TRUE(near(o->model->up.xyz(), v.up, 0));
    EXPECT_TRUE(near(o->model->right.xyz(), fish ? times(v.right, -1) : v.right, 0));

    const MapToScreenApproximator* ap = o->approximator.get();
    switch (tc.approx) {
      case Approx::None:
        EXPECT_EQ(ap, nullptr);
        break;
      case Approx::Sphere: {
        const auto* s = dynamic_cast<const MapToScreenApproximatorSphere*>(ap);
        ASSERT_NE(s, nullptr);
        // A count of 1 shows that the camera holds the only reference: whatever the factory held
        // while building has been given up.
        EXPECT_EQ(o->approximator.useCount(), 1);
        EXPECT_EQ(s->width, 320);
        EXPECT_EQ(s->height, 240);
        // Angles may be products, such as the fish-eye's zoomed ones, so they get the few-ulp
        // comparison, while sizes and vectors are compared exactly.
        EXPECT_FLOAT_EQ(s->angleX, tc.angleX);
        EXPECT_FLOAT_EQ(s->angleY, tc.angleY);
        EXPECT_TRUE(near(s->direction, v.direction, 0));
        EXPECT_TRUE(near(s->up, v.up, 0));
        EXPECT_TRUE(near(s->right, v.right, 0));
        break;
      }
      case Approx::Cylinder: {
        const auto* s = dynamic_cast<const MapToScreenApproximatorCylinder*>(ap);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(o->approximator.useCount(), 1);
        EXPECT_EQ(s->width, 320);
        EXPECT_EQ(s->height, 240);
        EXPECT_FLOAT_EQ(s->fovH, tc.angleX);
        EXPECT_FLOAT_EQ(s->verticalExtent, tc.angleY);
        EXPECT_EQ(s->linearVertical, tc.linear);
        EXPECT_TRUE(near(s->direction, v.direction, 0));
        break;
      }
    }
  }
}

TEST(MesherCameraFactory, ModelParametersFromTheView) {
  const MesherView v = tableView();
  const Args a;
  const float w = 320, h = 240, fovH = 1.2f;
  const auto modelOf = [&](int type) { return make(type, v, a); };
  {
    const CameraPtr c = modelOf(1);
    const auto* m = modelAs<LumoUtils::SphereCamera>(c);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width, w);
    EXPECT_EQ(m->height, h);
    // The horizontal angle is fovH itself. The vertical one is 240 / 320 * 1.5707964 * 1.2 =
    // 1.4137, derived from fovH and not from the view's fovV of 0.9.
    EXPECT_FLOAT_EQ(m->s1, 0.15915494f / w * fovH);
    EXPECT_FLOAT_EQ(m->s2, 0.31830987f / h * (h / w * 1.5707964f * fovH));
  }
  {
    // A wide sphere: the vertical angle stops at pi.
    MesherView wide = v;
    // Uncapped, the vertical angle would be 0.75 * 1.5707964 * 5 = 5.89, well past pi, so s2 must
    // use pi. The horizontal angle is not capped, and s1 keeps the full 5.
    wide.fovH = 5.0f;
    const CameraPtr c = make(6, wide, a);
    const auto* m = modelAs<LumoUtils::WarpedSphereCamera>(c);
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->s1, 0.15915494f / w * 5.0f);
    EXPECT_FLOAT_EQ(m->s2, 0.31830987f / h * 3.1415927f);
  }
  {
    // Both cameras are held in locals so that the two borrowed models stay alive while they are
    // compared.
    const CameraPtr c2 = modelOf(2), c3 = modelOf(3);
    const auto* p = modelAs<LumoUtils::CylindricCamera>(c2);
    const auto* o = modelAs<LumoUtils::CylindricCamera>(c3);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(o, nullptr);
    // Type 2 is the perspective form and ignores the vertical extent, leaving a height of 0. Type
    // 3 is the parallel form and takes the extent unconverted as its height.
    EXPECT_EQ(p->perspective, 1);
    EXPECT_EQ(p->cylinderHeight, 0.0f);
    EXPECT_EQ(o->perspective, 0);
    EXPECT_EQ(o->cylinderHeight, a.verticalExtent);
    EXPECT_FLOAT_EQ(p->verticalScale, 2 * std::tan(0.45f) * h / w);
  }
  {
    const CameraPtr c = modelOf(5);
    const auto* m = modelAs<LumoUtils::FishEyeCamera>(c);
    ASSERT_NE(m, nullptr);
    // The zoom of 1.5 does not enter the model's scales; only the approximator's angles carry it.
    // Both scales divide by the width, also the vertical one.
    EXPECT_FLOAT_EQ(m->sx, 2 * std::tan(fovH) / w);
    EXPECT_FLOAT_EQ(m->sy, 2 * std::tan(0.9f) / w);
    EXPECT_FLOAT_EQ(m->mirrorCentre.y, 1 / std::sin(0.9f));  // auto-fit
    EXPECT_EQ(m->curve, 1.0f);
    EXPECT_EQ(m->aperture, 0.0f);
  }
  {
    const CameraPtr c = modelOf(8);
    const auto* m = modelAs<LumoUtils::PinholeCamera>(c);
    ASSERT_NE(m, nullptr);
    // 2 * tan(0.6) / 320 = 0.004276 per pixel. sy is the same step negated, as rows count downward
    // while up points upward.
    EXPECT_FLOAT_EQ(m->sx, 2 * std::tan(0.6f) / w);
    EXPECT_FLOAT_EQ(m->sy, -m->sx);
    // The model gets a focus distance of 1 and not the 250 passed to the factory; with aperture 0
    // and the blades off it stays a plain pinhole.
    EXPECT_EQ(m->focusDistance, 1.0f);
    EXPECT_EQ(m->aperture, 0.0f);
    EXPECT_EQ(m->bladeCount, 6);
    EXPECT_EQ(m->bladesOn, 0);
  }
  {
    const CameraPtr c = modelOf(9);
    const auto* m = modelAs<LumoUtils::PanoramaCamera>(c);
    ASSERT_NE(m, nullptr);
    const float fovVp = float(double(a.verticalExtent) * 0.017453292519943295);
    EXPECT_EQ(m->fovV, fovVp);
    EXPECT_EQ(m->fovH, fovH);
    EXPECT_FLOAT_EQ(m->s1, 0.15915494f / w * fovH);
    // fovVp is about 0.9, so this is sin(0.45) / 240 = 0.001812 per row: the rows are spaced by
    // the sine of the elevation, not by the angle.
    EXPECT_FLOAT_EQ(m->s2, std::sin(fovVp * 0.5f) / h);
  }
}

TEST(MesherCameraFactory, OrthographicWindow) {
  struct Case {
    bool isOrthoView;
    float aspect;
    double width;  // the window width in scene units
    double heightOverWidth;
  };
  // About 1.3683 * 375 = 513.1. An orthographic view uses orthoScale instead, which is 37 here.
  const double camWidth = 2 * std::tan(0.6) * 250 * 1.5;  // 2 tan(fovH / 2) x focus distance x zoom
  // The height is the width times 240 / 320, divided by the pixel aspect: 37 * 0.75 = 27.75, and
  // 22.2 at aspect 1.25. Zero, negative, NaN and infinite aspects count as 1.
  const Case cases[] = {
      {true, 1.0f, 37, 0.75},         {false, 1.0f, camWidth, 0.75},  {true, 1.25f, 37, 0.75 / 1.25},
      {true, 0.0f, 37, 0.75},         {true, -2.0f, 37, 0.75},        {false, NAN, camWidth, 0.75},
      {false, INFINITY, camWidth, 0.75},
  };
  for (const Case& k : cases) {
    MesherView v = tableView();
    v.pixelAspect = k.aspect;
    Args a;
    a.isOrthoView = k.isOrthoView;
    const CameraPtr c = make(7, v, a);
    const auto* o = dynamic_cast<const MesherCameraLumoOverride*>(c.get());
    ASSERT_NE(o, nullptr);
    const auto* m = dynamic_cast<const LumoUtils::OrthoCamera*>(o->model);
    ASSERT_NE(m, nullptr);
    // The tolerance is relative to the width, as the two window widths differ by more than a
    // factor of ten.
    EXPECT_NEAR(m->orthoWidth, k.width, 1e-5 * k.width) << k.isOrthoView << " " << k.aspect;
    EXPECT_NEAR(m->orthoHeight, k.width * k.heightOverWidth, 1e-5 * k.width) << k.aspect;
    EXPECT_EQ(m->invWidth, 1.0f / 320);
    EXPECT_EQ(m->invHeight, 1.0f / 240);
    EXPECT_TRUE(finite(c->mapToScreen(v3(5, 6, 7)))) << k.aspect;
    Vector out;
    // The view stands at mesher z = 2 * 3 + 4 = 10 and looks down, so the plane z = 0 lies ahead
    // and a hit is expected for every aspect.
    EXPECT_TRUE(c->intersectAxisPlane(100, 100, 0, 2, out)) << k.aspect;
    EXPECT_TRUE(finite(out)) << k.aspect;
  }
}

TEST(MesherCameraFactory, FullTurnPanoramaBecomesADome) {
  // fovH = 2 pi reaches backward; the dome is sized by the larger angle.
  for (float degrees : {60.0f, 400.0f}) {
    MesherView v = tableView();
    v.fovH = 6.2831855f;
    Args a;
    a.verticalExtent = degrees;
    const CameraPtr c = make(9, v, a);
    const float fovVp = float(double(degrees) * 0.017453292519943295);
    // A dome covers just under pi, so this size keeps the panorama's pixels per radian at its
    // wider angle. The float expression has to match the factory's step for step: truncation turns
    // a last-bit difference into a whole pixel.
    const int n = int(kPiBelow / std::max(fovVp, v.fovH) * 320.0f);
    SCOPED_TRACE(degrees);
    expectAxisDome(c.get(), v, n, n);
    if (degrees == 60.0f) {
      // kPiBelow is slightly under half of 6.2831855, so the product falls just short of 160 and
      // truncates to 159.
      EXPECT_EQ(n, 159);  // about half the larger side
    }
  }
}

TEST(MesherCameraFactory, QuarterTurnPanoramaBecomesADomeOnceTheBorderPassesHalfTheWidth) {
  // fovH = pi / 2 over 320 columns: a column more than 160 outside the image looks past 90
  // degrees. m0 = (320 + 240) / 10 = 56, so mx = 320 f + 56 passes 160 at f = 0.325.
  struct Case {
    float fraction;
    bool dome;
  };
  // The rows close in on the switch: 0.32 gives 158.4, cut to 158, and 0.33 gives 161.6, cut to
  // 161. A negative fraction shrinks the margin to 40.
  for (const Case& k : {Case{0.0f, false}, Case{0.3f, false}, Case{0.32f, false}, Case{0.33f, true},
                        Case{0.35f, true}, Case{2.0f, true}, Case{-0.05f, false}}) {
    MesherView v = tableView();
    v.fovH = 1.5707964f;
    Args a;
    a.borderFraction = k.fraction;
    const CameraPtr c = make(9, v, a);
    SCOPED_TRACE(k.fraction);
    if (k.dome) {
      // fovH exceeds the vertical 0.9 here, so the size is just under 2 * 320 and truncates to
      // 639. The border decides whether there is a dome but not how large it is.
      const int n = int(kPiBelow / std::max(float(double(a.verticalExtent) * 0.017453292519943295), v.fovH) * 320.0f);
      expectAxisDome(c.get(), v, n, n);
    } else {
      const auto* o = dynamic_cast<const MesherCameraLumoOverride*>(c.get());
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(modelName(o->model), "panorama");
    }
  }
}

TEST(MesherCameraFactory, BorderMargins) {
  struct Case {
    float fraction;
    int mx, my;
  };
  // m0 = 56; mx = truncate(320 f + 56), my = truncate(240 f + 56).
  const Case cases[] = {
      {0.0f, 56, 56},      {0.25f, 136, 116},   {-0.05f, 40, 44},   {-0.3f, -40, -16},
      {NAN, 56, 56},       {INFINITY, 56, 56},  {-INFINITY, 56, 56}, {1e12f, 56, 56},
      {-1e12f, 56, 56},    {6.7e6f, 56, 56},    {1e4f, 3200056, 2400056},
  };
  for (const Case& k : cases) {
    const MesherBorderMargins m = mesherBorderMargins(320, 240, k.fraction);
    EXPECT_EQ(m.x, k.mx) << k.fraction;
    EXPECT_EQ(m.y, k.my) << k.fraction;
  }
  // Sizes whose sum passes the int range still give m0.
  const MesherBorderMargins big = mesherBorderMargins(2147483647, 2147483647, 0.0f);
  // The sum 4294967294 needs 64 bits. Its tenth, 429496729, then passes through float and becomes
  // 429496736, so the expected value repeats that cast.
  EXPECT_EQ(big.x, int64_t(float((int64_t(2147483647) * 2) / 10)));
  EXPECT_EQ(big.y, big.x);
}

TEST(MesherCameraFactory, BadBorderFractionsAndAspectGiveFiniteCameras) {
  // Each fraction leaves a margin of 56 or less, under the 160 that would turn this quarter-turn
  // panorama into a dome. Taken at face value, 1e12 or infinity would switch the camera type.
  for (float fraction : {NAN, INFINITY, -INFINITY, 1e12f, -0.05f}) {
    for (int type : {7, 9}) {
      MesherView v = tableView();
      v.fovH = 1.5707964f;
      v.pixelAspect = 0.0f;
      Args a;
      a.borderFraction = fraction;
      const CameraPtr c = make(type, v, a);
      ASSERT_NE(c, nullptr);
      EXPECT_NE(dynamic_cast<const MesherCameraLumoOverride*>(c.get()), nullptr) << fraction << " " << type;
      // The world point (1, 9, 0) lies ahead of the view at (1, 2, 3). It goes through kMesher
      // first because the cameras take points in mesher space.
      EXPECT_TRUE(finite(c->mapToScreen(kMesher.mapPoint(v3(1, 9, 0))))) << fraction << " " << type;
      EXPECT_TRUE(finite(c->screenToWorldDir(17, 33))) << fraction << " " << type;
    }
  }
  // No mesher record reads as no border.
  MesherView v = tableView();
  v.fovH = 1.5707964f;
  const CameraPtr c(createMesherCameraForCameraType(9, v, 1, 1, 2, 50, true, 2, 1, false, 1, nullptr));
  EXPECT_NE(dynamic_cast<const MesherCameraLumoOverride*>(c.get()), nullptr);
}

// What each allocation of the factory leaves when it fails, counted from the first; the camera
// made is deleted through the virtual destructor and the allocator is back where it started.
TEST(MesherCameraFactory, FailedAllocations) {
  // Bare is an override with its model but no approximator.
  enum Outcome { Null, Default, Bare, WithApproximator, Dome };
  struct Case {
    int type;
    int failAt;  // 0: none fails
    Outcome outcome;
  };
  // Order: model, approximator, its counter, the override, the override's own counter.
  const Case cases[] = {
      {5, 1, Default},  {5, 2, Bare}, {5, 3, Bare},  {5, 4, Null}, {5, 5, WithApproximator},
      {5, 0, WithApproximator},       {9, 1, Default}, {9, 2, Bare}, {9, 3, Bare}, {9, 4, Null},
      {2, 3, Bare},     {1, 1, Default}, {1, 2, Null}, {1, 3, Bare}, {8, 2, Null},
      {0, 1, Null},     {11, 1, Null}, {4, 1, Null}, {10, 1, Null}, {4, 2, Dome},
  };
  const MesherView v = tableView();
  for (const Case& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type) + " failing allocation " + std::to_string(k.failAt));
    // Taken before the factory runs, so the comparison at the end also covers parts that were
    // built and then abandoned when a later allocation failed.
    const int64_t live = lumostub::liveBlocks();
    lumostub::failNthAllocation(k.failAt);
    MesherCamera* c = createMesherCameraForCameraType(k.type, v, 250, 1.5f, 2, 51.5f, true, 2, 1, false, 37, nullptr);
    // The hook is lifted before the checks, so that nothing they allocate can fail in place of the
    // factory's own allocations.
    lumostub::resetAllocationHooks();
    const auto* o = dynamic_cast<const MesherCameraLumoOverride*>(c);
    switch (k.outcome) {
      case Null:
        EXPECT_EQ(c, nullptr);
        break;
      case Default:
        expectDefaultOf(c, v);
        break;
      case Dome:
        EXPECT_NE(dynamic_cast<const MesherCameraLumoDome*>(c), nullptr);
        break;
      case Bare:
      case WithApproximator:
        ASSERT_NE(o, nullptr);
        EXPECT_NE(o->model, nullptr);
        EXPECT_EQ(o->approximator.get() != nullptr, k.outcome == WithApproximator);
        // Without an approximator the camera must still project a point to finite coordinates.
        EXPECT_TRUE(finite(c->mapToScreen(v3(1, 9, 0))));
        break;
    }
    // Deleting null does nothing, so in the Null rows the block count tests the factory's own
    // clean-up alone.
    delete c;
    EXPECT_EQ(lumostub::liveBlocks(), live);
  }
}

}  // namespace
