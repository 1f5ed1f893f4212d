// solLumoPassGlobals: the export through which the host hands over its records at start.
#include "HostRecords.h"
#include "cache/FrameDataArray.h"

extern "C" __attribute__((visibility("default"))) void solLumoPassGlobals(
    HINSTANCE module, HostGlobals* globals, FrameDataArray* registry, UIThreadIds* threads) {
  setHostRecords(module, globals, threads);
  setFrameRegistry(registry);
}
