// A manager of real pool threads registered as the global one for the life of the object: the
// scaffolding the concurrent tests of the parallel passes share.
#pragma once
#include "GlobalThreadManager.h"
#include "WinThreadManager.h"

namespace soltest {

// Thread contract: made and destroyed on the test's own thread.
struct RegisteredThreadManager {
  LumoUtils::ThreadManager* manager = LumoUtils::createWinThreadManager();
  RegisteredThreadManager() { SOLUtils::setGlobalThreadManager(manager); }
  ~RegisteredThreadManager() {
    SOLUtils::releaseGlobalThreadManager();
    LumoUtils::destroyWinThreadManager(manager);
  }
  RegisteredThreadManager(const RegisteredThreadManager&) = delete;
  RegisteredThreadManager& operator=(const RegisteredThreadManager&) = delete;

  int poolThreads() const { return static_cast<LumoUtils::WinThreadManager*>(manager)->countPoolThreads(false); }
};

}  // namespace soltest
