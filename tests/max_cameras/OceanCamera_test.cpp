// The ocean mesher's camera made from a camera node or viewport, the renderer's settings and
// the stereo helper: the camera kinds, the physical readers, the output size, the stereo eye,
// the dome's coverage test and re-aim, and bad input.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <lumo/lumalloc.h>
#include <max/iparamb2.h>
#include <max/maxapi.h>
#include <max/physicalcamera.h>
#include <max/viewexp.h>
#include "Log.h"
#include "TempDir.h"
#include "max/cameras/MesherCameraDefault.h"
#include "max/cameras/MesherCameraLumoDome.h"
#include "max/cameras/MesherCameraLumoOverride.h"
#include "max/cameras/MesherCameraPhysical.h"
#include "max/cameras/OceanCamera.h"
#include "max/cameras/OrthoCamera.h"
#include "max/cameras/StereoSceneTreeEnum.h"
#include "max/SolLumoExports.h"

namespace {
using LumoUtils::Vector;
const double kPi = 3.14159265358979323846;

// Creating one sends the log to a new temporary file, and nothing switches it back on destruction.
// Tests that loop over cases make one per case, so that the text they search holds that case's
// lines only.
struct LogFile {
  std::string path;
  LogFile() : path(soltest::makeTempDir("oceancam") + "/log.txt") { setLogFilePath(path.c_str(), 1); }
  std::string text() const { return soltest::readFile(path); }
};

// An object of a class id with one parameter block the test fills.
class ParamObject final : public ::Object {
 public:
  explicit ParamObject(Class_ID id) : id(id) {}
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID_FOR_TEST; }
  Class_ID ClassID() override { return id; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? &block : nullptr; }
  static constexpr SClass_ID HELPER_CLASS_ID_FOR_TEST = 0x00000040u;
  Class_ID id;
  maxstub::ParamBlock block;
};

// The stub block stores values as double, which holds any int or float exactly.
void addInt(maxstub::ParamBlock& b, const MCHAR* name, int v) { b.addParam(name, TYPE_INT, {double(v)}); }
void addFloat(maxstub::ParamBlock& b, const MCHAR* name, float v) { b.addParam(name, TYPE_FLOAT, {double(v)}); }

// The camera at (0, 0, height) looking along -z (down at the plane z = 0) or +z (up).
Matrix3 lookingDown(float height) { return Matrix3(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, height)); }
// Two axes are negated, not one, so this is a half turn about x and the image is not mirrored.
Matrix3 lookingUp(float height) { return Matrix3(Point3(1, 0, 0), Point3(0, -1, 0), Point3(0, 0, -1), Point3(0, 0, height)); }

// Shared setup: a stub renderer with one empty parameter block, a 100 x 100 output and an ocean
// plane of constant z under an identity transform. Tests add parameters to the block to change
// what the renderer asks for, then build cameras through make.
class OceanCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer.blocks.push_back(&rendererBlock);
    maxstub::setRenderer(RS_Production, &renderer);
    maxstub::setRenderOutputSize(100, 100);
    maxstub::setRenderPixelAspect(1.0f);
    mesher.borderFraction = 0.0f;
    mesher.planeAxis = 2;
    mesher.mesherTransform = Matrix43::identity();
  }
  void TearDown() override {
    // The renderer is a member of the fixture, so the global pointer to it has to be cleared
    // before the fixture is destroyed. The allocation hooks are reset here as well, in case a test
    // ends while one is still set.
    maxstub::setRenderer(RS_Production, nullptr);
    maxstub::setRenderOutputSize(640, 480);
    lumostub::resetAllocationHooks();
  }
  // A camera node over object with transform tm.
  std::unique_ptr<maxstub::Node> cameraNode(::Object* object, const Matrix3& tm) {
    // The node refers to the object without owning it, so tests declare the object first and it
    // outlives the node. Each node gets a new handle.
    auto n = std::make_unique<maxstub::Node>(u"camera", ++handle);
    n->setObjectRef(object);
    n->setObjTM(tm);
    return n;
  }
  // The caller deletes the result. With keep false the image is reduced to 100 pixels wide; with
  // rendererSize true the renderer's own output size may replace that of 3ds Max.
  MesherCamera* make(INode* node, ViewExp* view = nullptr, bool keep = true, bool rendererSize = false) {
    return createOceanCameraForLumo(node, view, 0, &mesher, keep, rendererSize);
  }

  LogFile log;
  maxstub::Renderer renderer{Class_ID(0x73bab286u, 0x77f8fd0cu)};
  maxstub::ParamBlock rendererBlock;
  OceanMesherParams mesher{};
  ULONG handle = 5100;
};

