// Filling a cached frame from the grids of an OpenVDB file: the grids named by the mapping list
// become the frame's channels over the union of their active index boxes. Kept apart from the
// exported entry points so that tests can drive it on a file object directly.
// Thread contract: one import per frame at a time; the frame is not used by others meanwhile.
#pragma once
#include <cstdint>

#include "VdbFile.h"

class SolvaneFrameData;
namespace CacheIO {
struct GridMapping;
}

namespace volgate {

// Channels with at most this many cells are dense holders; larger ones stay sparse, as
// OpenVDB trees in one VdbSparseGrid per frame (slot = channel id).
constexpr int64_t kDenseCellLimit = int64_t(1) << 24;

// Fills resolution, transform, channelMask and the channel handles of frame. A mapped grid the
// file lacks (or whose transform differs from the first mapped grid's) leaves its channel
// absent and *complete false. headerOnly reads no voxels and makes no holders. Returns 0, or
// VdbUnsupported (a grid type, transform or box volgate cannot take), VdbOutOfMemory or
// VdbUnreadable; on an error nothing stays loaded. Channels of more than denseCellLimit cells
// are sparse.
int importFrame(VdbFile& file, SolvaneFrameData* frame, bool* complete, bool headerOnly,
                const CacheIO::GridMapping* mappings, int mappingCount,
                int64_t denseCellLimit = kDenseCellLimit);

// Logs one volgate line to standard error.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace volgate
