// Helpers of the renderer-side grid light cache tests: an illuminator whose light is a closed
// form (linear in the colour, shifted by the sample offset) and that records its calls, and a
// scene of a test shader with a renderer, a render-element list and the cache.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <lumo/LumoCore.h>
#include <lumo/RenderElements.h>

#include "BindingHelpers.h"
#include "IlluminatorHelpers.h"
#include "lumo/IlluminatorLumo.h"
#include "lumo/SolGridLightCacheLumo.h"

namespace cachetest {

using LumoUtils::Color;
using LumoUtils::Vector;
using LumoUtils::simd::Color3f;
using Cache = VolumeShaderLumo::SolGridLightCacheLumo;
using Illum = VolumeShader::Illuminator;

// The sample offset of a node as written out: from its linear index.
inline uint32_t referenceSeed(int64_t node) {
  const uint32_t h = uint32_t(node) * uint32_t(node);
  const uint32_t x = h ^ (h >> 7) ^ (h >> 23) ^ ((h ^ (h << 3)) << 10);
  const uint32_t y = x * 1103515245u - 865315532u;
  return (y >> 16) + ((y * 1103515245u + 12345u) & 0xFFFF0000u);
}

// The light with colour 1 at p when lit with sample offset s.
inline Color lightAt(const Vector& p, uint32_t s) {
  return Color(1.0f + p.x + 0.25f * p.y + float(s & 0xff) / 256.0f, 2.0f + 0.5f * p.y,
               0.5f + p.z + float((s >> 24) & 0xff) / 512.0f);
}
// Render element e (0..3: channels 105, 112, 108, 110) with colour 1 at p.
inline Color3f elementAt(int e, const Vector& p) {
  return Color3f(0.1f * float(e + 1) + p.x, 0.2f + p.y * float(e), 0.3f + p.z, 0.0f);
}
// Light-select channel 2 and 7 with colour 1 at p.
inline Color3f selectAt(int channel, const Vector& p) {
  return Color3f(float(channel) + p.x, 1.0f + p.y, 2.0f + p.z * float(channel), 0.0f);
}

// What the cache's lookup hands to the renderer's illuminator, answered in closed form.
struct ScriptedIlluminator : VolumeShaderLumo::IlluminatorLumo {
  struct Call {
    Vector p;
    float colour;
    int rayKindFlags;
    int sampleOffset;
    bool withTarget;
  };
  std::vector<Call> calls;
  Vector hugeAt{-5, -5, -5};             // the light there is above 1e20
  std::atomic<int>* sliceInside = nullptr;  // per z slice: select-target calls running now
  std::atomic<int>* overlaps = nullptr;
  bool record = true;

  explicit ScriptedIlluminator(LumoUtils::LumoContext* c) : IlluminatorLumo(c, false) {}

  Color& illuminate(Color& out, const Vector& p, const Color& colour,
                    VolumeShader::LightSampleArray*, LumoUtils::LightingResult* target) override {
    if (record) calls.push_back({p, colour.r, rayKindFlags, sampleOffset, target != nullptr});
    const int z = int(p.z);
    if (target && sliceInside) {
      if (sliceInside[z].fetch_add(1) != 0) overlaps->fetch_add(1);
      for (volatile int i = 0; i < 2000; i = i + 1) {
      }
    }
    Color l = lightAt(p, uint32_t(sampleOffset));
    if (p.x == hugeAt.x && p.y == hugeAt.y && p.z == hugeAt.z) l = Color(1e21f);
    out = Color(l.r * colour.r, l.g * colour.g, l.b * colour.b);
    for (int e = 0; e < 4; ++e)
      if (elementFlags & (0x10 << e)) {
        const Color3f v = elementAt(e, p) * colour.r;
        elements[4 + e] = LumoUtils::AColor(v.r, v.g, v.b, v.a);
      }
    if (target) {
      target->mask = 0;
      target->allocator = context->threadData->allocator;
      for (int ch : {2, 7}) target->add(ch, selectAt(ch, p) * colour.r);
    }
    if (target && sliceInside) sliceInside[z].fetch_sub(1);
    return out;
  }
};

// A test shader of the given size with a renderer whose render-element list holds the given
// (type, name) entries, and its renderer-side cache.
struct CacheScene {
  bindtest::TestLumoShader shader;
  LumoUtils::LumoCore core;
  std::vector<std::unique_ptr<LumoUtils::RenderElement>> owned;
  Cache* cache = nullptr;
  int size[3];

  CacheScene(int x, int y, int z) : size{x, y, z} {
    shader.setSize(x, y, z);
    shader.renderer = &core;
    shader.renderParams.subred = 0;
  }
  ~CacheScene() { delete cache; }
  void addElement(int type, const char* name = "") {
    owned.emplace_back(new LumoUtils::RenderElement(type, name));
    core.elements.elements.push_back(owned.back().get());
  }
  bool allocate() {
    if (!cache) cache = dynamic_cast<Cache*>(shader.createLightCache());
    return cache && cache->allocateGridLightCache(&shader, size);
  }
  int64_t index(int x, int y, int z) const {
    return x + int64_t(size[0]) * (y + int64_t(size[1]) * z);
  }
  Vector nodePos(int64_t n) const {
    return Vector(float(n % size[0]), float((n / size[0]) % size[1]),
                  float(n / (int64_t(size[0]) * size[1])));
  }
  // The node as the cache must hold it: the light with colour 1 and the node's own offset.
  Color node(int64_t n) const { return lightAt(nodePos(n), referenceSeed(n)); }
};

// The corners of an interior p and their trilinear weights, as (node, weight).
inline std::vector<std::pair<int64_t, float>> corners(const CacheScene& s, const Vector& p) {
  std::vector<std::pair<int64_t, float>> out;
  const float f[3] = {p.x - std::floor(p.x), p.y - std::floor(p.y), p.z - std::floor(p.z)};
  const int b[3] = {int(std::floor(p.x)), int(std::floor(p.y)), int(std::floor(p.z))};
  for (int c = 0; c < 8; ++c) {
    int q[3];
    float w = 1.0f;
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      const bool up = (c >> a) & 1;
      q[a] = b[a] + (up ? 1 : 0);
      w *= up ? f[a] : 1.0f - f[a];
      if (q[a] >= s.size[a]) inside = false;
    }
    if (inside) out.push_back({s.index(q[0], q[1], q[2]), w});
  }
  return out;
}

}  // namespace cachetest
