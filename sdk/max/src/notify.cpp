// The broadcast notification registry: a list of (callback, parameter, code) under one lock.
#include <algorithm>
#include <mutex>
#include <vector>
#include "max/notify.h"

namespace {
// Keeps a list of callbacks and calls those registered for a code when it is broadcast. Callback,
// parameter and code together identify an entry, so removal needs the same three values as
// registration. One mutex guards the list, and it is held while the list is read or changed but
// not while callbacks run.
struct Entry {
  NOTIFYPROC proc;
  void* param;
  int code;
  bool operator==(const Entry& o) const { return proc == o.proc && param == o.param && code == o.code; }
};

struct Registry {
  std::mutex lock;
  std::vector<Entry> entries;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives static objects that unregister late
  return *r;
}
}  // namespace

int RegisterNotification(NOTIFYPROC proc, void* param, int code) {
  if (!proc) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  const Entry e{proc, param, code};
  // Registering the same entry again adds nothing, yet still reports success.
  if (std::find(r.entries.begin(), r.entries.end(), e) == r.entries.end()) r.entries.push_back(e);
  return 1;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param, int code) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = std::find(r.entries.begin(), r.entries.end(), Entry{proc, param, code});
  if (it == r.entries.end()) return 0;
  r.entries.erase(it);
  return 1;
}

void BroadcastNotification(int code, void* callParam) {
  Registry& r = registry();
  // Callbacks run from a copy, so they can register or unregister without locking the mutex twice
  // or disturbing the loop.
  std::vector<Entry> current;
  {
    std::lock_guard<std::mutex> g(r.lock);
    for (const Entry& e : r.entries)
      if (e.code == code) current.push_back(e);
  }
  NotifyInfo info{code, callParam};
  for (const Entry& e : current) e.proc(e.param, &info);
}

namespace maxstub {
int registeredNotifications(int code) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return int(std::count_if(r.entries.begin(), r.entries.end(), [code](const Entry& e) { return e.code == code; }));
}
}  // namespace maxstub
