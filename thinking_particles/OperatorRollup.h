// The rollup page of an operator class: one parameter map per class, which the operator being
// edited holds in its map member and a later operator of the class takes over.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <max/iparamm2.h>
#include <max/ref.h>

class OperatorRollup {
 public:
  OperatorRollup(int dialog, ParamMap2UserDlgProc* proc) : dialog(dialog), proc(proc) {}

  // Points the open map at block (the operator that held it forgets it), or makes the map in
  // the host that the Thinking Particles object gives; member then holds it (null when it
  // could not be made).
  void begin(IParamMap2*& member, IParamBlock2* block, Animatable* particles, const MCHAR* title);
  // Destroys the map that member holds and forgets it.
  void end(IParamMap2*& member);
  // An operator that goes away while it holds the map takes the page with it, so that no page
  // shows a block that is gone.
  void release(IParamMap2*& member);

  IParamMap2* map() const { return open; }

 private:
  int dialog;
  ParamMap2UserDlgProc* proc;
  IParamMap2* open = nullptr;
  IParamMap2** holder = nullptr;  // the member that holds the open map
};
