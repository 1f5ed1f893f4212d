// The plug-in's set-up at process attach and the module handle it keeps.
#pragma once
#include <windows.h>

// Thread contract: once, on the loading thread, before every other use of the plug-in.
class PluginAttach {
 public:
  // Stores the module handle of the code that holds this function, clears the frame loader,
  // registers the window class "DiagramControl" and puts the operators' dialogs in the
  // module's template table.
  static void run();
};

// This library's instance handle (null before the attach).
HINSTANCE pluginModule();
