// The thread manager a fuzz target's decoders run on, registered as the render side registers
// one: a small pool, so that an input costs what its bytes cost and not a pass per core.
#pragma once
#include <cstdlib>

#include "GlobalThreadManager.h"
#include "WinThreadManager.h"

namespace fuzzthreads {

// Call from LLVMFuzzerInitialize, before anything reads the default thread count. One pool
// thread unless the harness sets LUMO_NUM_THREADS. The manager lives as long as the process.
inline void registerSmallThreadManager() {
  setenv("LUMO_NUM_THREADS", "1", 0);
  static LumoUtils::ThreadManager* manager = LumoUtils::createWinThreadManager();
  if (!manager) std::abort();
  SOLUtils::setGlobalThreadManager(manager);
}

}  // namespace fuzzthreads
