// The renderer set-up exports: the library's thread manager registered with the job system,
// the progress object and the log; their release; and the progress object's export.
// Init and release come once each from the host's main thread; a repeated init or a release
// without init is logged and changes nothing, so registrations never outnumber releases.
#include <new>
#include "GlobalThreadManager.h"
#include "Log.h"
#include "SolLumoExports.h"
#include "WinThreadManager.h"
#include "max/RenderProgressHelperLumo.h"

namespace {
LumoUtils::ThreadManager* g_threadManager = nullptr;
RenderProgressHelperLumo* g_helper = nullptr;
bool g_initialised = false;
}  // namespace

SOL_LUMO_EXPORT void solLumoInitLumoSpecificGlobals() {
  if (g_initialised) {
    logMessage("[ERROR] solLumoInitLumoSpecificGlobals called again without a release; ignored\n");
    return;
  }
  g_initialised = true;
  if (!g_threadManager) g_threadManager = LumoUtils::createWinThreadManager();
  SOLUtils::setGlobalThreadManager(g_threadManager);
  g_helper = new (std::nothrow) RenderProgressHelperLumo;
  setRenderProgressHelper(g_helper);
  initLogFile();
}

SOL_LUMO_EXPORT void solLumoReleaseLumoSpecificGlobals() {
  if (!g_initialised) {
    logMessage("[ERROR] solLumoReleaseLumoSpecificGlobals called without solLumoInitLumoSpecificGlobals; ignored\n");
    return;
  }
  g_initialised = false;
  setRenderProgressHelper(nullptr);
  delete g_helper;
  g_helper = nullptr;
  SOLUtils::releaseGlobalThreadManager();
  LumoUtils::destroyWinThreadManager(g_threadManager);
  g_threadManager = nullptr;
}

SOL_LUMO_EXPORT RenderProgressHelper* getLumoProgressHelper() { return renderProgressHelper(); }
