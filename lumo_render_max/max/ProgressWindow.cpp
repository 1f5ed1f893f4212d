// getProgressWindow over the UI-thread record and the core interface.
#include "max/ProgressWindow.h"

#include <max/maxapi.h>
#include "HostRecords.h"
#include "SolvaneProgressWnd.h"

SOLUtils::SolvaneProgressWnd* getProgressWindow(SOLUtils::SolvaneProgressWnd** slot) {
  if (!slot || !isUIThread()) return nullptr;
  Interface* core = GetCOREInterface();
  if (!*slot && !core->IsNetServer()) *slot = new SOLUtils::SolvaneProgressWnd(core->GetMAXHWnd());
  return *slot;
}
