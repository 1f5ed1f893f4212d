// Process attach: module handle, frame loader, the diagram control's window class and the
// operators' dialogs.
#include "PluginAttach.h"

#include "CIWnd.h"
#include "DiagramControlFactory.h"
#include "OperatorDialogs.h"
#include "TPExports.h"

namespace {
HINSTANCE g_module = nullptr;
// The system window colour as a class background (brush value 6).
const HBRUSH kWindowBrush = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
}  // namespace

HINSTANCE pluginModule() { return g_module; }

void PluginAttach::run() {
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&PluginAttach::run), &module))
    g_module = module;
  setFrameLoader(nullptr);
  SOLUtils::CIWnd::registerWindowClass(g_module, u"DiagramControl", createDiagramControl, kWindowBrush);
  registerOperatorDialogs(g_module);
}
