// Getting one registered frame for a cache frame number: the file search, reuse of a frame
// that another loader already holds, or a new frame read from the file.
#include "FileUtf8.h"
#include "Log.h"
#include "SolAlloc.h"
#include "cache/EnumFiles.h"
#include "cache/FrameDataArray.h"
#include "cache/FrameLoader.h"
#include "cache/SolvaneFrameData.h"

namespace {

// A registered frame that a new request for this file may share, or null. Caller holds the
// registry lock.
SolvaneFrameData* findShared(const char* path, const char* mappingText, uint64_t fileTime, bool headerOnly) {
  FrameDataArray* r = getFrameRegistry();
  if (!r) return nullptr;
  for (int i = 0; i < r->count; ++i) {
    SolvaneFrameData* f = r->items[i];
    if (f->flags & FrameFlagPrivate) continue;
    if ((f->flags & FrameFlagHeaderOnly) && !headerOnly) continue;
    if (f->fileTime == fileTime && f->path == path && f->mappingText == mappingText) return f;
  }
  return nullptr;
}

void replaceSlot(SolvaneFrameData** slot, SolvaneFrameData* frame, bool releaseOld) {
  SolvaneFrameData* old = *slot;
  *slot = frame;
  if (releaseOld && old != frame) releaseFrame(old);
}

}  // namespace

int loadFrame(SolvaneFrameData** slot, int frame, const char* pattern, const char* mappingText, bool exactOnly,
              bool noWait, bool releaseOld, bool privateFrame, bool headerOnly, int64_t /*unused*/) {
  if (!mappingText) mappingText = "";
  SolvaneEnum::EnumFiles search(frame, exactOnly ? 1 : 0);
  if (!pattern || !search.enumerate(pattern, exactOnly ? SolvaneEnum::EnumFiles::kExact
                                                       : SolvaneEnum::EnumFiles::kNearest)) {
    replaceSlot(slot, nullptr, releaseOld);
    return 3;
  }
  const SOLUtils::SolString found = search.foundPath();

  if (!privateFrame && found.length() > 0) {
    const uint64_t fileTime = uint64_t(getFileModifiedTime(found.text()));
    FrameRegistryLock hold;  // from the search until the reference is taken
    if (SolvaneFrameData* shared = findShared(found.text(), mappingText, fileTime, headerOnly)) {
      SolvaneFrameData* taken = acquireFrame(shared, false);
      replaceSlot(slot, taken, releaseOld);
      return 0;
    }
  }

  replaceSlot(slot, nullptr, releaseOld);
  SolvaneFrameData* f = nullptr;
  if (!SOLUtils::newObject(f)) return 5;
  if (privateFrame) f->flags |= FrameFlagPrivate;
  const int code = f->loadFromFile(found.text(), mappingText, double(frame), noWait, headerOnly);
  if (code != 0) {
    delete f;
    return code;
  }
  // Reading resets the flags: a private frame is marked again, or another loader would share it.
  if (privateFrame) f->flags |= FrameFlagPrivate;
  f->mappingText = mappingText;
  if (!acquireFrame(f, false)) {
    delete f;
    return 5;
  }
  *slot = f;
  return 0;
}
