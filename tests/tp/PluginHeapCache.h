// A simulator cache for tests that link the host beside the plug-in library: its path strings
// come from the plug-in's heap (the C heap), which frees them, while the times and the pattern
// are those of a RecordingCache in the test.
#pragma once
#include "TPDoubles.h"

#define SOL_TPTEST_EXPORT __attribute__((visibility("default")))

extern "C" {
SOL_TPTEST_EXPORT ISimulatorCache* makePluginHeapCache(tptest::RecordingCache* times);
SOL_TPTEST_EXPORT void destroyPluginHeapCache(ISimulatorCache* cache);
}
