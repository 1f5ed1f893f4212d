// The exported entry points of volgate: imports and export of frames, the grid listing, and
// the sparse channel calls over VdbSparseGrid. No exception leaves the library.
#define SOL_LOADER_LIBRARY
#include "LoaderEntryPoints.h"

#include <cfloat>
#include <cstring>
#include <string>

#include "VdbFile.h"
#include "VdbFrameExport.h"
#include "VdbFrameImport.h"
#include "VdbSparseGrid.h"
#include "cache/LoaderBindings.h"

using volgate::VdbSparseGrid;
using volgate::VdbVoxelIterator;

namespace {
// Checks raw arguments, casts opaque handles back to VdbSparseGrid or VdbVoxelIterator and
// forwards to them, to the importer or to the exporter. Calls that open files or may allocate turn
// exceptions into an error code, a null pointer or a log line. Initialize comes first, since
// OpenVDB needs it before files are read and it fills the entry point table. A voxel walk runs
// Prep, then Step and Next in turn until Step returns 0, then End. A grid handle lives until
// DeleteVDBgridData empties its last slot.
VdbSparseGrid* sparse(void* grid) { return static_cast<VdbSparseGrid*>(grid); }
}  // namespace

SOL_LOADER_EXPORT int Initialize() {
  try {
    // OpenVDB registers its grid types here, and repeated calls do no harm. A failure returns
    // before the table below is touched.
    openvdb::initialize();
  } catch (...) {
    return volgate::VdbUnsupported;
  }
  // The library's own copy of the grid holder code frees sparse channels through these.
  CacheIO::VolgateEntryPoints& own = CacheIO::boundVolgate();
  // own is a reference, so these assignments change the shared table itself and not a copy.
  own.Initialize = &Initialize;
  own.ImportFrameVDB = &ImportFrameVDB;
  own.importFrameVDBFromStream = &importFrameVDBFromStream;
  own.ReadVDBminMax = &ReadVDBminMax;
  own.ReadVDBvoxel = &ReadVDBvoxel;
  own.WriteVDBvoxel = &WriteVDBvoxel;
  own.SumVDBcube2x2 = &SumVDBcube2x2;
  own.SumVDBcube3x3 = &SumVDBcube3x3;
  own.MinMaxVDBcube2x2 = &MinMaxVDBcube2x2;
  own.MinMaxVDBcube3x3 = &MinMaxVDBcube3x3;
  own.ForEachVDBvoxelPrep = &ForEachVDBvoxelPrep;
  own.ForEachVDBvoxelStep = &ForEachVDBvoxelStep;
  own.ForEachVDBvoxelNext = &ForEachVDBvoxelNext;
  own.ForEachVDBvoxelEnd = &ForEachVDBvoxelEnd;
  own.DeleteVDBgridData = &DeleteVDBgridData;
  own.GetAvailableChannels = &GetAvailableChannels;
  own.ExportFrame = &ExportFrame;
  return 0;
}

// The thread manager is not used: OpenVDB runs its own parallel work.
SOL_LOADER_EXPORT int ImportFrameVDB(const char* path, SolvaneFrameData* frame, bool* complete,
                                     int headerOnly, const CacheIO::GridMapping* mappings,
                                     int mappingCount, LumoUtils::ThreadManager*) {
  // Cleared before any check, so every early return reports an incomplete import.
  if (complete) *complete = false;
  if (!path || !frame) return volgate::VdbUnreadable;
  try {
    volgate::VdbFile file;
    // A non-zero code means failure. The message is fetched while file still exists, and the code
    // goes back unchanged.
    if (int code = file.open(path)) {
      volgate::logLine("%s cannot be read: %s", path, file.error().c_str());
      return code;
    }
    return volgate::importFrame(file, frame, complete, headerOnly != 0, mappings, mappingCount);
  } catch (...) {
    // Anything thrown ends up here, so an exception for lack of memory is also reported as
    // VdbUnreadable.
    return volgate::VdbUnreadable;
  }
}

SOL_LOADER_EXPORT int importFrameVDBFromStream(const void* data, int64_t size,
                                               SolvaneFrameData* frame, bool* complete,
                                               int headerOnly,
                                               const CacheIO::GridMapping* mappings,
                                               int mappingCount, LumoUtils::ThreadManager*) {
  if (complete) *complete = false;
  if (!frame) return volgate::VdbUnreadable;
  try {
    volgate::VdbFile file;
    // A stream has no path to name in the log; from here on the import is the same as for a file.
    if (int code = file.openStream(data, size)) {
      volgate::logLine("the stream cannot be read: %s", file.error().c_str());
      return code;
    }
    return volgate::importFrame(file, frame, complete, headerOnly != 0, mappings, mappingCount);
  } catch (...) {
    return volgate::VdbUnreadable;
  }
}