// Image points that hit the ocean plane map back to themselves.
void expectRoundTrip(const MesherCamera* c, int minHits) {
  int hits = 0;
  // Every third pixel is enough: a 100 x 100 image gives 34 x 34 = 1156 samples.
  for (int y = 0; y < c->view.height; y += 3)
    for (int x = 0; x < c->view.width; x += 3) {
      Vector p;
      if (!c->intersectAxisPlane(float(x), float(y), 0.0f, 2, p)) continue;
      ++hits;
      const Vector s = c->mapToScreen(p);
      EXPECT_NEAR(s.x, x, 0.02) << x << "," << y;
      EXPECT_NEAR(s.y, y, 0.02) << x << "," << y;
    }
  // Without a minimum, a camera whose rays all miss the plane would pass with nothing checked.
  EXPECT_GE(hits, minHits);
}

TEST_F(OceanCamera, KindsFollowTheCameraAndTheRenderer) {
  maxstub::CameraObject plain(1.0f);
  auto node = cameraNode(&plain, lookingDown(100));
  MesherCamera* c = make(node.get());
  EXPECT_NE(dynamic_cast<MesherCameraDefault*>(c), nullptr);
  expectRoundTrip(c, 100);
  delete c;

  // A "camera_type" of 0 is the default camera; 7 the renderer's orthographic model.
  addInt(rendererBlock, u"camera_type", 0);
  c = make(node.get());
  EXPECT_NE(dynamic_cast<MesherCameraDefault*>(c), nullptr);
  delete c;
  // GetDesc takes a reference on the descriptor, which the ReleaseDesc below gives back.
  rendererBlock.SetValue(rendererBlock.GetDesc()->NameToIndex(u"camera_type"), 0, 7);
  rendererBlock.ReleaseDesc();
  c = make(node.get());
  auto* o = dynamic_cast<MesherCameraLumoOverride*>(c);
  ASSERT_NE(o, nullptr);
  EXPECT_NE(dynamic_cast<LumoUtils::OrthoCamera*>(o->model), nullptr);
  delete c;

  // An orthographic camera node: kind 2 before the renderer's type, 2 tan(fov/2) 1800 wide.
  plain.ortho = true;
  // The renderer block still says 7, which would also give an orthographic model, so only the
  // width checked below tells the two paths apart.
  c = make(node.get());
  o = dynamic_cast<MesherCameraLumoOverride*>(c);
  ASSERT_NE(o, nullptr);
  auto* ortho = dynamic_cast<LumoUtils::OrthoCamera*>(o->model);
  ASSERT_NE(ortho, nullptr);
  // 2 x tan(0.5) x 1800 is about 1966.7.
  EXPECT_NEAR(ortho->orthoWidth, 2.0 * std::tan(0.5) * 1800.0, 0.05);
  delete c;
}

// The object's class id picks the camera kind here; the renderer block stays empty, so no
// camera_type interferes.
TEST_F(OceanCamera, PhysicalAndDomeCamerasThroughTheExport) {
  maxstub::CameraObject lumoPhysical(1.0f, LUMO_PHYSICAL_CAMERA_CLASS_ID);
  auto node = cameraNode(&lumoPhysical, lookingDown(100));
  MesherCamera* c = make(node.get());
  EXPECT_NE(dynamic_cast<MesherCameraPhysical*>(c), nullptr);
  expectRoundTrip(c, 100);
  delete c;

  maxstub::PhysicalCamera maxPhysical;
  maxPhysical.fov = 1.0f;
  auto node2 = cameraNode(&maxPhysical, lookingDown(100));
  c = make(node2.get());
  EXPECT_NE(dynamic_cast<MesherCameraPhysical*>(c), nullptr);
  expectRoundTrip(c, 100);
  delete c;

  // A dome looking down over a half sphere sees the plane in one piece: kept as set up.
  maxstub::CameraObject dome(float(kPi), LUMO_DOME_CAMERA_CLASS_ID);
  auto node3 = cameraNode(&dome, lookingDown(100));
  c = make(node3.get());
  ASSERT_NE(dynamic_cast<MesherCameraLumoDome*>(c), nullptr);
  EXPECT_EQ(c->view.width, 100);
  EXPECT_NEAR(c->view.direction.z, -1.0, 1e-6);
  expectRoundTrip(c, 100);
  delete c;
}

