// Scene fixtures of the scene-render tests: a render instance whose geometry is one card, a
// render object for any number of nodes, a camera node, two nodes of one render object, and the
// closed form of what the camera sees of the card.
#pragma once
#include <cmath>
#include <memory>
#include <vector>
#include <gtest/gtest.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoRenderObject.h>
#include <lumo/RenderGlobalContext.h>
#include <max/object.h>
#include "SceneHelpers.h"
#include "TestPrimitives.h"

namespace lumotest {

using LumoUtils::LumoCore;

// An instance whose geometry is one card, registered the way the renderer binding does it:
// two ids, the second kept, the generator added under the first; removed at frame end when
// the renderer asks for it.
// A card that notes the highest render-thread index it was intersected on.
struct ThreadNotingCard : Card {
  using Card::Card;
  int intersect(LumoUtils::Ray& ray, void* a, void* b) override {
    const LumoUtils::ThreadRenderData* td = ray.context ? ray.context->threadData : nullptr;
    const int i = td ? td->index : -1;
    int seen = maxThreadIndex.load();
    while (i > seen && !maxThreadIndex.compare_exchange_weak(seen, i)) {
    }
    return Card::intersect(ray, a, b);
  }
  std::atomic<int> maxThreadIndex{-1};
};

struct CardInstance : LumoUtils::LumoRenderInstance {
  CardInstance() : card(Vector(-1, -0.1f, -1), Vector(1, 0.1f, 1)) {
    card.color = lumotest::Color3f(0.25f, 0.5f, 0.75f, 1);
  }
  void renderBegin(TimeValue, LumoCore* c) override { threadsAtBegin = c->settings.numThreads; }
  void frameBegin(TimeValue t, LumoCore* c) override {
    frames.push_back(t);
    LumoUtils::LumoRenderGlobalContext* g = LumoUtils::getRenderGlobalContext();
    contextRenderer = g ? g->renderer : nullptr;
    (void)c;
  }
  void registerPrimitive(LumoCore* c) override {
    LumoUtils::GeometryManager* gm = c->settings.geometryManager;
    const int first = gm->newPrimitiveId();
    primitiveId = gm->newPrimitiveId();
    gm->addGenerator(&card, &card, first);
  }
  void frameEnd(LumoCore* c) override {
    if (LumoUtils::needsClearGeometry(c)) c->settings.geometryManager->removeGenerator(&card);
  }
  ThreadNotingCard card;
  int primitiveId = 0;
  int threadsAtBegin = 0;
  std::vector<TimeValue> frames;
  LumoCore* contextRenderer = nullptr;
};

// One render object for any number of nodes; nodes in skip get no instance.
struct TestRenderObject : LumoUtils::LumoRenderObject {
  LumoUtils::LumoRenderInstance* newInstance(INode* n, LumoCore* core, int index) override {
    for (INode* s : skip)
      if (s == n) return nullptr;
    instances.emplace_back(new CardInstance);
    instances.back()->init(this, n, core, index);
    return instances.back().get();
  }
  void deleteInstance(LumoUtils::LumoRenderInstance* inst) override { deleted.push_back(inst); }
  std::vector<INode*> skip;
  std::vector<std::unique_ptr<CardInstance>> instances;
  std::vector<LumoUtils::LumoRenderInstance*> deleted;
};

// A camera node on the -y side looking along +y (its -z axis), up +z.
struct CameraRig {
  maxstub::CameraObject camera{0.5f};
  maxstub::Node node{u"Camera01", 9001};
  CameraRig() {
    node.setObjectRef(&camera);
    node.setObjTM(Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(0, -10, 0)));
  }
};

// Two simulator-like nodes whose object answers one render object.
struct Scene {
  TestRenderObject renderObject;
  maxstub::Object object{GEOMOBJECT_CLASS_ID};
  maxstub::Node a{u"SimA", 9101};
  maxstub::Node b{u"SimB", 9102};
  CameraRig camera;
  Scene() {
    object.addInterface(LumoUtils::kLumoRenderObjectInterfaceId, &renderObject);
    a.setObjectRef(&object);
    b.setObjectRef(&object);
  }
};

// What the pinhole camera of the rig sees of the card: the card's colour where the centre ray
// crosses the front face inside the card, nothing elsewhere.
inline void expectCardImage(const std::vector<float>& image, int w, int h) {
  lumostub::CameraSetup c;
  c.position = Vector(0, -10, 0);
  c.target = Vector(0, 0, 0);
  c.up = Vector(0, 0, 1);
  c.fov = 0.5f;
  int covered = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Vector d = lumotest::pixelDirection(c, w, h, x, y);
      const float t = 9.9f / d.y;
      const bool inside = std::fabs(d.x * t) < 1 && std::fabs(d.z * t) < 1;
      const float* p = &image[(size_t(y) * size_t(w) + size_t(x)) * 4];
      const float want[4] = {inside ? 0.25f : 0, inside ? 0.5f : 0, inside ? 0.75f : 0, inside ? 1.0f : 0};
      for (int i = 0; i < 4; ++i) ASSERT_NEAR(p[i], want[i], 1e-6) << x << "," << y << " channel " << i;
      covered += inside;
    }
  EXPECT_GT(covered, w * h / 10);
  EXPECT_LT(covered, w * h);
}

}  // namespace lumotest
