// The group exchange of the undo record.
#include "TP_GroupRestore.h"

void TP_GroupRestore::swap() {
  if (!member) return;
  PGroup* now = *member;
  *member = saved;
  saved = now;
}

void TP_GroupRestore::Restore(int) { swap(); }

void TP_GroupRestore::Redo() { swap(); }
