// Entry points of the loader libraries densgate (Field3D) and volgate (OpenVDB): one C signature
// per entry point, shared by the libraries that export them and by the render side, which binds
// them by name at run time. A library defines SOL_LOADER_LIBRARY before including this header.
#pragma once
#include <stdint.h>

class SolvaneFrameData;
namespace CacheIO {
struct GridMapping;
}
namespace LumoUtils {
class ThreadManager;
}

// Function types, one per entry point. A sparse grid is the library's opaque grid object and a
// slot selects one channel inside it; a linear voxel index is x + nx * (y + ny * z).
namespace SolLoader {

// Both libraries: 0 when the library is ready.
typedef int InitializeFn();

// densgate: fills frame in place from a Field3D file (resolution, transform, channel mask and
// grid channel handles), honouring the mapping list (file grid name -> channel id, scale) and
// headerOnly. 0 on success, else the library's code.
typedef int ImportFrameF3DFn(const char* path, SolvaneFrameData* frame, int headerOnly,
                             const CacheIO::GridMapping* mappings, int mappingCount);

// volgate: the same for an OpenVDB file. complete is set true when every mapped grid was found.
// threadManager is the render side's registered manager (null when none is registered); the
// library may run its own work on it.
typedef int ImportFrameVDBFn(const char* path, SolvaneFrameData* frame, bool* complete,
                             int headerOnly, const CacheIO::GridMapping* mappings,
                             int mappingCount, LumoUtils::ThreadManager* threadManager);

// volgate: the same for OpenVDB data held in memory (size bytes at data).
typedef int ImportFrameVDBFromStreamFn(const void* data, int64_t size, SolvaneFrameData* frame,
                                       bool* complete, int headerOnly,
                                       const CacheIO::GridMapping* mappings, int mappingCount,
                                       LumoUtils::ThreadManager* threadManager);

// Both libraries: writes the names of the grids in the file at path into names (at most
// namesSize bytes, terminated), each followed by ';'. Returns the number of grids, or -1 when
// the file can't be read or the names don't fit.
typedef int GetAvailableChannelsFn(const char* path, char* names, int namesSize);

// volgate: the value range of one sparse channel; min > max when it has no values.
typedef void ReadVDBminMaxFn(void* grid, int32_t slot, float* min, float* max);

// volgate: one voxel of a sparse channel.
typedef float ReadVDBvoxelFn(void* grid, int32_t slot, int64_t index);
typedef void WriteVDBvoxelFn(void* grid, int32_t slot, int64_t index, float value);

// volgate: weighted sum of the 2 x 2 x 2 voxels from base; weight k belongs to the voxel
// base + (k & 1, (k >> 1) & 1, (k >> 2) & 1).
typedef float SumVDBcube2x2Fn(void* grid, int32_t slot, const int32_t base[3],
                              const float weights[8]);

// volgate: weighted sum of the 3 x 3 x 3 voxels around centre; weight k belongs to the offset
// (k % 3 - 1, (k / 3) % 3 - 1, k / 9 - 1). param is the library's own (0 for plain sampling).
typedef float SumVDBcube3x3Fn(void* grid, int32_t slot, const int32_t centre[3],
                              const float weights[27], float param);

// volgate: minimum and maximum over the same blocks as the two sums.
typedef void MinMaxVDBcube2x2Fn(void* grid, int32_t slot, const int32_t base[3], float* min,
                                float* max);
typedef void MinMaxVDBcube3x3Fn(void* grid, int32_t slot, const int32_t centre[3], float* min,
                                float* max);

// volgate: iteration over the active voxels of a sparse channel, split into partCount disjoint
// parts so that parallel jobs may each walk one. Prep starts part `part` and returns an
// iterator (null when there is nothing to walk); Step reads the current voxel (1, with its cell
// and value) or reports the end (0); Next stores value into the current voxel and moves on; End
// frees the iterator.
typedef void* ForEachVDBvoxelPrepFn(void* grid, int32_t slot, int32_t part, int32_t partCount);
typedef int ForEachVDBvoxelStepFn(void* iterator, int32_t cell[3], float* value);
typedef void ForEachVDBvoxelNextFn(void* iterator, float value);
typedef void ForEachVDBvoxelEndFn(void* iterator);

// volgate: frees one sparse channel; the grid object goes when its last channel is deleted.
typedef void DeleteVDBgridDataFn(void* grid, int32_t slot);

// volgate: writes the frame's channels to an OpenVDB file, named by the mapping list.
// 0 on success.
typedef int ExportFrameFn(const char* path, const SolvaneFrameData* frame,
                          const CacheIO::GridMapping* mappings, int mappingCount);

}  // namespace SolLoader

#ifdef SOL_LOADER_LIBRARY
// The exports, declared through the function types so that a definition with another
// signature does not compile. A library defines each entry point it provides with the same
// prefix, e.g. SOL_LOADER_EXPORT int Initialize() { ... }; without it a differing definition
// would be a C++ overload instead of an error.
#define SOL_LOADER_EXPORT extern "C" __attribute__((visibility("default")))
SOL_LOADER_EXPORT SolLoader::InitializeFn Initialize;
SOL_LOADER_EXPORT SolLoader::ImportFrameF3DFn ImportFrameF3D;
SOL_LOADER_EXPORT SolLoader::ImportFrameVDBFn ImportFrameVDB;
SOL_LOADER_EXPORT SolLoader::ImportFrameVDBFromStreamFn importFrameVDBFromStream;
SOL_LOADER_EXPORT SolLoader::GetAvailableChannelsFn GetAvailableChannels;
SOL_LOADER_EXPORT SolLoader::ReadVDBminMaxFn ReadVDBminMax;
SOL_LOADER_EXPORT SolLoader::ReadVDBvoxelFn ReadVDBvoxel;
SOL_LOADER_EXPORT SolLoader::WriteVDBvoxelFn WriteVDBvoxel;
SOL_LOADER_EXPORT SolLoader::SumVDBcube2x2Fn SumVDBcube2x2;
SOL_LOADER_EXPORT SolLoader::SumVDBcube3x3Fn SumVDBcube3x3;
SOL_LOADER_EXPORT SolLoader::MinMaxVDBcube2x2Fn MinMaxVDBcube2x2;
SOL_LOADER_EXPORT SolLoader::MinMaxVDBcube3x3Fn MinMaxVDBcube3x3;
SOL_LOADER_EXPORT SolLoader::ForEachVDBvoxelPrepFn ForEachVDBvoxelPrep;
SOL_LOADER_EXPORT SolLoader::ForEachVDBvoxelStepFn ForEachVDBvoxelStep;
SOL_LOADER_EXPORT SolLoader::ForEachVDBvoxelNextFn ForEachVDBvoxelNext;
SOL_LOADER_EXPORT SolLoader::ForEachVDBvoxelEndFn ForEachVDBvoxelEnd;
SOL_LOADER_EXPORT SolLoader::DeleteVDBgridDataFn DeleteVDBgridData;
SOL_LOADER_EXPORT SolLoader::ExportFrameFn ExportFrame;
#endif
