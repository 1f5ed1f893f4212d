// Helpers of the import tests: the built volgate library bound as the render side binds it, and
// mapping lists parsed from their text.
#pragma once
#include "cache/GridMapping.h"
#include "cache/LoaderBindings.h"
#include "cache/LoaderLibraries.h"

namespace importtest {

// Loads and binds build/loaders/volgate_<suffix> once; true when it is usable.
inline bool loadVolgate() {
  return (CacheIO::initCacheIO(CacheIO::kLoaderVolgate, SOL_LOADER_DIR, SOL_LOADER_SUFFIX) &
          CacheIO::kLoaderVolgate) != 0;
}

inline const CacheIO::VolgateEntryPoints& vdb() { return CacheIO::volgateEntryPoints(); }

struct Mappings {
  CacheIO::GridMappingList list;
  explicit Mappings(const char* text) { CacheIO::parseGridMappings(text, list); }
  const CacheIO::GridMapping* items() const { return list.items; }
  int count() const { return int(list.count); }
};

}  // namespace importtest
