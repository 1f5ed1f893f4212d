// The renderer's run over the 3ds Max scene: the life-cycle order for two nodes of one render
// object, a node without instance, geometry removal only when the renderer asks for it, a
// primitive added through the geometry manager in the image, repeatable runs, the camera
// refusals, the renderer object's interfaces, the host's frame steps between frame begin and
// the trace, and a surface shaded with the node's material.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <lumo/InterfaceIds.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoRenderObject.h>
#include <lumo/RenderGlobalContext.h>
#include <lumo/lumalloc.h>
#include <lumostub/RenderHeap.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/imtl.h>
#include <max/iparamb2.h>
#include <max/object.h>
#include "SceneFixtures.h"
#include "SceneHelpers.h"
#include "RaylessContext.h"

namespace {

using LumoUtils::LumoCore;
using LumoUtils::Vector;
using lumotest::CardInstance;
using lumotest::Scene;
using lumotest::expectCardImage;

// Builds the expected log of one frame for SimA and SimB. Both nodes get frameBegin before either
// registers, and both register before the trace, so the trace reports two primitives. The geometry
// lines after each registerPrimitive are what CardInstance::registerPrimitive itself causes: two
// ids taken, then the generator added.
std::vector<std::string> frameLines(const char* t, bool clear) {
  std::vector<std::string> l = {std::string("frameBegin SimA ") + t, std::string("frameBegin SimB ") + t,
                                "registerPrimitive SimA", "geometry newPrimitiveId", "geometry newPrimitiveId",
                                "geometry addGenerator", "registerPrimitive SimB", "geometry newPrimitiveId",
                                "geometry newPrimitiveId", "geometry addGenerator",
                                std::string("trace ") + t + " primitives 2", "frameEnd SimA"};
  // CardInstance calls removeGenerator from inside its own frameEnd, so the line follows that
  // node's frameEnd and does not wait for the other node.
  if (clear) l.push_back("geometry removeGenerator");
  l.push_back("frameEnd SimB");
  if (clear) l.push_back("geometry removeGenerator");
  return l;
}

// The log without the ids the geometry manager handed out.
std::vector<std::string> withoutIds(std::vector<std::string> log) {
  for (std::string& l : log)
    if (l.compare(0, 9, "geometry ") == 0) {
      // "geometry newPrimitiveId 5" is cut to "geometry newPrimitiveId". In "geometry
      // removeGenerator" the last space is the one at index 8, so the line fails the test against
      // 9 and stays whole. Lines such as "newInstance SimA 0" keep their number because they lack
      // the prefix.
      const size_t last = l.rfind(' ');
      if (last > 9 && std::isdigit(static_cast<unsigned char>(l[last + 1]))) l.resize(last);
    }
  return log;
}

TEST(SceneRender, LifeCycleOfTwoNodesFollowsTheRenderersOrder) {
  // Each pass builds its own scene and renderer, so the ids start again at 1 and the exact numbers
  // below hold for both settings.
  for (bool clear : {true, false}) {
    Scene s;
    lumostub::Renderer r;
    lumotest::setSize(r, 16, 16);
    r.settings().clearGeometry = clear;
    lumostub::SceneRender run(r);
    lumostub::SceneRenderSetup setup;
    setup.camera = &s.camera.node;
    setup.frames = {0, 160};
    ASSERT_TRUE(run.run(setup)) << run.lastError();

    // init appears once, for SimA, because both nodes answer the same render object; each node
    // then gets its own instance, numbered in node order.
    std::vector<std::string> want = {"init SimA", "newInstance SimA 0", "newInstance SimB 1", "renderBegin SimA",
                                     "renderBegin SimB"};
    for (const char* t : {"0", "160"})
      for (const std::string& l : frameLines(t, clear)) want.push_back(l);
    for (const char* l : {"renderEnd SimA", "renderEnd SimB", "deleteInstance SimA", "deleteInstance SimB"})
      want.push_back(l);
    EXPECT_EQ(withoutIds(run.calls()), want) << "clear " << clear;

    // Ids come in order: the first of each pair is the one the generator was added under.
    std::vector<std::string> ids;
    // removeGenerator lines carry no id and are left out. Each node adds three lines per frame, so
    // one frame already gives the six asked for below.
    for (const std::string& l : run.calls())
      if (l.compare(0, 9, "geometry ") == 0 && l != "geometry removeGenerator") ids.push_back(l);
    ASSERT_GE(ids.size(), 6u);
    EXPECT_EQ(ids[0], "geometry newPrimitiveId 1");
    EXPECT_EQ(ids[1], "geometry newPrimitiveId 2");
    EXPECT_EQ(ids[2], "geometry addGenerator 1");
    // TestRenderObject::deleteInstance only notes the pointer while its own list keeps the
    // instance alive, which is why the fields can still be read after the run.
    ASSERT_EQ(s.renderObject.instances.size(), 2u);
    // The second frame's ids are 5 to 8; the first instance keeps the second of its pair.
    EXPECT_EQ(s.renderObject.instances[0]->primitiveId, 6);
    EXPECT_EQ(s.renderObject.instances[0]->node, &s.a);
    EXPECT_EQ(s.renderObject.instances[1]->index, 1);
    EXPECT_EQ(s.renderObject.instances[1]->frames, (std::vector<TimeValue>{0, 160}));
    EXPECT_EQ(s.renderObject.node, &s.a);
    EXPECT_EQ(s.renderObject.state.obj, &s.object);
    EXPECT_EQ(s.renderObject.deleted.size(), 2u);
    // Checked for both settings: even when no removeGenerator was asked for, the renderer holds no
    // primitives once the run is over.
    EXPECT_EQ(r.primitiveCount(), 0);
  }
}

TEST(SceneRender, NodeWithoutInstanceLosesOnlyItsOwnCalls) {
  Scene s;
  // newInstance answers null for SimA. init still names that node, and SimB keeps index 1 rather
  // than moving up to 0. No frames or clear setting are given, so the expected list also relies on
  // the defaults: one frame at time 0, with its geometry removed.
  s.renderObject.skip = {&s.a};
  lumostub::Renderer r;
  lumotest::setSize(r, 8, 8);
  lumostub::SceneRender run(r);
  lumostub::SceneRenderSetup setup;
  setup.camera = &s.camera.node;
  ASSERT_TRUE(run.run(setup)) << run.lastError();
  const std::vector<std::string> want = {"init SimA",
                                         "newInstance SimA 0 null",
                                         "newInstance SimB 1",
                                         "renderBegin SimB",
                                         "frameBegin SimB 0",
                                         "registerPrimitive SimB",
                                         "geometry newPrimitiveId",
                                         "geometry newPrimitiveId",
                                         "geometry addGenerator",
                                         "trace 0 primitives 1",
                                         "frameEnd SimB",
                                         "geometry removeGenerator",
                                         "renderEnd SimB",
                                         "deleteInstance SimB"};
  EXPECT_EQ(withoutIds(run.calls()), want);
}

TEST(SceneRender, HostFrameStepsRunAfterFrameBeginAndBeforeTheTrace) {
  Scene s;
  // With SimA skipped, SimB's frameBegin is the only one, so the neighbours of the host step in
  // the log are known exactly.
  s.renderObject.skip = {&s.a};
  lumostub::Renderer r;
  lumotest::setSize(r, 8, 8);
  lumostub::SceneRender run(r);
  lumostub::SceneRenderSetup setup;
  setup.camera = &s.camera.node;
  setup.frames = {0, 320};
  std::vector<TimeValue> times;
  std::vector<bool> published;
  // The callback fills both vectors by reference, so they must outlive the run. The context is
  // looked up here because its state during the step is what counts.
  setup.hostFrameSteps = [&](TimeValue t) {
    times.push_back(t);
    published.push_back(LumoUtils::getRenderGlobalContext() != nullptr);
  };
  ASSERT_TRUE(run.run(setup)) << run.lastError();
  EXPECT_EQ(times, (std::vector<TimeValue>{0, 320}));
  EXPECT_EQ(published, (std::vector<bool>{true, true}));
  const std::vector<std::string> calls = withoutIds(run.calls());
  for (const char* t : {"0", "320"}) {
    const auto at = std::find(calls.begin(), calls.end(), std::string("hostFrameSteps ") + t);
    ASSERT_NE(at, calls.end()) << t;
    EXPECT_EQ(*(at - 1), std::string("frameBegin SimB ") + t);
    EXPECT_EQ(*(at + 1), "registerPrimitive SimB");
  }
}

TEST(SceneRender, GeneratorAddedThroughTheManagerShowsAndRunsRepeat) {
  // Both counts are taken before any scene or renderer exists. What a pass creates is destroyed at
  // its end, so a difference after the loop means that a run kept memory.
  const int64_t liveBefore = lumostub::renderHeapLiveBlocks();
  const int64_t allocatorBefore = lumostub::liveBlocks();
  std::vector<std::string> logs[2];
  std::vector<std::vector<float>> images[2];
  for (int k = 0; k < 2; ++k) {
    Scene s;
    s.renderObject.skip = {&s.b};
    lumostub::Renderer r;
    lumotest::setSize(r, 40, 30);
    lumostub::SceneRender run(r);
    lumostub::SceneRenderSetup setup;
    setup.camera = &s.camera.node;
    ASSERT_TRUE(run.run(setup)) << run.lastError();
    logs[k] = run.calls();
    images[k] = run.frameImages();
    ASSERT_EQ(images[k].size(), 1u);
    expectCardImage(images[k][0], 40, 30);
    EXPECT_GT(s.renderObject.instances[0]->card.intersects.load(), 0);
  }
  EXPECT_EQ(logs[0], logs[1]);
  ASSERT_EQ(images[0][0].size(), images[1][0].size());
  // The comparison is bit for bit, stricter than the tolerance in expectCardImage, and the size
  // check above keeps memcmp inside both buffers. The logs are compared with their ids, so a fresh
  // renderer must hand out the same numbers.
  EXPECT_EQ(std::memcmp(images[0][0].data(), images[1][0].data(), images[0][0].size() * sizeof(float)), 0);
  EXPECT_EQ(lumostub::renderHeapLiveBlocks(), liveBefore);
  EXPECT_EQ(lumostub::liveBlocks(), allocatorBefore) << "the renderer allocator's live blocks";
}

TEST(SceneRender, RefusesOtherCameraTypesAndNodesWithoutCamera) {
  maxstub::ParamBlock block;
  block.addParam(u"camera_type", TYPE_INT, {7});
  maxstub::Renderer lumo(Class_ID(0x73bab286, 0x77f8fd0c));
  lumo.blocks.push_back(&block);
  maxstub::setRenderer(RS_Production, &lumo);
  Scene s;
  lumostub::Renderer r;
  lumotest::setSize(r, 8, 8);
  lumostub::SceneRender run(r);
  lumostub::SceneRenderSetup setup;
  setup.camera = &s.camera.node;
  lumostub::clearRenderLog();
  EXPECT_FALSE(run.run(setup));
  EXPECT_NE(run.lastError().find("camera type 7 is not supported"), std::string::npos);
  EXPECT_NE(lumostub::renderLog().find("[ERROR] Renderer: camera type 7"), std::string::npos);
  // The refusal comes before any call on the scene: not even the render object's init is logged.
  EXPECT_TRUE(run.calls().empty());

  // Type 0 renders, and the renderer's own field of view and output size are taken.
  block.SetValue(0, 0, 0);
  block.addParam(u"camera_overrideFOV", TYPE_INT, {1});
  // The parameter is in degrees: 0.5 radians is about 28.65 degrees, the field of view
  // expectCardImage works with.
  block.addParam(u"camera_fov", TYPE_FLOAT, {0.5 / 0.017453292519943295});
  block.addParam(u"output_width", TYPE_INT, {24});
  block.addParam(u"output_height", TYPE_INT, {20});
  // With 0 here the image is 24 by 20 as the block says, not the 8 by 8 set on the renderer above.
  block.addParam(u"output_getsetsfrommax", TYPE_INT, {0});
  // Set apart from 0.5 so that the image check fails if the camera's own angle is used instead of
  // the override.
  s.camera.camera.fov = 1.2f;
  EXPECT_TRUE(run.run(setup)) << run.lastError();
  expectCardImage(run.frameImages()[0], 24, 20);
  // The renderer object and its block are locals of this test, so the registration is taken back
  // before they go out of scope.
  maxstub::setRenderer(RS_Production, nullptr);

  // The remaining refusals need no parameter block: a node without an object, no node at all, and
  // a camera switched to orthographic.
  maxstub::Node empty(u"NotACamera", 9200);
  setup.camera = &empty;
  EXPECT_FALSE(run.run(setup));
  EXPECT_NE(run.lastError().find("no camera"), std::string::npos);
  setup.camera = nullptr;
  EXPECT_FALSE(run.run(setup));
  s.camera.camera.ortho = true;
  setup.camera = &s.camera.node;
  EXPECT_FALSE(run.run(setup));
}

TEST(SceneRender, RendererObjectInterfacesAndMissingParts) {
  lumostub::Renderer r;
  LumoCore& core = r.core();
  const uint64_t ids[] = {LumoUtils::kIdInstancing2018b, LumoUtils::kIdInstancing2018a, LumoUtils::kIdInstancing2016,
                          LumoUtils::kIdInstancing2014};
  for (uint64_t id : ids) EXPECT_EQ(core.newInterface(id), nullptr);

  maxstub::Node n(u"Instanced", 9300);
  // The rows are a quarter turn about z with scale 2. Element f[0].y is 2 and f[1].x is -2, so a
  // transposed copy would swap the signs and be noticed.
  n.setObjTM(Matrix3(Point3(0, 2, 0), Point3(-2, 0, 0), Point3(0, 0, 2), Point3(5, 6, 7)));
  for (uint64_t on : ids) {
    core.setInstancing(on, lumostub::nodeTransform(&n));
    for (uint64_t id : ids) {
      auto* iface = static_cast<LumoUtils::InstancingInterface*>(core.newInterface(id));
      // Only the id set last is answered; each setInstancing takes the place of the one before.
      if (id != on) {
        EXPECT_EQ(iface, nullptr);
        continue;
      }
      ASSERT_NE(iface, nullptr);
      const LumoUtils::Transform tm = iface->getTransform(0);
      EXPECT_EQ(tm.m.f[0].y, 2);
      EXPECT_EQ(tm.m.f[1].x, -2);
      EXPECT_EQ(tm.m.f[2].z, 2);
      EXPECT_EQ(tm.offs.x, 5);
      EXPECT_EQ(tm.offs.z, 7);
    }
  }
  core.setInstancing(0x2020, lumostub::nodeTransform(&n));
  for (uint64_t id : ids) EXPECT_EQ(core.newInterface(id), nullptr);

  EXPECT_NE(core.findSettings(), nullptr);
  core.hasSettings = false;
  EXPECT_EQ(core.findSettings(), nullptr);
  EXPECT_EQ(core.getFrameTiming(), nullptr);
  core.hasFrameTiming = true;
  core.frameTiming = {10, 90};
  ASSERT_NE(core.getFrameTiming(), nullptr);
  EXPECT_EQ(core.getFrameTiming()->shutterClose, 90);
  EXPECT_EQ(core.getHandleProvider(0), nullptr);
  EXPECT_FALSE(LumoUtils::needsClearGeometry(nullptr));
  EXPECT_EQ(LumoUtils::getRenderGlobalContext(), nullptr);

  LumoUtils::LumoRenderObject* object = nullptr;
  // Only newInstance is overridden, so the calls below test the base class: the scene offset
  // starts at 0, and init returns 1 even with an empty object state.
  struct Plain : LumoUtils::LumoRenderObject {
    LumoUtils::LumoRenderInstance* newInstance(INode*, LumoCore*, int) override { return nullptr; }
  } plain;
  object = &plain;
  EXPECT_EQ(object->getDoesSceneOffset(), 0);
  object->setDoesSceneOffset(1);
  EXPECT_EQ(object->getDoesSceneOffset(), 1);
  EXPECT_EQ(object->init(ObjectState(nullptr), &n, &core), 1);
}

TEST(SceneRender, InstanceInitSetsTheMaxPartNeutrally) {
  lumostub::Renderer r;
  maxstub::Node n(u"Inst", 9400);
  n.renderID = 12;
  maxstub::Material mtl;
  n.material = &mtl;
  n.setObjTM(Matrix3(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(1, 2, 3)));
  CardInstance inst;
  inst.init(nullptr, &n, &r.core(), 4);
  EXPECT_EQ(inst.nodeID, 12);
  EXPECT_EQ(inst.index, 4);
  EXPECT_EQ(inst.objToWorld.GetTrans(), Point3(1, 2, 3));
  EXPECT_TRUE(inst.obBox.IsEmpty());
  EXPECT_TRUE(inst.MeshValidity() == FOREVER);
  EXPECT_EQ(inst.GetINode(), &n);
  EXPECT_EQ(inst.GetMtl(0), &mtl);
  EXPECT_EQ(inst.GetEvalObject(), nullptr);
  EXPECT_EQ(inst.GetFaceNormal(0), Point3(0, 0, 1));
  // Object to camera and back is the identity; a point goes through both ways.
  const Point3 p(0.5f, -2, 4);
  const Point3 back = (p * inst.objToCam) * inst.camToObj;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], p[i], 1e-5);
  // A null context returns before the counter, so the call is not counted.
  inst.fullShade(nullptr, 0);
  EXPECT_EQ(inst.fullShadeCalls.load(), 0);
}

