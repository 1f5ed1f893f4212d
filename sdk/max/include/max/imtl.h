// Materials and texture maps: what a scene node renders with. maxstub::Material answers
// interfaces that tests add by id; maxstub::Texmap is a map with its own validity and sub-maps.
// Thread contract: a material or map belongs to one thread at a time.
#pragma once
#include <utility>
#include <vector>
#include "ref.h"

class Mtl : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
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

// A map valid over a fixed interval, with sub-map slots (null entries are empty slots).
class Texmap final : public ::Texmap {
 public:
  explicit Texmap(Interval validity = FOREVER) : validity(validity) {}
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
  std::vector<::Texmap*> subMaps;
  int loads = 0, updates = 0;
  TimeValue loadTime = 0, updateTime = 0;
};
}  // namespace maxstub
