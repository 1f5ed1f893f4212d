// Thinking Particles as its plug-ins reach it: the version of the running Thinking Particles
// and the sub-class manager that plug-ins register their operator classes with.
// tpstub:: sets what the stand-in answers; tpstub::RecordingSubClassManager keeps the
// registrations.
// Thread contract: 3ds Max's main thread; the tpstub setters during set-up.
#pragma once
#include <vector>
#include <max/iparamb2.h>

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
