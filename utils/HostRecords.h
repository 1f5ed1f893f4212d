// The records and handles that the host hands over at set-up (solLumoPassGlobals): the
// library's module handle, the host's globals and its UI thread record (the frame registry goes
// to the registry itself). Nothing is copied; the host's records outlive the library's use.
// Thread contract: setHostRecords on the host's main thread; the getters from any thread.
#pragma once
#include <windows.h>

struct HostGlobals;
struct UIThreadIds;

// Stores the three pointers (any may be null); a later call replaces them.
void setHostRecords(HINSTANCE module, HostGlobals* globals, UIThreadIds* threads);

HINSTANCE libraryModule();
HostGlobals* hostGlobals();
// The host's UI thread record; before one is handed over, a zeroed record of the library's own.
const UIThreadIds& uiThreadIds();

// Whether the calling thread is one of the host's UI threads: the main or second thread, or
// one of the first extraCount extra threads (the count taken within 0 to 10).
bool isUIThread();
