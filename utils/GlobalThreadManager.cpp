// Registration of the thread manager and the registry of live passes.
#include "GlobalThreadManager.h"
#include <new>
#include "CriticalSection.h"
#include "Log.h"
#include "SolArray.h"
#include "SolParallel.h"

namespace SOLUtils {

namespace {
// Keeps one shared thread manager alive by counting set and release calls, and tracks live passes
// so that the last release can detach them. Sets and releases must be paired, since the manager is
// dropped only when the count returns to 0. The registry lock covers the list of passes but not
// the manager pointer or the count.
LumoUtils::ThreadManager* g_manager = nullptr;
int g_registrations = 0;
SolArray<SolParallel*>* g_registry = nullptr;

// Made once on first use (thread-safe), destroyed when the library unloads.
LumoUtils::CriticalSection& getSolParallelRegistryLock() {
  static LumoUtils::CriticalSection lock;
  return lock;
}
}  // namespace

LumoUtils::ThreadManager* getGlobalThreadManager() { return g_manager; }

int getGlobalThreadManagerCount() { return g_registrations; }

bool setGlobalThreadManager(LumoUtils::ThreadManager* manager) {
  // Counted before any check, so a refused manager also needs its release.
  ++g_registrations;
  if (!g_manager) {
    g_manager = manager;
    // The first registration answers false; true comes only from a repeat with the same manager.
    return false;
  }
  if (manager == g_manager) return true;
  if (manager)
    logMessage("[ERROR] A different thread manager was set from the one already in use by this DLL!\n");
  return false;
}

bool releaseGlobalThreadManager() {
  --g_registrations;
  // The count is put back to 0, so the next set starts again from 1.
  if (g_registrations < 0) {
    logMessage("[ERROR] More releases than sets of the global thread manager!\n");
    g_registrations = 0;
    return false;
  }
  if (g_registrations > 0) return false;
  g_manager = nullptr;
  // Held through the whole loop so that no other thread can add or remove a pass while the list is
  // walked. Detached passes stay in the list until they unregister.
  ScopedEnter<LumoUtils::CriticalSection> g(getSolParallelRegistryLock());
  if (g_registry)
    for (int i = 0; i < g_registry->count; ++i) (*g_registry)[i]->detachFromThreadManager();
  return true;
}

void registerSolParallel(SolParallel* pass) {
  ScopedEnter<LumoUtils::CriticalSection> g(getSolParallelRegistryLock());
  // Created by the first pass, and again after unregisterSolParallel has deleted an emptied list.
  if (!g_registry) {
    g_registry = new (std::nothrow) SolArray<SolParallel*>;
    if (!g_registry) return;
    g_registry->growDiv = 4;
  }
  g_registry->appendItem(pass);
}

void unregisterSolParallel(SolParallel* pass) {
  ScopedEnter<LumoUtils::CriticalSection> g(getSolParallelRegistryLock());
  int at = -1;
  // The registry test inside the condition makes a missing list end as not found.
  for (int i = 0; g_registry && i < g_registry->count; ++i)
    if ((*g_registry)[i] == pass) {
      at = i;
      break;
    }
  if (at < 0) {
    logMessage("[ERROR] Job not found when deleting!\n");
  } else {
    g_registry->remove(at, 1, true);
  }
  // Deleting the list with its last pass means nothing remains allocated once all passes are gone.
  if (g_registry && g_registry->count == 0) {
    delete g_registry;
    g_registry = nullptr;
  }
}

}  // namespace SOLUtils
