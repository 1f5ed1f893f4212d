// The renderer's run over the scene's light nodes: each light object's description made for the
// render, updated per frame and deleted after it; a description that is a renderer light is
// found through its interface query, given its samplers at render begin with the render's
// thread count, sampled while the render lasts and taken out of the renderer after it.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <lumo/LumoCore.h>
#include <lumo/LumoRenderLight.h>
#include <lumo/SequenceData.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/objlight.h>
#include "SceneFixtures.h"
#include "SceneHelpers.h"

namespace {

struct Record {
  int made = 0, deleted = 0, updates = 0;
  std::vector<int> threadCounts;
};

// A light description that is also a renderer light of constant colour.
class ConstantLight final : public ObjLightDesc, public LumoUtils::LumoRenderLight {
 public:
  ConstantLight(INode* n, Record& r) : ObjLightDesc(n), record(r) { ++record.made; }
  ~ConstantLight() override { ++record.deleted; }
  static void* operator new(size_t size) { return maxstub::maxHeapAlloc(size); }
  static void operator delete(void* p) { maxstub::maxHeapFree(p); }
  BaseInterface* GetInterface(Interface_ID id) override {
    return id == LUMO_RENDER_LIGHT_INTERFACE_ID ? static_cast<LumoUtils::LumoRenderLight*>(this) : nullptr;
  }
  int Update(TimeValue t, RenderGlobalContext* rgc, BOOL shadows, BOOL changed) override {
    ++record.updates;
    return ObjLightDesc::Update(t, rgc, shadows, changed);
  }
  void allocateShadowSamplers(LumoUtils::LumoCore* core) override {
    record.threadCounts.push_back(core && core->sequence ? core->sequence->threadCount : -1);
  }
  LumoUtils::simd::Color3f shadeDirect(LumoUtils::LumoContext&, LumoUtils::BRDFSampler*, int) override {
    return LumoUtils::simd::Color3f(0.5f, 0.25f, 0.0f, 0.0f);
  }
  void* getOwnerObject() override { return this; }
  Record& record;
};

class Lamp final : public LightObject {
 public:
  explicit Lamp(Record& r, bool renderer) : record(r), renderer(renderer) {}
  ObjLightDesc* CreateLightDesc(INode* n, BOOL) override {
    if (!renderer) return new ObjLightDesc(n);
    return new ConstantLight(n, record);
  }
  Record& record;
  bool renderer;
};

TEST(SceneLights, LightNodesBecomeRendererLightsForOneRender) {
  Record record;
  Lamp lamp(record, true), plain(record, false);
  lumotest::CameraRig camera;
  maxstub::Node light(u"Fire01", 9201), other(u"Omni01", 9202);
  light.setObjectRef(&lamp);
  other.setObjectRef(&plain);
  lumostub::Renderer r;
  lumotest::setSize(r, 8, 8);
  r.setGroundPlane(lumostub::GroundPlane{true, -1, LumoUtils::simd::Color3f(1, 1, 1, 1)});
  lumostub::SceneRender run(r);
  lumostub::SceneRenderSetup setup;
  setup.camera = &camera.node;
  setup.frames = {0, 160};
  ASSERT_TRUE(run.run(setup)) << run.lastError();
  const std::vector<std::string> want = {"light Fire01", "light Omni01", "allocateShadowSamplers Fire01",
                                         "trace 0 primitives 0", "trace 160 primitives 0", "deleteLight Fire01",
                                         "deleteLight Omni01"};
  EXPECT_EQ(run.calls(), want);
  EXPECT_EQ(record.made, 1);
  EXPECT_EQ(record.deleted, 1);
  EXPECT_EQ(record.updates, 3);  // render begin and each frame
  EXPECT_EQ(record.threadCounts, std::vector<int>{1});
  EXPECT_EQ(r.core().sequence, nullptr);
  // The ground in the bottom row is lit by the light alone.
  ASSERT_EQ(run.frameImages().size(), 2u);
  const float* p = &run.frameImages()[1][(size_t(7) * 8 + 4) * 4];
  EXPECT_GT(p[0], 0.0f);
  EXPECT_NEAR(p[1], 0.5f * p[0], 1e-6f);
  EXPECT_EQ(p[2], 0.0f);

  // Gone from the renderer after the render: the next render has no light.
  light.setObjectRef(nullptr);
  ASSERT_TRUE(run.run(setup));
  EXPECT_EQ(run.frameImages()[0][(size_t(7) * 8 + 4) * 4], 0.0f);
}

}  // namespace
