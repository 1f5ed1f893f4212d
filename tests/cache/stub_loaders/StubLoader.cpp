// A stand-in loader library for the binding tests. One source, compiled into several variants:
// STUB_VOLGATE (else densgate), STUB_INIT_RESULT (what Initialize answers), STUB_OMIT_REQUIRED
// (no GetAvailableChannels) and STUB_OMIT_OPTIONAL (volgate without its sparse-grid calls).
#define SOL_LOADER_LIBRARY
#include "LoaderEntryPoints.h"

namespace {
// Internal linkage gives each built variant its own counter, starting at zero when that library is
// loaded.
int g_initializeCalls = 0;
}

// Test hooks beside the entry points.
SOL_LOADER_EXPORT int stubInitializeCalls() { return g_initializeCalls; }

// Counts before answering, so an attempt that reports failure is counted too.
SOL_LOADER_EXPORT int Initialize() {
  ++g_initializeCalls;
  return STUB_INIT_RESULT;
}

#ifndef STUB_OMIT_REQUIRED
SOL_LOADER_EXPORT int GetAvailableChannels(const char*, char* names, int namesSize) {
  // Gives an empty string, but writes the terminator only if there is a buffer with room for at
  // least one byte.
  if (names && namesSize > 0) names[0] = 0;
  return 0;
}
#endif

#ifndef STUB_VOLGATE
SOL_LOADER_EXPORT int ImportFrameF3D(const char*, SolvaneFrameData*, int,
                                     const CacheIO::GridMapping*, int) {
  return 0;
}
#else
// Reports a complete frame without touching the frame data; a null flag pointer is accepted.
SOL_LOADER_EXPORT int ImportFrameVDB(const char*, SolvaneFrameData*, bool* complete, int,
                                     const CacheIO::GridMapping*, int, LumoUtils::ThreadManager*) {
  if (complete) *complete = true;
  return 0;
}

SOL_LOADER_EXPORT int importFrameVDBFromStream(const void*, int64_t, SolvaneFrameData*,
                                               bool* complete, int, const CacheIO::GridMapping*,
                                               int, LumoUtils::ThreadManager*) {
  if (complete) *complete = true;
  return 0;
}

#ifndef STUB_OMIT_OPTIONAL
// Each answer depends on every argument, so a test sees that they arrived unchanged.
SOL_LOADER_EXPORT void ReadVDBminMax(void*, int32_t slot, float* min, float* max) {
  *min = float(-slot);
  *max = float(slot);
}
// Grid address 16, slot 2 and index 5 give 16 + 200 + 5 = 221. A float holds every whole number
// only up to 16777216, so small arguments keep the answer exact.
SOL_LOADER_EXPORT float ReadVDBvoxel(void* grid, int32_t slot, int64_t index) {
  return float(reinterpret_cast<intptr_t>(grid)) + 100.0f * float(slot) + float(index);
}
SOL_LOADER_EXPORT void WriteVDBvoxel(void*, int32_t, int64_t, float) {}
// Slot 1, base {2, 3, 4} and eight weights of 0.5 give 10 + 4 = 14. All eight weights are read, so
// the caller's array must hold that many.
SOL_LOADER_EXPORT float SumVDBcube2x2(void*, int32_t slot, const int32_t base[3],
                                      const float weights[8]) {
  float s = float(slot + base[0] + base[1] + base[2]);
  for (int k = 0; k < 8; ++k) s += weights[k];
  return s;
}
// Only the first centre coordinate enters the sum: slot 2, centre[0] 3, param 0.5 and 27 weights
// of 1 give 32.5.
SOL_LOADER_EXPORT float SumVDBcube3x3(void*, int32_t slot, const int32_t centre[3],
                                      const float weights[27], float param) {
  float s = float(slot + centre[0]) + param;
  for (int k = 0; k < 27; ++k) s += weights[k];
  return s;
}
// Both ends of the range equal the slot, so slot 4 answers 4 to 4.
SOL_LOADER_EXPORT void MinMaxVDBcube2x2(void*, int32_t slot, const int32_t*, float* min,
                                        float* max) {
  *min = *max = float(slot);
}
SOL_LOADER_EXPORT void MinMaxVDBcube3x3(void*, int32_t slot, const int32_t*, float* min,
                                        float* max) {
  *min = *max = float(slot);
}
// The null iterator goes with a Step that always answers 0, so a loop over the voxels ends before
// its first visit.
SOL_LOADER_EXPORT void* ForEachVDBvoxelPrep(void*, int32_t, int32_t, int32_t) { return nullptr; }
SOL_LOADER_EXPORT int ForEachVDBvoxelStep(void*, int32_t*, float*) { return 0; }
SOL_LOADER_EXPORT void ForEachVDBvoxelNext(void*, float) {}
SOL_LOADER_EXPORT void ForEachVDBvoxelEnd(void*) {}
SOL_LOADER_EXPORT void DeleteVDBgridData(void*, int32_t) {}
// Sits inside the same conditional as the sparse-grid calls, so STUB_OMIT_OPTIONAL removes this
// export as well.
SOL_LOADER_EXPORT int ExportFrame(const char*, const SolvaneFrameData*,
                                  const CacheIO::GridMapping*, int) {
  return 0;
}
#endif
#endif