TEST_F(OceanCamera, ABrokenDomeIsReAimedDownAxisTwo) {
  const float fov = float(1.5 * kPi);
  maxstub::CameraObject dome(fov, LUMO_DOME_CAMERA_CLASS_ID);
  auto node = cameraNode(&dome, lookingUp(100));
  // Looking up, the rim of a 270 degree dome dips below the horizon on every side.
  MesherCameraLumoDome probe;
  // The same view that the node below should produce, built by hand so that the coverage test can
  // be checked on the dome before any re-aim.
  MesherView v;
  v.width = v.height = 100;
  v.fovH = v.fovV = fov;
  v.setFrame(Vector(0, 0, 100), Vector(0, 0, 1), Vector(0, -1, 0), Vector(1, 0, 0), Matrix43::identity());
  probe.setView(v, false, false);
  // The image centre looks straight up and misses the plane, while rays near the rim, up to 135
  // degrees from the view direction, point down and hit it.
  EXPECT_FALSE(checkPlaneCoverage(&probe, 2, 0.0f));

  MesherCamera* c = make(node.get());
  ASSERT_NE(dynamic_cast<MesherCameraLumoDome*>(c), nullptr);
  // The new width is 100 x 2 pi / (1.5 pi) = 133.3, rounded down.
  const int expected = int(std::floor(double(100.0f * 6.2831850f / fov)));
  EXPECT_EQ(expected, 133);
  EXPECT_EQ(c->view.width, expected);
  EXPECT_EQ(c->view.height, expected);
  // Slightly under pi, so the rim of the re-aimed dome stays just short of the horizon.
  EXPECT_FLOAT_EQ(c->view.fovH, 3.1415925f);
  EXPECT_FLOAT_EQ(c->view.fovV, 3.1415925f);
  EXPECT_FLOAT_EQ(c->view.direction.z, -1.0f);
  EXPECT_FLOAT_EQ(c->view.up.y, 1.0f);
  EXPECT_TRUE(checkPlaneCoverage(c, 2, 0.0f));
  delete c;

  // A re-aimed image wider than 16384 pixels is not made: the dome stays as first set up.
  maxstub::setRenderOutputSize(13000, 100);
  // 13000 x 4 / 3 is about 17333, over the limit. Refusing the re-aim still returns a camera, so
  // callers get the original direction and fov rather than null.
  c = make(node.get());
  ASSERT_NE(dynamic_cast<MesherCameraLumoDome*>(c), nullptr);
  EXPECT_EQ(c->view.width, 13000);
  EXPECT_FLOAT_EQ(c->view.fovH, fov);
  EXPECT_FLOAT_EQ(c->view.direction.z, 1.0f);
  EXPECT_NE(log.text().find("the dome camera is not re-aimed"), std::string::npos);
  delete c;
}

// The view carries a valid 270 degree angle, so its coverage is broken as in the test above. Only
// the separate fov argument is bad, and no new image width can be worked out from it.
TEST_F(OceanCamera, ABrokenDomeWithoutAUsableFovIsKept) {
  MesherView v;
  v.width = v.height = 100;
  v.fovH = v.fovV = float(1.5 * kPi);
  v.setFrame(Vector(0, 0, 100), Vector(0, 0, 1), Vector(0, -1, 0), Vector(1, 0, 0), Matrix43::identity());
  for (float fov : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    LogFile caseLog;
    // A fresh copy per case, so that nothing done to one view can reach the next.
    MesherView w = v;
    MesherCamera* c = createMesherCameraOfKind(kMesherCameraDome, nullptr, w, &mesher, fov, 2, false, 100.0f,
                                               PhysicalLensParams());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->view.width, 100);
    EXPECT_FLOAT_EQ(c->view.direction.z, 1.0f);
    EXPECT_NE(caseLog.text().find("the dome camera is not re-aimed"), std::string::npos);
    delete c;
  }
}

// The half angles are 0.5 and 0.375 rad, so even the corner rays stay well below the horizon and
// the whole image meets the plane.
TEST_F(OceanCamera, CoverageOfACameraLookingDown) {
  MesherCameraDefault c;
  MesherView v;
  v.width = 40;
  v.height = 30;
  v.fovH = 1.0f;
  v.fovV = 0.75f;
  v.setFrame(Vector(0, 0, 50), Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0), Matrix43::identity());
  c.setup(v);
  EXPECT_TRUE(checkPlaneCoverage(&c, 2, 0.0f));
}

