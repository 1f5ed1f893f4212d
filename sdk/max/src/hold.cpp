// The hold system: nested holds, accepted steps, cancel, undo and redo.
#include "max/hold.h"

// Collects restore records into nested levels and turns the outermost accepted level into one undo
// step. Begin opens a level, Put adds to the innermost one, and Accept or Cancel closes it. The
// hold owns its records: they move between levels and steps by pointer and are deleted when
// dropped.
Hold theHold;

struct HoldAccess {
  static bool undo() {
    Hold& h = theHold;
    if (h.undoSteps.empty()) return false;
    Hold::Step s = std::move(h.undoSteps.back());
    h.undoSteps.pop_back();
    // Newest change first, so each record meets the state it left behind; redo runs forward for
    // the same reason.
    for (auto it = s.records.rbegin(); it != s.records.rend(); ++it) (*it)->Restore(1);
    h.redoSteps.push_back(std::move(s));
    return true;
  }
  static bool redo() {
    Hold& h = theHold;
    if (h.redoSteps.empty()) return false;
    Hold::Step s = std::move(h.redoSteps.back());
    h.redoSteps.pop_back();
    for (RestoreObj* r : s.records) r->Redo();
    h.undoSteps.push_back(std::move(s));
    return true;
  }
  static std::vector<MSTR> names() {
    std::vector<MSTR> out;
    for (const auto& s : theHold.undoSteps) out.push_back(s.name);
    return out;
  }
  static void clear() {
    Hold::drop(theHold.undoSteps);
    Hold::drop(theHold.redoSteps);
  }
};

Hold::~Hold() {
  for (auto& level : levels) drop(level);
  drop(undoSteps);
  drop(redoSteps);
}

void Hold::drop(std::vector<RestoreObj*>& records) {
  for (RestoreObj* r : records) delete r;
  records.clear();
}

void Hold::drop(std::vector<Step>& steps) {
  for (Step& s : steps) drop(s.records);
  steps.clear();
}

void Hold::Begin() { levels.emplace_back(); }

void Hold::Accept(const MCHAR* name) {
  if (levels.empty()) return;
  std::vector<RestoreObj*> records = std::move(levels.back());
  levels.pop_back();
  // An inner level's records go behind those the outer level already has, which keeps them in
  // order of change, and a later Cancel of the outer level reverts them too.
  if (!levels.empty()) {
    levels.back().insert(levels.back().end(), records.begin(), records.end());
    return;
  }
  if (records.empty()) return;
  // The redo steps start from a state that this new step replaces. An empty hold returns earlier
  // and keeps them.
  drop(redoSteps);
  undoSteps.push_back(Step{name ? MSTR(name) : MSTR(), std::move(records)});
}

void Hold::Cancel() {
  if (levels.empty()) return;
  std::vector<RestoreObj*> records = std::move(levels.back());
  levels.pop_back();
  for (auto it = records.rbegin(); it != records.rend(); ++it) (*it)->Restore(0);
  drop(records);
}

void Hold::Put(RestoreObj* rob) {
  if (!rob) return;
  if (levels.empty())
    delete rob;
  else
    levels.back().push_back(rob);
}

namespace maxstub {
bool undo() { return HoldAccess::undo(); }
bool redo() { return HoldAccess::redo(); }
std::vector<MSTR> undoNames() { return HoldAccess::names(); }
void clearUndo() { HoldAccess::clear(); }
}  // namespace maxstub
