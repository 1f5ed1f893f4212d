// Forwarding of the sparse-grid calls to volgate. The names match volgate's exports but have
// C++ linkage here, so they never stand in for the library's own symbols.
#include "VolgateForwarding.h"
#include <cfloat>
#include "LoaderBindings.h"

using CacheIO::volgateEntryPoints;

// Either pointer may be null. The inverted range is neutral when merged: the smaller of FLT_MAX
// and any finite value is that value, and likewise for the larger with -FLT_MAX.
static void setEmptyRange(float* min, float* max) {
  if (min) *min = FLT_MAX;
  if (max) *max = -FLT_MAX;
}

void ReadVDBminMax(void* grid, int32_t slot, float* min, float* max) {
  // The entry point is read once into a local, so the pointer that was tested is the one that gets
  // called.
  auto fn = volgateEntryPoints().ReadVDBminMax;
  if (!fn) return setEmptyRange(min, max);
  fn(grid, slot, min, max);
}

float ReadVDBvoxel(void* grid, int32_t slot, int64_t index) {
  auto fn = volgateEntryPoints().ReadVDBvoxel;
  return fn ? fn(grid, slot, index) : 0.0f;
}

void WriteVDBvoxel(void* grid, int32_t slot, int64_t index, float value) {
  if (auto fn = volgateEntryPoints().WriteVDBvoxel) fn(grid, slot, index, value);
}

float SumVDBcube2x2(void* grid, int32_t slot, const int32_t base[3], const float weights[8]) {
  auto fn = volgateEntryPoints().SumVDBcube2x2;
  // The fallback equals the sum over a cube of zeros, so a caller can't tell a missing entry point
  // from empty cells by the result.
  return fn ? fn(grid, slot, base, weights) : 0.0f;
}

float SumVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3], const float weights[27],
                    float param) {
  auto fn = volgateEntryPoints().SumVDBcube3x3;
  return fn ? fn(grid, slot, centre, weights, param) : 0.0f;
}

void MinMaxVDBcube2x2(void* grid, int32_t slot, const int32_t base[3], float* min, float* max) {
  auto fn = volgateEntryPoints().MinMaxVDBcube2x2;
  if (!fn) return setEmptyRange(min, max);
  fn(grid, slot, base, min, max);
}

void MinMaxVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3], float* min, float* max) {
  auto fn = volgateEntryPoints().MinMaxVDBcube3x3;
  if (!fn) return setEmptyRange(min, max);
  fn(grid, slot, centre, min, max);
}

void* ForEachVDBvoxelPrep(void* grid, int32_t slot, int32_t part, int32_t partCount) {
  auto fn = volgateEntryPoints().ForEachVDBvoxelPrep;
  // part and partCount go through unchecked, so a valid split is up to the caller. The returned
  // pointer is the handle that Step, Next and End take.
  return fn ? fn(grid, slot, part, partCount) : nullptr;
}

int ForEachVDBvoxelStep(void* iterator, int32_t cell[3], float* value) {
  auto fn = volgateEntryPoints().ForEachVDBvoxelStep;
  // Each iteration call looks up its own entry point. The 0 here stops a walk before its first
  // cell, even if Prep did return an iterator.
  return fn ? fn(iterator, cell, value) : 0;
}

void ForEachVDBvoxelNext(void* iterator, float value) {
  if (auto fn = volgateEntryPoints().ForEachVDBvoxelNext) fn(iterator, value);
}

void ForEachVDBvoxelEnd(void* iterator) {
  // The iterator is volgate's to release: nothing on this side frees it, and a null one is passed
  // on as it is.
  if (auto fn = volgateEntryPoints().ForEachVDBvoxelEnd) fn(iterator);
}

void DeleteVDBgridData(void* grid, int32_t slot) {
  if (auto fn = volgateEntryPoints().DeleteVDBgridData) fn(grid, slot);
}
