// A simulator cache whose path strings are made on the operator plug-in's heap (the C heap),
// which frees them; its times come from the host's own cache interface.
#pragma once
#include "max/ISimulatorCache.h"

#define SOL_DEMO_EXPORT __attribute__((visibility("default")))

extern "C" {
// A cache answering `pattern` for every path and asking `times` for the rest; null when out of
// memory.
SOL_DEMO_EXPORT ISimulatorCache* makeDemoPluginHeapCache(ISimulatorCache* times, const char* pattern);
SOL_DEMO_EXPORT void destroyDemoPluginHeapCache(ISimulatorCache* cache);
}
