// Importing one cache file into a frame by its extension: .kel files through the .kel reader,
// Field3D and OpenVDB files through the loader libraries with a grid channel mapping text.
// Thread contract: one import per frame at a time, on the loading thread.
#pragma once

class SolvaneFrameData;
namespace LumoUtils {
class ThreadManager;
}

namespace CacheIO {

// Import codes besides the libraries' and the .kel reader's own.
enum ImportCode {
  ImportOk = 0,
  ImportNoFrame = 1,
  ImportNoLibrary = 2,         // the library or a required entry point is missing
  ImportUnknownExtension = 3,  // also the .kel reader's code 3
  ImportF3DNoPlaceholder = 7,  // the one-word packed data placeholder can't be allocated
  ImportVDBNoPlaceholder = 9,
  ImportF3DNoMappings = 10,
};

// Header-only import by the extension of path.
int importCacheFile(const char* path, SolvaneFrameData* frame, const char* mappingText);
// Field3D and OpenVDB imports with the caller's headerOnly (and, for OpenVDB, thread manager).
int importF3D(const char* path, SolvaneFrameData* frame, const char* mappingText, int headerOnly);
int importVDB(const char* path, SolvaneFrameData* frame, const char* mappingText, int headerOnly,
              LumoUtils::ThreadManager* threadManager);
// Velocity comes in whole: unless channels 4, 5 and 6 are all there, none of them is.
void dropPartialVelocity(SolvaneFrameData* frame);

}  // namespace CacheIO
