// Primitives for the renderer tests: an axis-aligned card (the box's front face) with a fixed
// shade result, and a primitive registered through a separate generator, as the renderer
// binding registers its volumes.
#pragma once
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <lumo/ExceptionMsg.h>
#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/Primitive.h>
#include <lumo/Shadeable.h>
#include <lumo/VectorMath.h>
#include "ShadeResult.h"

namespace lumotest {

using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

// Where a ray enters the box, or a negative value.
inline float boxEntry(const LumoUtils::Box& b, const LumoUtils::Ray& ray) {
  float t0 = -1e30f, t1 = 1e30f;
  const float* lo = &b.pmin.x;
  const float* hi = &b.pmax.x;
  const float* o = &ray.origin.x;
  const float* d = &ray.direction.x;
  for (int a = 0; a < 3; ++a) {
    if (d[a] == 0) {
      if (o[a] < lo[a] || o[a] > hi[a]) return -1;
      continue;
    }
    float n = (lo[a] - o[a]) / d[a], f = (hi[a] - o[a]) / d[a];
    if (n > f) std::swap(n, f);
    t0 = std::max(t0, n);
    t1 = std::min(t1, f);
  }
  return t0 <= t1 ? t0 : -1;
}

struct Card;

struct CardShader : LumoUtils::Shadeable {
  explicit CardShader(Card& c) : card(c) {}
  void shade(LumoUtils::LumoContext& context) override;
  Card& card;
};

// Shows only its box's front face; shades it with a fixed colour, transparency and alpha.
struct Card : LumoUtils::DynamicPrimitive<LumoUtils::StaticBox> {
  LumoUtils::Box box;       // the geometry
  LumoUtils::Box bounds;    // what getBBox answers (the geometry's box unless set apart)
  uint32_t typeId = 0;
  Color3f color{0, 0, 0, 0};
  Color3f transparency{0, 0, 0, 0};
  bool shadowOnly = false;  // seen by shadow rays only
  int channelId = 0;        // render channel written with channelValue, 0 none
  LumoUtils::Color channelValue{0, 0, 0};
  int secondChannelId = 0;  // written into the second render-channel result
  bool throwInShade = false;
  CardShader shader{*this};

  std::atomic<int> intersects{0};
  // What intersect and shade saw (render single-threaded to read them).
  struct Seen {
    LumoUtils::LumoContext* context;
    float tMin;
    LumoUtils::GenericPrimitive* current;
    LumoUtils::GenericPrimitive* previousCurrent;
    bool hasPrevious;
    int sampleIndex = 0;
    float sample3 = 0;  // the context's sampler value in dimension 3
    uint32_t rayKey = 0;
    // The camera frame of the context: view direction and the two camera-plane vectors.
    Vector view{0, 0, 0}, right{0, 0, 0}, up{0, 0, 0};
  };
  std::vector<Seen> seenIntersect, seenShade;
  std::mutex seenLock;
  void see(std::vector<Seen>& list, const Seen& s) {
    std::lock_guard<std::mutex> g(seenLock);
    list.push_back(s);
  }

  Card(const Vector& lo, const Vector& hi) : box(lo, hi), bounds(lo, hi) {}

  int intersect(LumoUtils::Ray& ray, void*, void*) override {
    intersects.fetch_add(1);
    LumoUtils::LumoContext* c = ray.context;
    if (shadowOnly && !(c->rayFlags & LumoUtils::kRayShadow)) return 0;
    see(seenIntersect, Seen{c, ray.tMin, c->currentObject, c->previous ? c->previous->currentObject : nullptr,
                            c->previous != nullptr});
    const float t = boxEntry(box, ray);
    if (!(t > ray.tMin) || t >= std::min(ray.tMax, ray.tHit)) return 0;
    ray.tHit = t;
    ray.hitPrimitive = this;
    ray.hitObject = this;
    return 1;
  }
  uint32_t getTypeId() override { return typeId; }
  void getBBox(LumoUtils::Box& b) override { b = bounds; }
  LumoUtils::Shadeable* getShadeable() override { return &shader; }
};

inline void CardShader::shade(LumoUtils::LumoContext& context) {
  if (card.throwInShade) throw LumoUtils::ExceptionMsg("card shade failed %d", 7);
  Card::Seen seen{&context, context.tMin, context.currentObject, nullptr, false,
                  context.sampleIndex, context.getSample(3), context.rayKey};
  seen.view = context.viewDirection;
  seen.right = context.cameraRight[0] + context.cameraRight[1];
  seen.up = context.cameraUp[0] + context.cameraUp[1];
  card.see(card.seenShade, seen);
  context.resultColor = card.color;
  context.resultTransparency = context.resultAlphaTransparency = card.transparency;
  context.resultAlpha = Color3f(1.0f) - card.transparency;
  if (card.channelId && context.channels) context.channels->setChannelById(card.channelId, &card.channelValue);
  if (card.secondChannelId && context.channels2)
    context.channels2->setChannelById(card.secondChannelId, &card.channelValue);
}

// A primitive whose renderer-side owner is a separate generator: the generator registers it
// (slot 19 to the target's second operation) and fills its hit records (slot 7).
struct OwnedCard : Card {
  using Card::Card;
  LumoUtils::Shadeable* getShadeable() override { return nullptr; }  // the generator answers
};

struct CardGenerator : LumoUtils::GeometryGenerator {
  explicit CardGenerator(OwnedCard& c) : card(c) {}
  int addToScene(LumoUtils::SceneTarget* target, void* value) override {
    target->addPrimitive(value, &card, this, 5);
    return 0;
  }
  int removeFromScene(LumoUtils::SceneTarget* target, void* value) override {
    target->removePrimitive(value, &card);
    return 0;
  }
  void fillHitRecord(const LumoUtils::Ray& ray, LumoUtils::HitRecord& r) override {
    ++records;
    r.primitive = ray.hitPrimitive;
    r.shadeable = &card.shader;
    r.hitObject = ray.hitObject;
    r.distance = ray.tHit;
    r.point = ray.origin + ray.direction * ray.tHit;
    r.index64 = ray.context->index64;
    r.normal = r.geometricNormal = Vector(0, -1, 0);
  }
  int isGenerator() override { return 1; }
  OwnedCard& card;
  int records = 0;
};

}  // namespace lumotest