SOL_LOADER_EXPORT int GetAvailableChannels(const char* path, char* names, int namesSize) {
  // Every later failure thus leaves an empty string instead of stale text.
  if (names && namesSize > 0) names[0] = 0;
  if (!path || !names || namesSize <= 0) return -1;
  try {
    volgate::VdbFile file;
    if (file.open(path) != volgate::VdbOk) return -1;
    std::string all;
    const std::vector<std::string> list = file.gridNames();
    for (const std::string& n : list) all += n + ";";
    // The extra byte is the terminator: grids \"a\" and \"bc\" give \"a;bc;\", five characters,
    // and need namesSize of at least 6. A list that does not fit is refused whole, not cut short.
    // A file without grids returns 0 and an empty string, distinct from -1.
    if (all.size() + 1 > size_t(namesSize)) return -1;
    std::memcpy(names, all.c_str(), all.size() + 1);
    return int(list.size());
  } catch (...) {
    if (names && namesSize > 0) names[0] = 0;
    return -1;
  }
}

SOL_LOADER_EXPORT void ReadVDBminMax(void* grid, int32_t slot, float* min, float* max) {
  // Gives the same inverted range as valueRange does for an empty slot, so callers have one case
  // to handle.
  if (!grid) {
    if (min) *min = FLT_MAX;
    if (max) *max = -FLT_MAX;
    return;
  }
  sparse(grid)->valueRange(slot, min, max);
}

SOL_LOADER_EXPORT float ReadVDBvoxel(void* grid, int32_t slot, int64_t index) {
  return grid ? sparse(grid)->read(slot, index) : 0.0f;
}

SOL_LOADER_EXPORT void WriteVDBvoxel(void* grid, int32_t slot, int64_t index, float value) {
  if (!grid) return;
  // Writing to a cell without a leaf can allocate one and throw. The value is then dropped and
  // only the log tells of it.
  try {
    sparse(grid)->write(slot, index, value);
  } catch (...) {
    volgate::logLine("out of memory writing a voxel of channel %d", slot);
  }
}

SOL_LOADER_EXPORT float SumVDBcube2x2(void* grid, int32_t slot, const int32_t base[3],
                                      const float weights[8]) {
  return grid && base && weights ? sparse(grid)->sum2x2(slot, base, weights) : 0.0f;
}

// The unnamed last float is accepted and ignored.
SOL_LOADER_EXPORT float SumVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3],
                                      const float weights[27], float) {
  return grid && centre && weights ? sparse(grid)->sum3x3(slot, centre, weights) : 0.0f;
}

SOL_LOADER_EXPORT void MinMaxVDBcube2x2(void* grid, int32_t slot, const int32_t base[3],
                                        float* min, float* max) {
  // The return ends the call here, so the lines below serve only a null grid or base.
  if (grid && base) return sparse(grid)->minMax2x2(slot, base, min, max);
  if (min) *min = FLT_MAX;
  if (max) *max = -FLT_MAX;
}

SOL_LOADER_EXPORT void MinMaxVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3],
                                        float* min, float* max) {
  if (grid && centre) return sparse(grid)->minMax3x3(slot, centre, min, max);
  if (min) *min = FLT_MAX;
  if (max) *max = -FLT_MAX;
}

SOL_LOADER_EXPORT void* ForEachVDBvoxelPrep(void* grid, int32_t slot, int32_t part,
                                            int32_t partCount) {
  if (!grid) return nullptr;
  try {
    // A bad slot or part still yields an iterator, one that is at its end at once. Null means no
    // grid or a failed construction, and Step, Next and End all accept it.
    return new VdbVoxelIterator(*sparse(grid), slot, part, partCount);
  } catch (...) {
    return nullptr;
  }
}

SOL_LOADER_EXPORT int ForEachVDBvoxelStep(void* iterator, int32_t cell[3], float* value) {
  // Reads without advancing, so repeated calls see the same voxel until Next is called.
  return iterator && cell && static_cast<VdbVoxelIterator*>(iterator)->current(cell, value) ? 1 : 0;
}

SOL_LOADER_EXPORT void ForEachVDBvoxelNext(void* iterator, float value) {
  if (iterator) static_cast<VdbVoxelIterator*>(iterator)->storeAndNext(value);
}

SOL_LOADER_EXPORT void ForEachVDBvoxelEnd(void* iterator) {
  // End the walk before its slot is deleted, because the iterator holds a plain reference to the
  // grid and raw leaf pointers.
  delete static_cast<VdbVoxelIterator*>(iterator);
}

SOL_LOADER_EXPORT void DeleteVDBgridData(void* grid, int32_t slot) {
  // With slots 0 and 3 in use, deleting 0 keeps the object and deleting 3 frees it. No holder may
  // use the handle after that.
  if (grid && sparse(grid)->deleteSlot(slot)) delete sparse(grid);
}

SOL_LOADER_EXPORT int ExportFrame(const char* path, const SolvaneFrameData* frame,
                                  const CacheIO::GridMapping* mappings, int mappingCount) {
  if (!path || !frame) return volgate::VdbUnreadable;
  try {
    return volgate::exportFrame(path, *frame, mappings, mappingCount);
  } catch (...) {
    return volgate::VdbUnreadable;
  }
}
