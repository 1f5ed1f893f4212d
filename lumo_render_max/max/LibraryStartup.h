// The render-side library's static set-up and shutdown, in one fixed order. The shared
// library runs them from its constructor and destructor pair; nothing here starts a thread,
// opens a file or talks to the host.
#pragma once
#include <windows.h>

// Thread contract: start and shutdown run once each on the loading thread, before and after
// every other use of the library.
class LibraryStartup {
 public:
  // The window registries, the channel-name table, the loader library handles, the cache-file
  // lock set and its critical section, then the render bridge's critical section. False when
  // the lock set has no entry array (it then makes one on first use or refuses the name).
  static bool start();
  // The render bridge's critical section; the objects made before it go, in reverse order,
  // with the library's static storage.
  static void shutdown();
};

// The critical section that the render bridge holds while it prepares particle shaders; made
// by LibraryStartup::start.
CRITICAL_SECTION* renderDataCriticalSection();
