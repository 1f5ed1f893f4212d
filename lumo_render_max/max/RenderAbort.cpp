// The abort operations over the progress object and the host's abort flag.
#include "max/RenderAbort.h"

#include <HostGlobals.h>
#include "HostRecords.h"
#include "Log.h"
#include "max/RenderProgressHelper.h"

const char kOutOfMemoryAbortText[] =
    "Out of memory during volumetric rendering initialization.\nPlease disable the Volume Light Cache, do not "
    "use Grid-based Self-shadowing, and render again.";

namespace {
// Stands for the host's flag when there is none; never cleared.
int64_t g_ownAbortFlag = 0;

// True for the one call that turns the flag from 0 to 1.
bool takeFlag(int64_t* flag) {
  int64_t expected = 0;
  return __atomic_compare_exchange_n(flag, &expected, int64_t(1), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void abortTaken(const char* message) {
  RenderProgressHelper* helper = renderProgressHelper();
  if (!helper) {
    if (message) logMessage("[ERROR] %s\n", message);
    return;
  }
  if (message) helper->showError(message);
  helper->setAbort(1);
}
}  // namespace

void abortRenderOnce(int64_t* flag, const char* message) {
  if (takeFlag(flag ? flag : &g_ownAbortFlag)) abortTaken(message);
}

bool isRenderAborted() {
  RenderProgressHelper* helper = renderProgressHelper();
  return helper && helper->isAborted();
}

void abortRenderOutOfMemory() {
  if (HostGlobals* globals = hostGlobals()) {
    abortRenderOnce(&globals->abortFlag, kOutOfMemoryAbortText);
    return;
  }
  if (!takeFlag(&g_ownAbortFlag)) return;
  logMessage("[ERROR] Render aborted without host globals: out of memory\n");
  abortTaken(kOutOfMemoryAbortText);
}
