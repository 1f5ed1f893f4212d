// Import dispatch: the library imports, the velocity rule and the one-word packed placeholder
// that marks an imported frame's grid data as present.
#include "cache/ImportCache.h"

#include <cfloat>
#include <cstring>

#include "GlobalThreadManager.h"
#include "Log.h"
#include "SolAlloc.h"
#include "cache/GridMapping.h"
#include "cache/ImportKel.h"
#include "cache/LoaderBindings.h"
#include "cache/SolvaneFrameData.h"

namespace CacheIO {

namespace {

// The one-word packed data of an imported frame; false when it cannot be allocated.
bool setPlaceholder(SolvaneFrameData* frame) {
  // The earlier data goes first, since its pointer is overwritten below.
  frame->freePackedGridData();
  int32_t* word = nullptr;
  if (!SOLUtils::newArray(word, 1)) return false;
  word[0] = 0;
  frame->packedGridData = word;
  frame->packedGridDataSzInts = 1;
  return true;
}

}  // namespace

void dropPartialVelocity(SolvaneFrameData* frame) {
  if (!frame) return;
  // A channel counts when its grid is present or when the frame otherwise reports having it.
  int present = 0;
  for (int c = GridChannelVelocityX; c <= GridChannelVelocityZ; ++c)
    if (frame->channels[c].isPresent() || frame->hasChannel(c)) ++present;
  if (present == 3) return;
  // 0x70 is bits 4, 5 and 6, the three velocity channels.
  frame->channelMask &= ~0x70;
  for (int c = GridChannelVelocityX; c <= GridChannelVelocityZ; ++c) {
    FloatGridHandle& h = frame->channels[c];
    h.release();
    // A minimum above the maximum marks an empty range.
    h.min = FLT_MAX;
    h.max = -FLT_MAX;
  }
}

int importF3D(const char* path, SolvaneFrameData* frame, const char* mappingText, int headerOnly) {
  if (!frame) return ImportNoFrame;
  // Comes before the library check, so the later failure returns also leave a frame that has been
  // reset.
  frame->reset(headerOnly != 0);
  const DensgateEntryPoints& lib = densgateEntryPoints();
  if (!lib.ImportFrameF3D) return ImportNoLibrary;
  GridMappingList mappings;
  parseGridMappings(mappingText, mappings);
  // Unlike importVDB, an empty mapping list is refused here, as it is for a null text.
  if (mappings.count == 0) {
    logMessage("Trying to import F3D files with no mappings specified!\n");
    return ImportF3DNoMappings;
  }
  int code = lib.ImportFrameF3D(path, frame, headerOnly, mappings.items, int(mappings.count));
  if (code != ImportOk) return code;
  dropPartialVelocity(frame);
  return setPlaceholder(frame) ? ImportOk : ImportF3DNoPlaceholder;
}

int importVDB(const char* path, SolvaneFrameData* frame, const char* mappingText, int headerOnly,
              LumoUtils::ThreadManager* threadManager) {
  if (!frame) return ImportNoFrame;
  frame->reset(headerOnly != 0);
  const VolgateEntryPoints& lib = volgateEntryPoints();
  // Only ImportFrameVDB is called below, but a library that lacks one of the four entry points
  // counts as missing.
  if (!lib.Initialize || !lib.ImportFrameVDB || !lib.importFrameVDBFromStream ||
      !lib.GetAvailableChannels)
    return ImportNoLibrary;
  GridMappingList mappings;
  parseGridMappings(mappingText, mappings);  // an empty list goes to the library as it is
  bool complete = false;
  int code = lib.ImportFrameVDB(path, frame, &complete, headerOnly, mappings.items,
                                int(mappings.count), threadManager);
  // Recorded before the code is looked at, so the flag follows what the library reported even when
  // the import failed.
  if (complete) frame->flags |= FrameFlagComplete;
  if (code != ImportOk) return code;
  dropPartialVelocity(frame);
  return setPlaceholder(frame) ? ImportOk : ImportVDBNoPlaceholder;
}

// The extension arrives lower-cased, so "A.VDB" matches too. A .kel file is opened without waiting
// and gets no mapping text: mappingText matters for the other two formats only.
int importCacheFile(const char* path, SolvaneFrameData* frame, const char* mappingText) {
  if (!frame) return ImportNoFrame;
  const SOLUtils::SolString ext = getFileExtension(path);
  // Keeps strcmp from getting a null pointer when there is no extension; the path then ends as an
  // unknown extension.
  const char* e = ext.text() ? ext.text() : "";
  if (std::strcmp(e, "kel") == 0) return ImportKel(path, frame, 1, 1, nullptr);
  if (std::strcmp(e, "f3d") == 0) return importF3D(path, frame, mappingText, 1);
  if (std::strcmp(e, "vdb") == 0) return importVDB(path, frame, mappingText, 1, SOLUtils::getGlobalThreadManager());
  return ImportUnknownExtension;
}

}  // namespace CacheIO
