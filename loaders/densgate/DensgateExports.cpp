// The entry points of the densgate library. HDF5 (the serial build) is not thread-safe, so
// every entry point holds one process-wide lock while it uses it.
#define SOL_LOADER_LIBRARY
#include <hdf5.h>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include "DensgateLog.h"
#include "F3DFile.h"
#include "F3DImport.h"
#include "LoaderEntryPoints.h"

namespace {
// Puts three entry points in front of the Field3D reader: one checks HDF5 and its deflate decoder,
// one fills a frame, one lists layer names. Each takes this mutex before its first HDF5 call, and
// the two that read files turn exceptions into return codes.
std::mutex g_hdf5;
}

SOL_LOADER_EXPORT int Initialize() {
  std::lock_guard<std::mutex> lock(g_hdf5);
  if (H5open() < 0) {
    densgate::logLine("HDF5 could not be initialised");
    return 1;
  }
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  unsigned info = 0;
  // Being available is not enough: the flag must also say that the filter can decode.
  if (H5Zfilter_avail(H5Z_FILTER_DEFLATE) <= 0 || H5Zget_filter_info(H5Z_FILTER_DEFLATE, &info) < 0 ||
      !(info & H5Z_FILTER_CONFIG_DECODE_ENABLED)) {
    densgate::logLine("the HDF5 library has no deflate decoder");
    return 1;
  }
  return 0;
}

SOL_LOADER_EXPORT int ImportFrameF3D(const char* path, SolvaneFrameData* frame, int headerOnly,
                                     const CacheIO::GridMapping* mappings, int mappingCount) {
  try {
    std::lock_guard<std::mutex> lock(g_hdf5);
    // Declared after the lock, so it is destroyed while the lock is still held.
    densgate::F3DImport import;
    return import.run(path, frame, headerOnly != 0, mappings, mappingCount);
  } catch (const std::bad_alloc&) {
    densgate::logLine("%s: out of memory", path ? path : "");
    return densgate::F3DOutOfMemory;
  } catch (...) {
    densgate::logLine("%s: the import failed", path ? path : "");
    return densgate::F3DRefused;
  }
}

SOL_LOADER_EXPORT int GetAvailableChannels(const char* path, char* names, int namesSize) {
  if (!path || !names || namesSize <= 0) return -1;
  names[0] = 0;
  try {
    std::lock_guard<std::mutex> lock(g_hdf5);
    densgate::F3DFile file;
    if (file.open(path) != densgate::F3DOk) {
      densgate::logLine("%s: %s", path, file.error().c_str());
      return -1;
    }
    std::string list;
    for (const densgate::F3DLayer& l : file.layers()) list += l.partition + ":" + l.name + ";";
    // The extra one is the terminator: "fire:density;" has 13 characters and needs 14. A list that
    // does not fit is refused, not cut.
    if (list.size() + 1 > size_t(namesSize)) return -1;
    std::memcpy(names, list.c_str(), list.size() + 1);
    return int(file.layers().size());
  } catch (...) {
    names[0] = 0;
    return -1;
  }
}
