// Filling a frame from one cache file, chosen by the file's extension: .kel files through the
// .kel reader, Field3D and OpenVDB files through the import of the loader libraries.
#include <cstring>

#include "FileUtf8.h"
#include "GlobalThreadManager.h"
#include "cache/GridMapping.h"
#include "cache/ImportCache.h"
#include "cache/ImportKel.h"
#include "cache/SolvaneFrameData.h"

int SolvaneFrameData::loadFromFile(const char* file, const char* mapping, double frame, bool noWait,
                                   bool headerOnly) {
  clearData();
  axesSwapped = 0;
  int code = 3;
  bool imported = false;
  if (file && file[0]) {
    if (headerOnly) {
      code = CacheIO::importCacheFile(file, this, mapping);
    } else {
      const SOLUtils::SolString ext = CacheIO::getFileExtension(file);
      if (ext == "kel") {
        code = ImportKel(file, this, noWait ? 1 : 0, 0, mapping);
      } else if (ext == "f3d") {
        code = CacheIO::importF3D(file, this, mapping, 0);
        imported = true;
      } else if (ext == "vdb") {
        code = CacheIO::importVDB(file, this, mapping, 0, SOLUtils::getGlobalThreadManager());
        imported = true;
      }
    }
  }
  if (code == 0) {
    // An imported frame that does not say it is complete takes its frame number as its time.
    if (imported && !(flags & FrameFlagComplete)) simRecord.set<double>(SimRecord::TimeAt, frame);
    path = file;
    fileTime = uint64_t(getFileModifiedTime(file));
  } else {
    path = "";
    fileTime = 0;
  }
  return code;
}
