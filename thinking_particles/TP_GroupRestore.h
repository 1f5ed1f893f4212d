// TP_GroupRestore: the undo record of a Birth operator's particle group.
#pragma once
#include <max/hold.h>
#include <tp/pgroup.h>

class TP_GroupRestore final : public RestoreObj {
 public:
  // Keeps the group that member holds now.
  explicit TP_GroupRestore(PGroup** member) : member(member), saved(member ? *member : nullptr) {}
  // Undo and the unwinding of a cancelled hold both bring the saved group back.
  void Restore(int isUndo) override;
  void Redo() override;
  int Size() override { return 40; }

 private:
  // Exchanges the member and the saved group: each swap undoes the one before.
  void swap();
  PGroup** member;
  PGroup* saved;
};