TEST_F(OceanCamera, ViewportsOrthographicAndPerspective) {
  maxstub::View view;
  view.perspective = false;
  view.viewportZoom = 0.5f;
  // A view's affine matrix leads from world to view space, so the camera's own matrix has to be
  // inverted first.
  view.affine = Inverse(lookingDown(100));
  MesherCamera* c = make(nullptr, &view);
  auto* o = dynamic_cast<MesherCameraLumoOverride*>(c);
  ASSERT_NE(o, nullptr);
  auto* ortho = dynamic_cast<LumoUtils::OrthoCamera*>(o->model);
  ASSERT_NE(ortho, nullptr);
  // The width is 400 times the zoom: 400 x 0.5 = 200 here, and 400 x 1/4 = 100 in the case below.
  EXPECT_FLOAT_EQ(ortho->orthoWidth, 200.0f);
  expectRoundTrip(c, 100);
  delete c;

  // Without the extended view the zoom is 1 / the view's zoom.
  view.extended = false;
  view.zoom = 4.0f;
  c = make(nullptr, &view);
  o = dynamic_cast<MesherCameraLumoOverride*>(c);
  ASSERT_NE(o, nullptr);
  EXPECT_FLOAT_EQ(dynamic_cast<LumoUtils::OrthoCamera*>(o->model)->orthoWidth, 100.0f);
  delete c;

  view.perspective = true;
  view.fov = 1.2f;
  c = make(nullptr, &view);
  EXPECT_NE(dynamic_cast<MesherCameraDefault*>(c), nullptr);
  // The position is recovered by inverting the affine matrix again, which brings back the height
  // of 100.
  EXPECT_NEAR(c->view.position.z, 100.0, 1e-4);
  EXPECT_NEAR(c->view.direction.z, -1.0, 1e-6);
  expectRoundTrip(c, 100);
  delete c;
}

TEST_F(OceanCamera, OutputSizeAndResolution) {
  maxstub::CameraObject plain(1.0f);
  auto node = cameraNode(&plain, lookingDown(100));
  maxstub::setRenderOutputSize(1920, 1080);
  MesherCamera* c = make(node.get(), nullptr, false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->view.width, 100);
  // 1080 x 100 / 1920 = 56.25, cut to 56.
  EXPECT_EQ(c->view.height, 56);
  // The vertical angle follows the full output, 1080 / 1920 = 0.5625, and not the rounded 56 / 100
  // = 0.56. Deriving it after the reduction would shift the image slightly.
  EXPECT_FLOAT_EQ(c->view.fovV, 1080.0f * 1.0f / 1920.0f);
  delete c;
  c = make(node.get(), nullptr, true);
  EXPECT_EQ(c->view.width, 1920);
  EXPECT_EQ(c->view.height, 1080);
  delete c;

  // The renderer's own size when asked for and it does not take 3ds Max's.
  addInt(rendererBlock, u"output_width", 300);
  addInt(rendererBlock, u"output_height", 200);
  addInt(rendererBlock, u"output_getsetsfrommax", 0);
  c = make(node.get(), nullptr, true, true);
  EXPECT_EQ(c->view.width, 300);
  EXPECT_EQ(c->view.height, 200);
  delete c;
  // The renderer's 300 x 200 is still in the block but is ignored, because the caller did not ask
  // for it.
  c = make(node.get(), nullptr, true, false);
  EXPECT_EQ(c->view.width, 1920);
  delete c;
}

TEST_F(OceanCamera, FovOverrideScalesOnlyAViewportsFocus) {
  addInt(rendererBlock, u"camera_overrideFOV", 1);
  addFloat(rendererBlock, u"camera_fov", 30.0f);
  // camera_fov is in degrees: 30 becomes about 0.5236 rad.
  const float newFov = float(30.0 * 0.017453292519943295);
  for (bool isViewport : {true, false}) {
    float fov = 1.0f, focus = 100.0f;
    int32_t h = 10, w = 20;
    // Height comes before width in this call; the two differ here so that a swap would show.
    applyRendererOutputOverrides(false, isViewport, fov, focus, h, w);
    EXPECT_FLOAT_EQ(fov, newFov);
    // The focus grows by old fov / new fov, 1 / 0.5236 x 100, or about 191. A camera node's focus
    // stays at 100.
    EXPECT_FLOAT_EQ(focus, isViewport ? 1.0f / newFov * 100.0f : 100.0f);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
  }
}

