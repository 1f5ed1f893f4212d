// The host's first call: loading the loader libraries (flag 1 densgate, flag 2 volgate) from
// a semicolon-separated folder list with a file-name suffix.
#include "SolLumoExports.h"
#include "cache/LoaderLibraries.h"

// Returns the mask of the libraries that loaded and are usable.
SOL_LUMO_EXPORT int solLumoInitCacheIO(int flags, const char* searchDirs, const char* nameSuffix) {
  return CacheIO::initCacheIO(flags, searchDirs, nameSuffix);
}
