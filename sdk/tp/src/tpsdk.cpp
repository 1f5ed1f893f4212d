// The stand-in's version answer and sub-class manager.
#include "tp/tpsdk.h"

#include <atomic>

namespace {
std::atomic<int> g_version[4] = {{7}, {0}, {0}, {0}};
std::atomic<SubClassManager*> g_manager{nullptr};
}  // namespace

void TP_GetTPVersion(int* major, int* minor, int* build, int* revision) {
  int* out[4] = {major, minor, build, revision};
  for (int i = 0; i < 4; ++i)
    if (out[i]) *out[i] = g_version[i].load();
}

SubClassManager* GetSubClassManager() { return g_manager.load(); }

namespace tpstub {
void setTPVersion(int major, int minor, int build, int revision) {
  g_version[0].store(major);
  g_version[1].store(minor);
  g_version[2].store(build);
  g_version[3].store(revision);
}

void setSubClassManager(SubClassManager* manager) { g_manager.store(manager); }

BOOL RecordingSubClassManager::Register(ULONG category, ClassDesc* cd, int flags) {
  // find dereferences each stored cd, so null is refused. Repeats are kept, and find answers the
  // earliest.
  if (!cd) return FALSE;
  list.push_back(Registration{category, cd, flags});
  return TRUE;
}

ClassDesc* RecordingSubClassManager::find(const Class_ID& id) const {
  for (const Registration& r : list)
    if (r.cd->ClassID() == id) return r.cd;
  return nullptr;
}
}  // namespace tpstub