TEST_F(OceanCamera, PhysicalReaders) {
  // The renderer's camera: blades off gives 0 blades; a missing parameter keeps its default.
  maxstub::CameraObject lumo(1.0f, LUMO_PHYSICAL_CAMERA_CLASS_ID);
  maxstub::ParamBlock b;
  lumo.blocks.push_back(&b);
  addFloat(b, u"lens_tilt", 0.1f);
  addFloat(b, u"lens_horTilt", 0.2f);
  addFloat(b, u"horizontal_shift", 0.3f);
  addFloat(b, u"vertical_shift", 0.4f);
  addFloat(b, u"focus_distance", 250.0f);
  addFloat(b, u"shutter_offset", 2.5f);
  addInt(b, u"use_blades", 0);
  addInt(b, u"blades_number", 7);
  addFloat(b, u"blades_rotation", 0.6f);
  addFloat(b, u"center_bias", 0.7f);
  PhysicalLensParams lens;
  // A starting value other than 0, so the check below proves that the reader writes the 0 for
  // blades that are switched off.
  lens.bladesCount = 3;
  EXPECT_TRUE(readLumoPhysicalCameraParams(0, &lumo, lumo.ClassID(), lens));
  EXPECT_FLOAT_EQ(lens.lensTilt, 0.1f);
  EXPECT_FLOAT_EQ(lens.lensHorTilt, 0.2f);
  EXPECT_FLOAT_EQ(lens.horizontalShift, 0.3f);
  EXPECT_FLOAT_EQ(lens.verticalShift, 0.4f);
  EXPECT_FLOAT_EQ(lens.zoom, 1.0f);
  EXPECT_FLOAT_EQ(lens.focusDistance, 250.0f);
  EXPECT_FLOAT_EQ(lens.aperture, 2.5f);
  EXPECT_EQ(lens.bladesCount, 0);
  // The block holds 0.6, but the rotation is not taken while the blades are off.
  EXPECT_FLOAT_EQ(lens.bladesRotation, 0.0f);
  EXPECT_FLOAT_EQ(lens.centerBias, 0.7f);
  EXPECT_FLOAT_EQ(lens.anisotropy, 0.0f);
  // Used as the parameter id, the index works because the stub block numbers its parameters in the
  // order they are added.
  b.SetValue(ParamID(b.GetDesc()->NameToIndex(u"use_blades")), 0, 1);
  b.ReleaseDesc();
  EXPECT_TRUE(readLumoPhysicalCameraParams(0, &lumo, lumo.ClassID(), lens));
  EXPECT_EQ(lens.bladesCount, 7);
  EXPECT_FLOAT_EQ(lens.bladesRotation, 0.6f);

  PhysicalLensParams untouched;
  // Each reader accepts only its own class ids. Given another one it returns false and leaves the
  // output at its defaults.
  EXPECT_FALSE(readLumoPhysicalCameraParams(0, &lumo, SIMPLE_CAM_CLASS_ID, untouched));
  EXPECT_FALSE(readMaxPhysicalCameraParams(0, &lumo, lumo.ClassID(), untouched));
  EXPECT_FLOAT_EQ(untouched.focusDistance, 1800.0f);

  // 3ds Max's camera: tilt y and x to lensTilt and lensHorTilt, blade rotation from degrees.
  maxstub::PhysicalCamera max;
  max.tilt = Point2(0.25f, 0.5f);
  max.offset = Point2(1.5f, 2.5f);
  max.zoom = 1.25f;
  max.focusDistance = 640.0f;
  max.fNumber = 5.6f;
  max.anisotropy = 0.3f;
  max.centerBias = 0.4f;
  max.blades = true;
  max.bladeCount = 5;
  max.bladeRotationDegrees = 90.0f;
  PhysicalLensParams m;
  EXPECT_TRUE(readMaxPhysicalCameraParams(0, &max, max.ClassID(), m));
  EXPECT_FLOAT_EQ(m.lensTilt, 0.5f);
  EXPECT_FLOAT_EQ(m.lensHorTilt, 0.25f);
  EXPECT_FLOAT_EQ(m.horizontalShift, 1.5f);
  EXPECT_FLOAT_EQ(m.verticalShift, 2.5f);
  EXPECT_FLOAT_EQ(m.zoom, 1.25f);
  EXPECT_FLOAT_EQ(m.focusDistance, 640.0f);
  EXPECT_FLOAT_EQ(m.aperture, 5.6f);
  EXPECT_FLOAT_EQ(m.anisotropy, 0.3f);
  EXPECT_FLOAT_EQ(m.centerBias, 0.4f);
  EXPECT_EQ(m.bladesCount, 5);
  EXPECT_FLOAT_EQ(m.bladesRotation, float(kPi / 2));
  EXPECT_EQ(max.narrowQueries, 0);
  // The count of 5 is still set on the camera, and m still holds 5 from the call before, so the
  // reader has to write the 0 itself.
  max.blades = false;
  EXPECT_TRUE(readMaxPhysicalCameraParams(0, &max, max.ClassID(), m));
  EXPECT_EQ(m.bladesCount, 0);
  EXPECT_FALSE(readMaxPhysicalCameraParams(0, nullptr, max.ClassID(), m));
}

