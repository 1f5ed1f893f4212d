// Particle groups: named, nested groups that particles belong to.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <max/maxtypes.h>

class PGroup {
 public:
  // A group below parent (null: a top-level group).
  PGroup(const MCHAR* name, PGroup* parent = nullptr) : name(name ? name : u""), up(parent) {}
  PGroup(const PGroup&) = delete;
  PGroup& operator=(const PGroup&) = delete;

  const MCHAR* GetName() const { return name.c_str(); }
  // Whether g is this group or lies below it.
  BOOL IsSubGroup(const PGroup* g) const {
    for (; g; g = g->up)
      if (g == this) return TRUE;
    return FALSE;
  }
  PGroup* parent() const { return up; }

 private:
  MSTR name;
  PGroup* up;
};
