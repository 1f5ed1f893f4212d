// The frame loader of one simulator node: the node's current frame, the two frames of the
// current blend with their work buffers, the smoothing settings and the last failed request.
// The host embeds it in its node object and reads fields in place, so the field order and
// widths are the host's.
#pragma once
#include <cstdint>

#include "SolString.h"
#include "cache/FrameLoadResult.h"

class SolvaneFrameData;

// Render channels 0..25 that a loader smooths and keeps blend buffers for.
constexpr int kLoaderChannels = 26;

// Load modes of loadFrameForTime.
enum FrameLoadMode : int32_t {
  FrameLoadFull = 0,
  FrameLoadHeaderOnly = 3,
};

// Thread contract: one thread at a time per loader (the node's preparation); the loader takes
// the registry lock inside each registry operation and holds no lock of its own.
struct FrameLoader {
  int32_t unusedFirst = 0;
  float loopWeight = -1.0f;  // written by mapTimeToCacheFrame; negative: no loop-joint blend
  int32_t loopFrame = 0;
  int32_t currentTime = INT32_MIN;  // cache ticks of currentFrame; INT_MIN forces a load
  SOLUtils::SolString currentPattern;
  int32_t smoothMask = 0;
  float smoothParams[3][kLoaderChannels] = {};
  int32_t unusedNext = 0;
  SolvaneFrameData* blendA = nullptr;  // each of these three holds a registry reference
  SolvaneFrameData* blendB = nullptr;
  float* blendBuffers[kLoaderChannels] = {};  // newArray blocks, freed with delete[]
  uint8_t blendBuffersValid = 0;
  SolvaneFrameData* currentFrame = nullptr;
  SolvaneFrameData* loadedFrame = nullptr;  // no reference
  int32_t lastFailureCode = 0;
  int32_t failedTime = INT32_MIN;
  SOLUtils::SolString failedPattern;
  SOLUtils::SolString failedMapping;

  // Brings the frame (or the blend of two frames) for a cache time into currentFrame. The
  // in-memory size and cell size make a frame when the pattern is empty. unusedLoopJoint is
  // not read. Fills and returns result.
  FrameLoadResult* loadFrameForTime(FrameLoadResult* result, int cacheTime, const char* pattern,
                                    int frameBlendMode, int ticksPerFrame, const float inMemorySize[3],
                                    float inMemoryCellSize, uint8_t noWait, uint8_t normalizedInMemory,
                                    uint8_t exactOnly, int32_t unusedLoopJoint, int32_t loadMode,
                                    const char* mappingText);
  // Stores the smoothing switches and parameter triples; 1 when they changed and the current
  // frame was loaded again, else 0.
  int setSmoothing(bool temp, bool smoke, bool uvw, bool fuel, bool vel, const float tempParams[3],
                   const float smokeParams[3], const float uvwParams[3], const float fuelParams[3],
                   const float velParams[3], int frameBlendMode, int ticksPerFrame);
  // Releases the current frame; unless code is 2 or 3, remembers the request as failed.
  void dropCurrentFrame(int code, int cacheTime, const char* pattern, const char* mappingText);
  void freeBlendBuffers();
  // Shows the blend of cache frames a and b (b's weight w); the result record says how it went.
  void loadBlendedFrame(FrameLoadResult* result, int frameA, int frameB, float weight, const char* pattern,
                        const char* mappingText, int blendMode, bool noWait, bool exactOnly);
  // Smooths the channels of smoothMask in the current frame.
  void smoothCurrentFrame();
};

// Puts a registered frame for cache frame `frame` of the pattern into *slot, reused from the
// registry or read; 0 or a load code. releaseOld releases what the slot held (after any new
// reference was taken).
int loadFrame(SolvaneFrameData** slot, int frame, const char* pattern, const char* mappingText, bool exactOnly,
              bool noWait, bool releaseOld, bool privateFrame, bool headerOnly, int64_t unused = -1);

// Replaces the frame in *slot by a new registered, private, empty frame of floor(size + 0.5)
// cells per axis. False (slot empty) for a cell size below 0.001, no cells or no memory.
bool makeInMemoryFrame(SolvaneFrameData** slot, const float size[3], float cellSize, bool normalized);
