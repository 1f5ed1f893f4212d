// Thinking Particles as its plug-ins reach it: the version of the running Thinking Particles,
// the sub-class manager that plug-ins register their operator classes with, the frame rate in
// frames per tick and table insertion; the operator bases, ports, particles, groups, calculate
// lists and random generator come with it.
// tpstub:: sets what the stand-in answers; tpstub::RecordingSubClassManager keeps the
// registrations.
// Thread contract: 3ds Max's main thread; the tpstub setters during set-up.
#pragma once
#include <algorithm>
#include <vector>
#include <max/iparamb2.h>
#include <max/tab.h>
#include "calclist.h"
#include "dyn.h"
#include "dynop.h"
#include "inoutnode.h"
#include "mastersystem.h"
#include "pgroup.h"
#include "random48.h"

// Frames per tick, in double: lifespan / FRAMEPERTICKS turns frames into ticks.
#define FRAMEPERTICKS (1.0 / double(GetTicksPerFrame()))

// Inserts item before index at (clamped to the table; Count() appends) with room for growth
// more entries when the table grows; answers where it went.
template <class T>
int TBInsertAt(Tab<T>& tab, T& item, int at, int growth = 10) {
  at = std::clamp(at, 0, tab.Count());
  if (at == tab.Count()) return tab.Append(1, &item, growth);
  return tab.Insert(at, 1, &item);
}

// Writes the version of the running Thinking Particles: major, minor, build and revision.
void TP_GetTPVersion(int* major, int* minor, int* build, int* revision);

// Its first table slot is Register; Thinking Particles owns the manager.
class SubClassManager {
 public:
  // Adds a class of the category (an operator category code) to Thinking Particles.
  virtual BOOL Register(ULONG category, ClassDesc* cd, int flags) = 0;

 protected:
  ~SubClassManager() = default;
};

// The sub-class manager, or null while Thinking Particles has none.
SubClassManager* GetSubClassManager();

namespace tpstub {
// The version that TP_GetTPVersion answers (7.0.0.0 by default).
void setTPVersion(int major, int minor, int build = 0, int revision = 0);

// A manager that keeps every registration, in order, for the host to find classes by id.
class RecordingSubClassManager final : public SubClassManager {
 public:
  struct Registration {
    ULONG category;
    ClassDesc* cd;
    int flags;
  };
  BOOL Register(ULONG category, ClassDesc* cd, int flags) override;
  const std::vector<Registration>& registrations() const { return list; }
  // The registered class with this id, or null.
  ClassDesc* find(const Class_ID& id) const;

 private:
  std::vector<Registration> list;
};

// The manager that GetSubClassManager answers (null: none, the default).
void setSubClassManager(SubClassManager* manager);
}  // namespace tpstub