// A stereo helper with every parameter; output_layout and what is left out as given.
std::unique_ptr<ParamObject> stereoHelper(float eye, int layout, bool withInterocular = true) {
  auto h = std::make_unique<ParamObject>(LUMO_STEREO_HELPER_CLASS_ID);
  addInt(h->block, u"enabled", 1);
  addInt(h->block, u"view", 0);
  addFloat(h->block, u"eye_distance", eye);
  addInt(h->block, u"adjust_resolution", 0);
  addInt(h->block, u"focus_method", 1);
  addInt(h->block, u"specify_focus", 1);
  addFloat(h->block, u"focus_distance", 100.0f);
  addInt(h->block, u"output_layout", layout);
  // Leaving this one out makes its lookup fail, which is enough to turn the whole helper off.
  if (withInterocular) addInt(h->block, u"interocular_method", 1);
  return h;
}

TEST_F(OceanCamera, StereoHelperIsReadFromTheFirstHelper) {
  ParamObject other(Class_ID(1, 2));
  maxstub::Node n0(u"other", 5301), n1(u"stereo", 5302), n2(u"stereo2", 5303);
  auto first = stereoHelper(5.0f, 1), second = stereoHelper(9.0f, 0);
  n0.setObjectRef(&other);
  n1.setObjectRef(first.get());
  n2.setObjectRef(second.get());
  StereoSceneTreeEnum e;
  // Nodes join the stub scene when they are constructed. The walk passes over the other object and
  // stops at the first helper, so the second one's distance of 9 is never seen.
  EXPECT_EQ(GetCOREInterface()->GetScene()->EnumTree(&e), 1);
  EXPECT_TRUE(e.enabled);
  EXPECT_FLOAT_EQ(e.eyeDistance, 5.0f);
  EXPECT_TRUE(e.verticalLayout);
  EXPECT_EQ(e.interocularMethod, 1);
  EXPECT_FLOAT_EQ(e.focusDistance, 100.0f);
  // A null node, or an object of another class, must not end the walk, or a helper further on
  // would be missed.
  EXPECT_EQ(StereoSceneTreeEnum().callback(nullptr), TREE_CONTINUE);
  EXPECT_EQ(StereoSceneTreeEnum().callback(&n0), TREE_CONTINUE);

  // A layout other than 0 or 1, or a failed lookup, leaves the helper off.
  for (bool badLayout : {true, false}) {
    auto helper = badLayout ? stereoHelper(5.0f, 2) : stereoHelper(5.0f, 0, false);
    StereoSceneTreeEnum s;
    maxstub::Node n(u"s", 5310);
    // The comma expression attaches the helper before the node is passed. The walk stops even
    // though the helper is unusable, so an invalid first helper also keeps later ones from being
    // used.
    EXPECT_EQ(s.callback((n.setObjectRef(helper.get()), &n)), TREE_ABORT);
    EXPECT_FALSE(s.enabled);
  }
}

