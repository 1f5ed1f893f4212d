// Opening, handing over and closing an operator class's rollup map.
#include "OperatorRollup.h"

#include <tp/dynop.h>
#include "PluginAttach.h"

namespace {
// Shares one open rollup map between operators: begin creates it or moves it to another block, and
// holder remembers whose member points at it.
constexpr MapID kMapId = 0;
constexpr int kCategory = 4000;
}  // namespace

void OperatorRollup::begin(IParamMap2*& member, IParamBlock2* block, Animatable* particles, const MCHAR* title) {
  if (open) {
    // Nulling the previous holder's pointer makes its later end call return early instead of
    // destroying the map now in use elsewhere.
    if (holder && holder != &member) *holder = nullptr;
    open->SetParamBlock(block);
  } else {
    auto* tp = dynamic_cast<DynOP*>(particles);
    open = CreateRParamMap2(kMapId, block, tp ? tp->GetRightIRendParams() : nullptr, pluginModule(),
                            MAKEINTRESOURCEW(dialog), title, 0, proc, kCategory);
  }
  holder = open ? &member : nullptr;
  member = open;
}

void OperatorRollup::end(IParamMap2*& member) {
  if (!member) return;
  if (member == open) {
    open = nullptr;
    holder = nullptr;
  }
  DestroyRParamMap2(member);
  member = nullptr;
}

void OperatorRollup::release(IParamMap2*& member) {
  if (holder == &member) end(member);
}
