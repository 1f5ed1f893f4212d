// Materials and texture maps: what a scene node renders with. maxstub::Material answers
// interfaces that tests add by id; maxstub::Texmap is a constant map with its own validity and
// sub-maps; maxstub::ProbeMap answers one query of the shading context as its colour.
// Thread contract: a material or map belongs to one thread at a time; EvalColor of the two
// stand-in maps may run on any number of threads at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>
#include "acolor.h"
#include "ref.h"
#include "shadectx.h"

class Mtl : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  // Writes the colour and transparency of the shade the context describes into sc.out; the
  // base leaves the output as it is.
  virtual void Shade(ShadeContext&) {}
};

// The renderer link a material answers under kMtlRendererLinkInterfaceId: operation 7 maps a
// handle of the renderer's handle provider to the material's value for that renderer.
constexpr ULONG kMtlRendererLinkInterfaceId = 0x13072005u;

class IMtlRendererLink {
 public:
  virtual void linkOp0() {}
  virtual void linkOp1() {}
  virtual void linkOp2() {}
  virtual void linkOp3() {}
  virtual void linkOp4() {}
  virtual void linkOp5() {}
  virtual void linkOp6() {}
  virtual void* mapHandle(uint64_t handle) = 0;  // 7

 protected:
  ~IMtlRendererLink() = default;
};

#define TEXMAP_CLASS_ID 0x00000C10u

class Texmap : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  // Loads the files the map needs at t (bitmaps); non-zero when it went well.
  virtual int LoadMapFiles(TimeValue) { return 1; }
  // Prepares the map for t; valid is narrowed to the times over which the map stays as at t.
  virtual void Update(TimeValue t, Interval& valid) = 0;
  virtual int NumSubTexmaps() { return 0; }
  // Sub-map i, or null (an empty slot).
  virtual Texmap* GetSubTexmap(int) { return nullptr; }
  // The map's colour at the shade the context describes.
  virtual AColor EvalColor(ShadeContext& sc) = 0;
};

namespace maxstub {
class Material final : public ::Mtl {
 public:
  explicit Material(Class_ID id = Class_ID(2, 0)) : id(id) {}
  Class_ID ClassID() override { return id; }
  // The interface added last under the id, or null.
  void* GetInterface(ULONG iid) override {
    for (auto i = interfaces.rbegin(); i != interfaces.rend(); ++i)
      if (i->first == iid) return i->second;
    return nullptr;
  }
  void addInterface(ULONG iid, void* iface) { interfaces.emplace_back(iid, iface); }

 private:
  Class_ID id;
  std::vector<std::pair<ULONG, void*>> interfaces;
};

// A map of one colour valid over a fixed interval, with sub-map slots (null entries are empty
// slots); it counts its evaluations.
class Texmap final : public ::Texmap {
 public:
  explicit Texmap(Interval validity = FOREVER, AColor colour = AColor(0, 0, 0, 1))
      : validity(validity), colour(colour) {}
  AColor EvalColor(ShadeContext&) override {
    ++evaluations;
    return colour;
  }
  int LoadMapFiles(TimeValue t) override {
    ++loads;
    loadTime = t;
    return 1;
  }
  void Update(TimeValue t, Interval& valid) override {
    ++updates;
    updateTime = t;
    valid &= validity;
  }
  int NumSubTexmaps() override { return int(subMaps.size()); }
  ::Texmap* GetSubTexmap(int i) override {
    return i >= 0 && size_t(i) < subMaps.size() ? subMaps[size_t(i)] : nullptr;
  }

  Interval validity;
  AColor colour;
  std::vector<::Texmap*> subMaps;
  int loads = 0, updates = 0;
  TimeValue loadTime = 0, updateTime = 0;
  std::atomic<int> evaluations{0};
};

// A map whose colour is the context's answer to one query: a point or vector as (x, y, z, 1),
// an environment look-up as it comes. It counts its evaluations.
class ProbeMap final : public ::Texmap {
 public:
  enum Query { kPoint, kObjectPoint, kBoxRelative, kView, kNormal, kUVW, kEnvironment, kGlobalEnvironment };
  explicit ProbeMap(Query query, int channel = 1) : query(query), channel(channel) {}
  void Update(TimeValue, Interval&) override {}
  AColor EvalColor(ShadeContext& sc) override {
    ++evaluations;
    switch (query) {
      case kPoint: return asColour(sc.P());
      case kObjectPoint: return asColour(sc.PObj());
      case kBoxRelative: return asColour(sc.PObjRelBox());
      case kView: return asColour(sc.V());
      case kNormal: return asColour(sc.Normal());
      case kUVW: return asColour(sc.UVW(channel));
      case kEnvironment: return sc.EvalEnvironMap(this, sc.V());
      case kGlobalEnvironment: return sc.EvalGlobalEnvironMap(sc.V());
    }
    return AColor();
  }

  Query query;
  int channel;
  std::atomic<int> evaluations{0};

 private:
  static AColor asColour(const Point3& p) { return AColor(p.x, p.y, p.z, 1.0f); }
};
}  // namespace maxstub
