// tpstub::ThinkingParticlesObject: the Thinking Particles object of a scene, which holds the
// particle groups and the host of the operators' rollup pages. Its EnumDyn with code 4 appends
// every group, in the order they were made, to the Tab<PGroup*> given as data.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <memory>
#include <vector>
#include <max/tab.h>
#include "dynop.h"
#include "pgroup.h"

namespace tpstub {
class ThinkingParticlesObject final : public DynOP {
 public:
  const MCHAR* GetName() override { return u"Thinking Particles"; }
  int EnumDyn(InOutNode* node, int code, void* data) override;
  // The rollup host, made on first use.
  IRendParams* GetRightIRendParams() override;
  maxstub::RendParams* rollups() const { return host.get(); }

  // A new group below parent (null: top level); the object owns it.
  PGroup* addGroup(const MCHAR* name, PGroup* parent = nullptr);
  // The group with this name, or null.
  PGroup* findGroup(const MCHAR* name) const;
  int groupCount() const { return int(groups.size()); }

 private:
  std::vector<std::unique_ptr<PGroup>> groups;
  std::unique_ptr<maxstub::RendParams> host;
};
}  // namespace tpstub
