// A stand-in for volgate's sparse grids that keeps them in memory, for tests of everything that
// reads or writes sparse channels. install() binds its entry points as the render side's volgate.
// Thread contract: voxel reads and writes (of distinct voxels) from any thread at once; creating,
// deleting and the delete record from one thread at a time.
#pragma once
#include <cstdint>
#include <vector>

namespace memvolgate {

// A grid of nx * ny * nz voxels with `slots` channels. Voxels nobody wrote, and every voxel
// outside the grid, read as the background 0. The grid goes when its last slot is deleted.
void* createGrid(int32_t nx, int32_t ny, int32_t nz, int32_t slots);
void setVoxel(void* grid, int32_t slot, int32_t x, int32_t y, int32_t z, float value);
// A dense copy into a slot: values[x + nx * (y + ny * z)].
void fillSlot(void* grid, int32_t slot, const float* values);
bool isActive(void* grid, int32_t slot, int64_t index);

struct DeleteRecord {
  void* grid;
  int32_t slot;
};
// Every DeleteVDBgridData call so far, in order (also repeated or unknown ones).
const std::vector<DeleteRecord>& deletes();
void clearDeletes();
// Grids created and not yet gone.
int liveGrids();

// Binds the entry points below into the render side's volgate table; uninstall clears them.
void install();
void uninstall();

// The entry points, with volgate's argument lists. Linear index: x + nx * (y + ny * z).
float ReadVDBvoxel(void* grid, int32_t slot, int64_t index);
void WriteVDBvoxel(void* grid, int32_t slot, int64_t index, float value);
float SumVDBcube2x2(void* grid, int32_t slot, const int32_t base[3], const float weights[8]);
float SumVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3], const float weights[27],
                    float param);
void MinMaxVDBcube2x2(void* grid, int32_t slot, const int32_t base[3], float* min, float* max);
void MinMaxVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3], float* min, float* max);
void DeleteVDBgridData(void* grid, int32_t slot);
// The active voxels of a slot in index order; part k of n walks the k-th of n contiguous index
// ranges.
void* ForEachVDBvoxelPrep(void* grid, int32_t slot, int32_t part, int32_t partCount);
int ForEachVDBvoxelStep(void* iterator, int32_t cell[3], float* value);
void ForEachVDBvoxelNext(void* iterator, float value);
void ForEachVDBvoxelEnd(void* iterator);

}  // namespace memvolgate
