// The stored host records. The zeroed UI thread record is constant-initialised, so it exists
// before any code runs and no thread counts as a UI thread until the host's record arrives.
#include "HostRecords.h"
#include <UIThreadIds.h>
#include <atomic>

namespace {
const UIThreadIds kNoUIThreads{};

std::atomic<HINSTANCE> g_module{nullptr};
std::atomic<HostGlobals*> g_globals{nullptr};
std::atomic<const UIThreadIds*> g_threads{nullptr};
}  // namespace

void setHostRecords(HINSTANCE module, HostGlobals* globals, UIThreadIds* threads) {
  g_module.store(module);
  g_globals.store(globals);
  g_threads.store(threads);
}

HINSTANCE libraryModule() { return g_module.load(); }
HostGlobals* hostGlobals() { return g_globals.load(); }

const UIThreadIds& uiThreadIds() {
  const UIThreadIds* t = g_threads.load();
  return t ? *t : kNoUIThreads;
}

bool isUIThread() {
  const UIThreadIds& ids = uiThreadIds();
  const uint32_t me = GetCurrentThreadId();
  if (me == ids.mainThreadId || me == ids.secondThreadId) return true;
  int n = ids.extraCount;
  if (n < 0) n = 0;
  if (n > 10) n = 10;
  for (int i = 0; i < n; ++i)
    if (me == ids.extraThreadIds[i]) return true;
  return false;
}
