// Writing a cached frame's channels to an OpenVDB file, one float grid per mapping entry, so
// that importing the file with the same mapping list gives the frame's channels back.
// Thread contract: the frame is only read; nobody may change it meanwhile.
#pragma once

class SolvaneFrameData;
namespace CacheIO {
struct GridMapping;
}

namespace volgate {

// Each entry whose channel the frame holds becomes a grid of that name with values / scale
// (values equal to 0 are inactive), in index space cell = frame cell, with the inverse of the
// frame transform as its transform. 0, VdbUnsupported for a singular transform, VdbOutOfMemory,
// or VdbUnreadable when the file cannot be written.
int exportFrame(const char* path, const SolvaneFrameData& frame, const CacheIO::GridMapping* mappings,
                int mappingCount);

}  // namespace volgate
