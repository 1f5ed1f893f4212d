// Materials: what a scene node renders with. maxstub::Material answers interfaces that tests
// add by id.
// Thread contract: a material belongs to one thread at a time.
#pragma once
#include <utility>
#include <vector>
#include "ref.h"

class Mtl : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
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
}  // namespace maxstub