using RayContext = soltest::RaylessContext;

// A material that answers the context's normal as its colour, half transparent.
class NormalMaterial : public ::Mtl {
 public:
  Class_ID ClassID() override { return Class_ID(0x51, 0x52); }
  void Shade(ShadeContext& sc) override {
    const Point3 n = sc.Normal();
    sc.out.c = ::Color(n.x, n.y, n.z);
    sc.out.t = ::Color(0.5f, 0.5f, 0.5f);
    ++calls;
  }
  int calls = 0;
};

TEST(SceneRender, FullShadeGivesTheResultOfTheNodesMaterial) {
  lumostub::Renderer r;
  maxstub::Node n(u"Shaded", 9401);
  CardInstance inst;
  inst.init(nullptr, &n, &r.core(), 0);
  RayContext context;
  context.normal = Vector(0, 0.6f, 0.8f);
  context.resultColor = LumoUtils::simd::Color3f(0.25f);
  // Without a material the result stays as it was.
  inst.fullShade(&context, 0);
  // Unlike a null context, a missing material still counts as a call.
  EXPECT_EQ(inst.fullShadeCalls.load(), 1);
  EXPECT_FLOAT_EQ(context.resultColor.g, 0.25f);
  EXPECT_FLOAT_EQ(context.resultTransparency.r, 1.0f);
  NormalMaterial mtl;
  // The material is put on the node after init, so fullShade has to take it from the node at
  // shading time.
  n.material = &mtl;
  inst.fullShade(&context, 0);
  EXPECT_EQ(mtl.calls, 1);
  EXPECT_EQ(inst.fullShadeCalls.load(), 2);
  EXPECT_FLOAT_EQ(context.resultColor.r, 0.0f);
  EXPECT_FLOAT_EQ(context.resultColor.g, 0.6f);
  EXPECT_FLOAT_EQ(context.resultColor.b, 0.8f);
  EXPECT_FLOAT_EQ(context.resultTransparency.g, 0.5f);
  EXPECT_FLOAT_EQ(context.resultAlpha.b, 0.5f);
}

}  // namespace
