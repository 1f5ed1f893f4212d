// The test doubles of LoadingDoubles.h.
#include "LoadingDoubles.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstring>

#include "SolAlloc.h"
#include "cache/FrameBlend.h"
#include "cache/FrameDataArray.h"
#include "cache/FrameLoader.h"
#include "cache/ImportKel.h"
#include "cache/ImportCache.h"
#include "cache/SolvaneFrameData.h"

namespace loadtest {
// Plain globals shared by the doubles and the tests. They carry over from one test to the next
// unless reset() runs.
std::map<std::string, int> reads;
int blendCode = 6;
int blendCalls = 0;
float lastWeight = 0;
int lastMode = -1;
bool lastRebuild = false;
int smoothCalls = 0;

void reset() {
  reads.clear();
  blendCode = 6;
  blendCalls = 0;
  lastWeight = 0;
  lastMode = -1;
  lastRebuild = false;
  smoothCalls = 0;
}

// The text written here is what readTestFile parses: "13 4" makes a reader answer code 13. The
// bump is in seconds and is added to the time the write itself has just set.
void writeCache(const std::string& path, int code, int frameNumber, int bump) {
  FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "%d %d", code, frameNumber);
  std::fclose(f);
  if (bump) {
    struct stat st;
    stat(path.c_str(), &st);
    struct utimbuf t = {st.st_atime, st.st_mtime + bump};
    utime(path.c_str(), &t);
  }
}

namespace {
// The read is counted before the file is opened, so failed attempts count too. A missing file
// gives 3 and leaves the frame untouched; text that does not parse gives 4. The frame is reset
// before the code is returned, so a failed read leaves it empty.
int readTestFile(const char* path, SolvaneFrameData* frame, bool headerOnly) {
  reads[path] += 1;
  FILE* f = std::fopen(path, "r");
  if (!f) return 3;
  int code = 4, number = 0;
  if (std::fscanf(f, "%d %d", &code, &number) != 2) code = 4;
  std::fclose(f);
  frame->reset(headerOnly);
  if (code != 0) return code;
  frame->frameNumber = number;
  frame->resolution[0] = frame->resolution[1] = frame->resolution[2] = 2;
  frame->flags |= FrameFlagComplete;
  return 0;
}
}  // namespace

}  // namespace loadtest

int32_t ImportKel(const char* path, SolvaneFrameData* frame, uint8_t, uint8_t headerOnly, const char*) {
  return loadtest::readTestFile(path, frame, headerOnly != 0);
}

namespace CacheIO {
// Always reads header-only, whatever the caller wants.
int importCacheFile(const char* path, SolvaneFrameData* frame, const char*) {
  return loadtest::readTestFile(path, frame, true);
}
int importF3D(const char* path, SolvaneFrameData* frame, const char*, int headerOnly) {
  const int code = loadtest::readTestFile(path, frame, headerOnly != 0);
  // Marks the import as not complete, which is what separates this path from ImportKel.
  frame->flags &= ~FrameFlagComplete;
  return code;
}
int importVDB(const char* path, SolvaneFrameData* frame, const char* m, int headerOnly, LumoUtils::ThreadManager*) {
  return importF3D(path, frame, m, headerOnly);
}
}  // namespace CacheIO

FrameLoadResult* blendFrames(FrameLoadResult* out, SolvaneFrameData* A, SolvaneFrameData* B, SolvaneFrameData* C,
                             float w, int mode, bool rebuild, float** buffers) {
  loadtest::blendCalls += 1;
  loadtest::lastWeight = w;
  loadtest::lastMode = mode;
  loadtest::lastRebuild = rebuild;
  out->code = loadtest::blendCode;
  out->message = out->code == 2 ? "the grids differ" : out->code == 3 ? "foam" : "";
  // A failed blend returns before C is filled or acquired, so the caller gets no result frame to
  // hold.
  if (out->code == 2) return out;
  for (int a = 0; a < 3; ++a) C->resolution[a] = A->resolution[a];
  C->frameNumber = A->frameNumber;
  C->path.format("blend %.2f of %s + %s", double(w), A->path.text(), B->path.text());
  // Only method 1 makes buffers, and only when asked to rebuild and none are there yet.
  if ((mode & 0xFF) == 1 && rebuild && !buffers[1]) SOLUtils::newArray(buffers[1], 24);
  acquireFrame(C, true);
  return out;
}

// Defines the loader's own member, so tests count the smoothing passes and no grid is changed.
void FrameLoader::smoothCurrentFrame() { loadtest::smoothCalls += 1; }
