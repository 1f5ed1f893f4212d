// Blending two cached frames into a new one for a time between them: alignment into a grid
// that covers both, the grid methods (linear, velocity, precise tracing), particle systems and
// header values. The job classes of each grid method live in their own files.
#pragma once
#include <cstdint>

#include "cache/FrameLoadResult.h"

class SolvaneFrameData;

// Per-channel work buffers of the velocity method: one per grid channel 0..25.
constexpr int kBlendBufferCount = 26;

// Blend mode: low byte the grid method, high byte (mode >> 8) the particle method.
enum FrameBlendGridMethod {
  FrameBlendLinear = 0,
  FrameBlendVelocity = 1,
  FrameBlendPreciseTracing = 2,  // 3 and above: no grid channels
};

// Makes C (new and empty) from A (earlier) and B (later) with B's weight w (A's is 1 - w).
// buffers: kBlendBufferCount pointers that the caller keeps between blends of the same two
// frames and frees with delete[]; rebuild asks for them to be made again, and a channel of the
// blend whose buffer is null is made in any case. Result code 6 on success, 3 or 5 for a
// success with a warning, 2 on failure (C is then unregistered and to be discarded); on
// success C is registered. Returns out.
FrameLoadResult* blendFrames(FrameLoadResult* out, SolvaneFrameData* A, SolvaneFrameData* B,
                             SolvaneFrameData* C, float w, int mode, bool rebuild,
                             float** buffers);

// Whether a blend of this mode and result left source positions in the buffers that a later
// velocity blend of the same two frames may use as they are: only the velocity method makes
// them, and a failed or linear-fallback blend leaves nothing to reuse.
inline bool blendBuffersReusable(int mode, const FrameLoadResult& result) {
  return (mode & 0xFF) == FrameBlendVelocity && result.code != 2 && result.code != 5;
}
