// The Thinking Particles object's groups, its answer to the group listing and its rollup host.
#include "tp/tpobject.h"

namespace tpstub {
int ThinkingParticlesObject::EnumDyn(InOutNode*, int code, void* data) {
  if (code != kListGroupsCode || !data) return 0;
  auto* tab = static_cast<Tab<PGroup*>*>(data);
  for (const auto& g : groups) {
    PGroup* p = g.get();
    tab->Append(1, &p);
  }
  return 1;
}

IRendParams* ThinkingParticlesObject::GetRightIRendParams() {
  if (!host) host = std::make_unique<maxstub::RendParams>();
  return host.get();
}

PGroup* ThinkingParticlesObject::addGroup(const MCHAR* name, PGroup* parent) {
  groups.push_back(std::make_unique<PGroup>(name, parent));
  return groups.back().get();
}

PGroup* ThinkingParticlesObject::findGroup(const MCHAR* name) const {
  const MSTR want = name ? name : u"";
  for (const auto& g : groups)
    if (want == g->GetName()) return g.get();
  return nullptr;
}
}  // namespace tpstub
