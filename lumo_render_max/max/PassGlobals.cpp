// solLumoPassGlobals: the export through which the host hands over its records at start.
#include "HostRecords.h"
#include "SolLumoExports.h"
#include "cache/FrameDataArray.h"

SOL_LUMO_EXPORT void solLumoPassGlobals(HINSTANCE module, HostGlobals* globals, FrameDataArray* registry,
                                        UIThreadIds* threads) {
  setHostRecords(module, globals, threads);
  setFrameRegistry(registry);
}
