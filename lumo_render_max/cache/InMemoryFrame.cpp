// The empty frames a node shows when it has no cache: a private frame of a given cell count
// whose transform maps simulator space to its cells.
#include <cmath>
#include <cstring>

#include "SolAlloc.h"
#include "cache/FrameDataArray.h"
#include "cache/FrameLoader.h"
#include "cache/GridMapping.h"
#include "cache/SolvaneFrameData.h"

bool makeInMemoryFrame(SolvaneFrameData** slot, const float size[3], float cellSize, bool normalized) {
  SolvaneFrameData* old = *slot;
  *slot = nullptr;
  releaseFrame(old);
  if (!(cellSize >= 0.001f)) return false;
  int32_t counts[3];
  for (int a = 0; a < 3; ++a) {
    const double c = std::floor(double(size[a]) + 0.5);
    // Each axis needs a cell: two negative counts would make a positive product.
    if (!(c >= 1.0 && c <= double(INT32_MAX))) return false;
    counts[a] = int32_t(c);
  }
  SolvaneFrameData* f = nullptr;
  if (!SOLUtils::newObject(f)) return false;
  f->freePackedGridData();
  f->frameNumber = 0;
  f->writeMode = 0;
  f->reset(false);
  std::memset(f->transform, 0, sizeof f->transform);
  for (int a = 0; a < 3; ++a) {
    f->resolution[a] = counts[a];
    f->transform[4 * a] = normalized ? float(counts[a]) : 1.0f / cellSize;
  }
  if (normalized) {
    f->transform[9] = std::floor(float(counts[0]) / 2.0f);
    f->transform[10] = std::floor(float(counts[1]) / 2.0f);
    f->transform[11] = float(counts[2]) / 2.0f;
  }
  f->flags |= FrameFlagPrivate;
  f->path = "";
  f->fileTime = 0;
  f->mappingText = CacheIO::defaultGridMappings();
  if (!acquireFrame(f, false)) {
    delete f;
    return false;
  }
  *slot = f;
  return true;
}
