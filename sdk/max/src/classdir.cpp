// The class directory: the listed descriptors, found by super class and class id.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include "max/plugapi.h"

namespace {
struct Directory {
  std::mutex lock;
  std::vector<ClassDesc*> classes;
};
Directory& directory() {
  static Directory* d = new Directory;  // outlives static descriptors
  return *d;
}
std::atomic<int> g_lookups{0};
}  // namespace

// Hits and misses both count as lookups. The first match in order of adding wins. The descriptors
// are asked for their ids with the lock held, so those methods must not call back into the
// directory: std::mutex is not recursive.
ClassDesc* ClassDirectory::FindClass(SClass_ID superClassId, Class_ID classId) {
  g_lookups.fetch_add(1);
  Directory& d = directory();
  std::lock_guard<std::mutex> g(d.lock);
  for (ClassDesc* c : d.classes)
    if (c->SuperClassID() == superClassId && c->ClassID() == classId) return c;
  return nullptr;
}

DllDir& DllDir::GetInstance() {
  static DllDir dir;
  return dir;
}

ClassDirectory& DllDir::ClassDir() {
  static ClassDirectory classes;
  return classes;
}

namespace maxstub {
// Keeps the bare pointer, so a descriptor has to be removed before it is destroyed. Null and an
// already listed descriptor are ignored.
void addClass(ClassDesc* desc) {
  if (!desc) return;
  Directory& d = directory();
  std::lock_guard<std::mutex> g(d.lock);
  if (std::find(d.classes.begin(), d.classes.end(), desc) == d.classes.end()) d.classes.push_back(desc);
}

void removeClass(ClassDesc* desc) {
  Directory& d = directory();
  std::lock_guard<std::mutex> g(d.lock);
  d.classes.erase(std::remove(d.classes.begin(), d.classes.end(), desc), d.classes.end());
}

int classLookups() { return g_lookups.load(); }
}  // namespace maxstub