TEST_F(OceanCamera, StereoEyeView) {
  MesherView v;
  v.width = 200;
  v.height = 100;
  v.setFovKeepAspect(float(kPi / 2));
  v.setFrame(Vector(0, 0, 0), Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0), Matrix43::identity());
  StereoSceneTreeEnum e;
  e.enabled = true;
  e.eyeDistance = 10.0f;
  e.interocularMethod = 1;
  e.focusMethod = true;
  float focus = 100.0f;
  e.applyToView(v, focus);
  // Half of the eye distance of 10, towards the left for method 1.
  EXPECT_NEAR(v.position.x, -5.0, 1e-4);
  // The view moves back against its direction by eye distance / tan(fovH / 2), here 10 / tan(45
  // degrees) = 10.
  EXPECT_NEAR(v.position.z, 10.0, 1e-4);
  // The angle widens by twice the angle that half the eye distance spans at the focus: 2 x atan(5
  // / 100) is about 0.0999, which gives about 1.6707.
  const double fov = 2.0 * std::atan(10.0 / 2.0 / 100.0) + kPi / 2;
  EXPECT_NEAR(v.fovH, fov, 1e-5);
  EXPECT_EQ(v.width, 100);
  EXPECT_EQ(v.height, 100);
  // The side by side layout halves the width to 100, so the image is square and the vertical angle
  // equals the horizontal one. It must therefore be derived after the halving.
  EXPECT_NEAR(v.fovV, fov, 1e-5);

  // Other methods move to the right; the vertical layout halves the height.
  MesherView w = MesherView();
  w.width = 200;
  w.height = 100;
  w.setFovKeepAspect(1.0f);
  w.setFrame(Vector(0, 0, 0), Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0), Matrix43::identity());
  e.interocularMethod = 2;
  e.focusMethod = false;
  e.verticalLayout = true;
  e.applyToView(w, focus);
  EXPECT_NEAR(w.position.x, 5.0, 1e-4);
  // The same rule with a half angle of 0.5 rad: 10 / tan(0.5) is about 18.3.
  EXPECT_NEAR(w.position.z, 10.0 / std::tan(0.5), 1e-3);
  EXPECT_EQ(w.width, 200);
  EXPECT_EQ(w.height, 50);
}

TEST_F(OceanCamera, StereoHelperInTheSceneMovesTheCamera) {
  maxstub::CameraObject plain(float(kPi / 2));
  auto node = cameraNode(&plain, lookingDown(100));
  auto helper = stereoHelper(10.0f, 0);
  // Constructing the node is what puts the helper in the scene; make is not told about it.
  maxstub::Node h(u"stereo", 5320);
  h.setObjectRef(helper.get());
  maxstub::setRenderOutputSize(200, 100);
  MesherCamera* c = make(node.get());
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(c->view.position.x, -5.0, 1e-4);
  // The camera looks down from 100, so moving back by 10 / tan(45 degrees) raises it to 110.
  EXPECT_NEAR(c->view.position.z, 110.0, 1e-3);
  EXPECT_EQ(c->view.width, 100);
  delete c;
  // With an output layout of 2 the helper has no effect.
  auto off = stereoHelper(10.0f, 2);
  // The same node now holds the disabled helper, so the first one is out of the scene and cannot
  // affect the result.
  h.setObjectRef(off.get());
  c = make(node.get());
  EXPECT_NEAR(c->view.position.x, 0.0, 1e-6);
  EXPECT_EQ(c->view.width, 200);
  delete c;
}

