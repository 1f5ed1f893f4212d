// The one thread manager that parallel passes use, registered by the renderer set-up with a
// count, and the registry of live SolParallel objects that the last release detaches.
// Thread contract: set and release are called by the set-up exports from one thread; the
// registry is locked.
#pragma once
#include <lumo/ThreadManager.h>

namespace SOLUtils {

class SolParallel;

LumoUtils::ThreadManager* getGlobalThreadManager();
// Counts the call. Registers manager when none is; true when manager is the registered one; a
// different manager is refused (logged) and false returned.
bool setGlobalThreadManager(LumoUtils::ThreadManager* manager);
// Counts the release; true when it brought the count to 0 (the manager is then unregistered and
// every live SolParallel detached). An extra release is logged and the count stays 0.
bool releaseGlobalThreadManager();
// The registration count, for tests.
int getGlobalThreadManagerCount();

// The registry of live passes (the constructor and destructor of SolParallel).
void registerSolParallel(SolParallel* pass);
void unregisterSolParallel(SolParallel* pass);

}  // namespace SOLUtils
