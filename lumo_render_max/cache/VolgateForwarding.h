// Calls into the sparse grids that volgate keeps: each function passes its arguments unchanged
// to the bound volgate entry point of the same name and returns its result.
// Thread contract: as thread-safe as volgate's own entry points; the binding is read lock-free.
#pragma once
#include <cstdint>

// Without a bound entry point: reads give 0, ranges come back empty (min FLT_MAX > max
// -FLT_MAX), the iteration has nothing to walk, and writes and deletes do nothing.
void ReadVDBminMax(void* grid, int32_t slot, float* min, float* max);
float ReadVDBvoxel(void* grid, int32_t slot, int64_t index);
void WriteVDBvoxel(void* grid, int32_t slot, int64_t index, float value);
float SumVDBcube2x2(void* grid, int32_t slot, const int32_t base[3], const float weights[8]);
float SumVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3], const float weights[27],
                    float param);
void MinMaxVDBcube2x2(void* grid, int32_t slot, const int32_t base[3], float* min, float* max);
void MinMaxVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3], float* min, float* max);
void* ForEachVDBvoxelPrep(void* grid, int32_t slot, int32_t part, int32_t partCount);
int ForEachVDBvoxelStep(void* iterator, int32_t cell[3], float* value);
void ForEachVDBvoxelNext(void* iterator, float value);
void ForEachVDBvoxelEnd(void* iterator);
void DeleteVDBgridData(void* grid, int32_t slot);