// Each row names an input, whether a camera is still made and the text expected in the log. A
// plane axis out of range only stops a dome; other kinds ignore it. A zero zoom or a zero
// camera_fov is reported and then passed over, while sizes or transforms that cannot be used give
// null.
TEST_F(OceanCamera, BadInput) {
  maxstub::CameraObject plain(1.0f);
  maxstub::CameraObject dome(float(kPi), LUMO_DOME_CAMERA_CLASS_ID);
  auto plainNode = cameraNode(&plain, lookingDown(100));
  auto domeNode = cameraNode(&dome, lookingDown(100));
  maxstub::View zeroZoom;
  zeroZoom.extended = false;
  zeroZoom.zoom = 0.0f;
  zeroZoom.affine = Inverse(lookingDown(100));
  maxstub::View flat;
  // The zero row makes the matrix singular, so inverting it cannot give a finite camera transform.
  flat.affine = Matrix3(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 0), Point3(0, 0, 0));
  maxstub::CameraObject noFov(std::nanf(""));
  auto noFovNode = cameraNode(&noFov, lookingDown(100));
  maxstub::CameraObject zeroDome(0.0f, LUMO_DOME_CAMERA_CLASS_ID);
  auto zeroDomeNode = cameraNode(&zeroDome, lookingUp(100));
  struct Case {
    const char* name;
    INode* node;
    ViewExp* view;
    int planeAxis;
    bool singular;
    int outputWidth;
    bool overrideFovZero;
    bool made;
    const char* log;
  } cases[] = {
      {"no node, no view", nullptr, nullptr, 2, false, 100, false, false, "no camera node or viewport"},
      {"dome axis -1", domeNode.get(), nullptr, -1, false, 100, false, false, "plane axis of 0 to 2"},
      {"dome axis 3", domeNode.get(), nullptr, 3, false, 100, false, false, "plane axis of 0 to 2"},
      {"plain axis -1", plainNode.get(), nullptr, -1, false, 100, false, true, nullptr},
      {"plain axis 3", plainNode.get(), nullptr, 3, false, 100, false, true, nullptr},
      {"zoom 0", nullptr, &zeroZoom, 2, false, 100, false, true, "viewport zoom 0"},
      {"camera_fov 0", plainNode.get(), nullptr, 2, false, 100, true, true, "camera_fov 0 is not used"},
      {"output 0", plainNode.get(), nullptr, 2, false, 0, false, false, "output size 0 x 100"},
      {"singular", plainNode.get(), nullptr, 2, true, 100, false, false, "cannot be inverted"},
      {"flat viewport", nullptr, &flat, 2, false, 100, false, false, "transform or fov is not finite"},
      {"fov NaN", noFovNode.get(), nullptr, 2, false, 100, false, false, "transform or fov is not finite"},
      {"dome fov 0", zeroDomeNode.get(), nullptr, 2, false, 100, false, true, nullptr},
      {"output 1 x 1e9 cut to 100 wide", plainNode.get(), nullptr, 2, false, 1, false, false, "image size 1 x 1000000000"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogFile caseLog;
    maxstub::ParamBlock block;
    // A new block for each case, so that an override added for one does not stay for the next.
    renderer.blocks = {&block};
    if (k.overrideFovZero) {
      addInt(block, u"camera_overrideFOV", 1);
      addFloat(block, u"camera_fov", 0.0f);
    }
    // Reducing 1 x 1000000000 to 100 wide would need a height of 1e11, beyond the range of an int.
    // This is the one case that passes keep as false below.
    maxstub::setRenderOutputSize(k.outputWidth, k.outputWidth == 1 ? 1000000000 : 100);
    mesher.planeAxis = k.planeAxis;
    mesher.mesherTransform = Matrix43::identity();
    // A zero row makes the determinant 0, so there is no inverse to bring mesher points back to
    // world space.
    if (k.singular) mesher.mesherTransform.row[2] = Vector(0, 0, 0);
    MesherCamera* c = make(k.node, k.view, k.outputWidth != 1);
    EXPECT_EQ(c != nullptr, k.made);
    if (c) {
      EXPECT_TRUE(std::isfinite(c->view.fovH));
      if (k.overrideFovZero) {
        // The rejected override leaves the camera node's own angle of 1.0 in place.
        EXPECT_FLOAT_EQ(c->view.fovH, 1.0f);
      }
    }
    // Deleting null does nothing, so the cases without a camera need no branch.
    delete c;
    if (k.log) {
      EXPECT_NE(caseLog.text().find(k.log), std::string::npos) << caseLog.text();
    } else {
      // A case with no expected text has to be silent, so a needless warning fails the test as
      // well.
      EXPECT_EQ(caseLog.text(), "");
    }
  }
}

TEST_F(OceanCamera, FailedAllocationGivesNullWithoutALogLine) {
  maxstub::CameraObject plain(1.0f), physical(1.0f, LUMO_PHYSICAL_CAMERA_CLASS_ID),
      dome(float(kPi), LUMO_DOME_CAMERA_CLASS_ID);
  for (maxstub::CameraObject* cam : {&plain, &physical, &dome}) {
    auto node = cameraNode(cam, lookingDown(100));
    LogFile caseLog;
    // Taken after the node and the log file exist, so that only blocks left over from make can
    // change the count.
    const int64_t live = lumostub::liveBlocks();
    lumostub::failNthAllocation(1);
    EXPECT_EQ(make(node.get()), nullptr);
    // Has to come before the second make, which must allocate normally.
    lumostub::resetAllocationHooks();
    EXPECT_EQ(lumostub::liveBlocks(), live);
    EXPECT_EQ(caseLog.text(), "");
    // The same node has to work again straight away, which shows that the failed call left nothing
    // behind that blocks a new camera.
    MesherCamera* c = make(node.get());
    EXPECT_NE(c, nullptr);
    delete c;
    EXPECT_EQ(lumostub::liveBlocks(), live);
  }
}

}  // namespace
