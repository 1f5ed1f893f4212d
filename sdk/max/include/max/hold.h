// Undo: records of changes (RestoreObj) collected between Begin and Accept into one named undo
// step, or undone at once by Cancel. theHold is the one hold system. maxstub:: undoes and redoes
// accepted steps the way the Edit menu would, and lists their names.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <vector>
#include "maxtypes.h"

class RestoreObj {
 public:
  virtual ~RestoreObj() = default;
  // Brings back the state from before the change; isUndo is nonzero for an undo, zero when a
  // cancelled hold unwinds.
  virtual void Restore(int isUndo) = 0;
  // Makes the change again after an undo.
  virtual void Redo() = 0;
  // Bytes the record holds.
  virtual int Size() { return 1; }
};

class Hold {
 public:
  ~Hold();
  // Starts collecting records; holds nest.
  void Begin();
  // Ends the innermost hold; the outermost one becomes an undo step with this name.
  void Accept(const MCHAR* name);
  // Ends the innermost hold, restoring its records (newest first) with isUndo 0 and dropping
  // them.
  void Cancel();
  BOOL Holding() const { return levels.empty() ? FALSE : TRUE; }
  // Takes the record; outside a hold it is deleted.
  void Put(RestoreObj* rob);

 private:
  friend struct HoldAccess;
  struct Step {
    MSTR name;
    std::vector<RestoreObj*> records;
  };
  static void drop(std::vector<RestoreObj*>& records);
  static void drop(std::vector<Step>& steps);
  std::vector<std::vector<RestoreObj*>> levels;
  std::vector<Step> undoSteps, redoSteps;
};

extern Hold theHold;

namespace maxstub {
// Undoes the latest accepted step (Restore(1), newest record first); false when there is none.
bool undo();
// Redoes the latest undone step (Redo, oldest record first); false when there is none.
bool redo();
// The names of the steps that undo would reach, oldest first.
std::vector<MSTR> undoNames();
// Forgets every step (and cancels nothing).
void clearUndo();
}  // namespace maxstub
