// The loader's steps for one request: keeping the current frame, loading one frame or the two
// frames of a blend (new references are taken before the old ones are released, so a frame
// still wanted is never freed and read again), the failure record, smoothing changes and the
// blend buffers.
#include "cache/FrameLoader.h"

#include <cmath>
#include <cstring>

#include "Log.h"
#include "SolAlloc.h"
#include "cache/EnumFiles.h"
#include "cache/FrameBlend.h"
#include "cache/FrameDataArray.h"
#include "cache/FrameTokens.h"
#include "cache/SolvaneFrameData.h"

namespace {

// blendFrames receives the loader's own blendBuffers array, so the two constants have to agree on
// its length.
static_assert(kBlendBufferCount == kLoaderChannels, "one blend buffer per loader channel");

// Travels in the blend mode parameter: loadBlendedFrame tests for equality with this value and
// then loads only headers and marks the blend as header-only.
const int kHeaderOnlyBlend = 0x203;
const int kLoopJointBlend = 0x100;

inline const char* orEmpty(const char* s) { return s ? s : ""; }

void setHeaderOnly(SolvaneFrameData* f, bool on) {
  f->flags = on ? (f->flags | FrameFlagHeaderOnly) : (f->flags & ~FrameFlagHeaderOnly);
}

// Whether the file that nearest-frame search finds for frame n is the frame's own file.
bool nearestFileIs(const char* pattern, int n, const SOLUtils::SolString& path) {
  // With gaps in a sequence, several frame numbers lead to the same nearest file, and the frame in
  // hand then still answers the request.
  SolvaneEnum::EnumFiles search(n, 0);
  if (!search.enumerate(pattern, SolvaneEnum::EnumFiles::kNearest)) return false;
  return search.foundPath().length() > 0 && path == search.foundPath().text();
}

}  // namespace

FrameLoadResult* FrameLoader::loadFrameForTime(FrameLoadResult* result, int cacheTime, const char* pattern,
                                               int frameBlendMode, int ticksPerFrame,
                                               const float inMemorySize[3], float inMemoryCellSize,
                                               uint8_t noWait, uint8_t normalizedInMemory, uint8_t exactOnly,
                                               int32_t /*unusedLoopJoint*/, int32_t loadMode,
                                               const char* mappingText) {
  pattern = orEmpty(pattern);
  mappingText = orEmpty(mappingText);
  const bool headerOnly = loadMode == FrameLoadHeaderOnly;
  result->message = "";

  if (currentFrame) {
    // A pattern without a token, the empty one included, gives the same frame at every time. For
    // such a pattern, or when the nearest file is unchanged, the stored time is moved to the new
    // one so that the test below passes.
    const bool keepsFile = !SolvaneEnum::hasFrameToken(pattern) ||
                           (!exactOnly && cacheTime != INT32_MIN && ticksPerFrame != 0 &&
                            nearestFileIs(pattern, int(std::floor(double(cacheTime) / ticksPerFrame)),
                                          currentFrame->path));
    if (keepsFile && cacheTime != INT32_MIN) currentTime = cacheTime;
    // A header-only frame satisfies only a header-only request, while a full frame satisfies both
    // kinds.
    if (currentTime == cacheTime && currentPattern == pattern && currentFrame->mappingText == mappingText &&
        (headerOnly || !(currentFrame->flags & FrameFlagHeaderOnly))) {
      result->code = 1;
      return result;
    }
  } else if (cacheTime == failedTime && failedPattern == pattern && failedMapping == mappingText) {
    result->code = 1;  // the same request failed before
    return result;
  }

  // No cache time (outside the cache, or no ticks per frame): nothing to load.
  if (cacheTime == INT32_MIN || ticksPerFrame == 0) {
    releaseFrame(blendA);
    releaseFrame(blendB);
    blendA = blendB = nullptr;
    dropCurrentFrame(3, cacheTime, pattern, mappingText);
    result->code = 0;
    return result;
  }

  // floor, unlike integer division, keeps the fraction from 0 up to 1 for negative times too. With
  // 100 ticks per frame, time 250 gives n = 2 and fraction 0.5, and time -50 gives n = -1 and
  // fraction 0.5.
  const double f = double(cacheTime) / double(ticksPerFrame);
  const int n = int(std::floor(f));
  const double fraction = f - double(n);
  // Stays as the result of a plain single-frame load; loadBlendedFrame and the failure path below
  // replace it where needed.
  result->code = 6;

  if (fraction > 0.00001) {
    loadBlendedFrame(result, n, n + 1, float(fraction), pattern, mappingText,
                     headerOnly ? kHeaderOnlyBlend : frameBlendMode, noWait != 0, exactOnly != 0);
  } else if (loopWeight >= 0.0f) {
    // Reached only on whole frames: a fractional time has already taken the branch above, whatever
    // loopWeight holds.
    loadBlendedFrame(result, n, loopFrame, loopWeight, pattern, mappingText,
                     headerOnly ? kHeaderOnlyBlend : kLoopJointBlend, noWait != 0, exactOnly != 0);
  } else {
    // One frame. The blend frames are released after the load, so one of them that is
    // the frame now asked for is shared, not read again.
    SolvaneFrameData* oldA = blendA;
    SolvaneFrameData* oldB = blendB;
    blendA = blendB = nullptr;
    const bool fromFile = pattern[0] != 0;
    int code;
    if (fromFile) {
      // Smoothing rewrites the channels in place, so a frame about to be smoothed is loaded as
      // private and no other loader can share it. A header-only load is not smoothed and may be
      // shared.
      code = loadFrame(&currentFrame, n, pattern, mappingText, exactOnly != 0, noWait != 0, true,
                       !headerOnly && smoothMask != 0, headerOnly);
    } else {
      code = makeInMemoryFrame(&currentFrame, inMemorySize, inMemoryCellSize, normalizedInMemory != 0) ? 0 : 3;
    }
    releaseFrame(oldA);
    releaseFrame(oldB);
    if (code != 0) {
      // The load's own code goes to the failure record, while the caller sees only 7 (for 13) or
      // 0.
      dropCurrentFrame(code, cacheTime, pattern, mappingText);
      result->code = code == 13 ? 7 : 0;
      return result;
    }
    loadedFrame = currentFrame;
    if (fromFile && smoothMask != 0 && !headerOnly) smoothCurrentFrame();
    if (!fromFile && !normalizedInMemory && !currentFrame->axesSwapped) currentFrame->swapYZAxes(1);
    // The buffers belong to the blend pair released above, so they go with it.
    freeBlendBuffers();
    if (!headerOnly) logMessage("frame loaded %s, %d \n", pattern, cacheTime);
  }

  if (currentFrame) {
    // These values and the frame's mapping text are what the next call compares to decide whether
    // it can keep the frame.
    currentTime = cacheTime;
    currentPattern = pattern;
    currentFrame->mappingText = mappingText;
    lastFailureCode = 0;
    // The failure record does not hold the load mode, so a header-only success leaves it alone;
    // only a full load clears it.
    if (!headerOnly) {
      failedTime = INT32_MIN;
      failedPattern = "";
      failedMapping = "";
    }
  } else {
    // Neither frame of a blend was loaded. Code 3 keeps this out of the failure record, so the
    // same request is tried again next time.
    dropCurrentFrame(3, cacheTime, pattern, mappingText);
  }
  return result;
}

void FrameLoader::loadBlendedFrame(FrameLoadResult* result, int frameA, int frameB, float weight,
                                   const char* pattern, const char* mappingText, int blendMode, bool noWait,
                                   bool exactOnly) {
  // The frame shown so far is released only after the loads, for the same reason as above.
  SolvaneFrameData* oldCurrent = currentFrame;
  currentFrame = loadedFrame = nullptr;
  const bool headerOnlyBlend = blendMode == kHeaderOnlyBlend;
  SolvaneFrameData* oldA = blendA;
  SolvaneFrameData* oldB = blendB;
  // Both loads leave the old references to this method. Going from time 2.5 to 3.5, frame 3 moves
  // from blendB to blendA: it is still registered, so loadFrame finds it there if its file and
  // mapping are unchanged.
  const int codeA = loadFrame(&blendA, frameA, pattern, mappingText, exactOnly, noWait || headerOnlyBlend, false,
                              false, headerOnlyBlend);
  const int codeB = loadFrame(&blendB, frameB, pattern, mappingText, exactOnly, noWait || headerOnlyBlend, false,
                              false, headerOnlyBlend);
  releaseFrame(oldA);
  releaseFrame(oldB);
  releaseFrame(oldCurrent);
  result->message = "";

  if (codeA == 13 && codeB == 13) {
    result->code = 7;
    return;
  }
  if (codeA == 0 && codeB == 0) {
    SolvaneFrameData* blended = nullptr;
    if (!SOLUtils::newObject(blended)) {
      result->code = 2;
      result->message = "no memory for the blended frame";
    } else {
      // The old pair was still held during the loads, so an equal address means the same frame and
      // not a new one in reused memory. Between times 2.25 and 2.5 only the weight differs, and
      // valid buffers can be kept.
      const bool rebuild = !(blendBuffersValid && blendA == oldA && blendB == oldB);
      if (rebuild) freeBlendBuffers();
      blendFrames(result, blendA, blendB, blended, weight, blendMode, rebuild, blendBuffers);
      setHeaderOnly(blended, headerOnlyBlend);
      // Only a velocity blend leaves buffers a later velocity blend of this pair may reuse.
      blendBuffersValid = blendBuffersReusable(blendMode, *result);
    }
    if (result->code == 3)
      logMessage("[WARNING] Frame Blending - particle systems can't blend due to missing ID channel: %s\n",
                 result->message.text());
    if (result->code == 2) {
      logMessage("[ERROR] Frame Blending failed, will use just one of the caches: %s\n", result->message.text());
      // releaseFrame ignores a frame that is not registered, so a blend without a reference has to
      // be deleted directly.
      if (blended && blended->refCount > 0)
        releaseFrame(blended);
      else
        delete blended;
      // Frame A is a shared frame: it is shown as it is, without smoothing.
      currentFrame = loadedFrame = blendA;
      // Frame A's reference has passed to currentFrame. Clearing blendA as well keeps it from
      // being released twice.
      releaseFrame(blendB);
      blendA = blendB = nullptr;
      return;
    }
    currentFrame = blended;
    // Borrowed: blendA holds the reference that keeps this frame alive.
    loadedFrame = blendA;
    // Only the new blended frame is smoothed; the two source frames may be shared and stay as
    // read.
    if (smoothMask != 0) smoothCurrentFrame();
    return;
  }
  if (codeA == 0 || codeB == 0) {
    // The one loaded frame hands its reference from its blend slot to currentFrame; the other slot
    // is already null after its failed load.
    currentFrame = loadedFrame = codeA == 0 ? blendA : blendB;
    blendA = blendB = nullptr;
    result->code = 6;
    return;
  }
  result->code = 0;
}

int FrameLoader::setSmoothing(bool temp, bool smoke, bool uvw, bool fuel, bool vel, const float tempParams[3],
                              const float smokeParams[3], const float uvwParams[3], const float fuelParams[3],
                              const float velParams[3], int frameBlendMode, int ticksPerFrame) {
  // The settings are compared with the values held before this call.
  const int32_t oldMask = smoothMask;
  float oldParams[3][kLoaderChannels];
  std::memcpy(oldParams, smoothParams, sizeof oldParams);

  const float* triples[kLoaderChannels] = {};
  int32_t mask = 0;
  // Gives every channel of a group the same triple: 0x70 has bits 4, 5 and 6, so channels 4 to 6
  // all take velParams.
  auto take = [&](bool on, int32_t bits, const float* params) {
    if (!on) return;
    mask |= bits;
    for (int c = 0; c < kLoaderChannels; ++c)
      if (bits & (1 << c)) triples[c] = params;
  };
  take(temp, 0x2, tempParams);
  take(smoke, 0x4, smokeParams);
  take(uvw, 0x380, uvwParams);
  take(fuel, 0x400, fuelParams);
  take(vel, 0x70, velParams);
  smoothMask = mask;
  // Channels switched off keep their earlier parameters, which the comparison below does not look
  // at.
  for (int c = 0; c < kLoaderChannels; ++c)
    if (triples[c])
      for (int k = 0; k < 3; ++k) smoothParams[k][c] = triples[c][k];

  // The settings are stored by now, and the next load applies them.
  if (!currentFrame) return 0;
  bool changed;
  if (oldMask != 0) {
    // Going from mask 0x2 to 0x6 leaves bit 0x4 in the XOR, which counts as a change. With equal
    // masks, only the parameters of enabled channels are compared.
    changed = ((oldMask ^ mask) & ((1 << kLoaderChannels) - 1)) != 0;
    for (int c = 0; c < kLoaderChannels && !changed; ++c)
      if (mask & (1 << c))
        for (int k = 0; k < 3; ++k) changed = changed || smoothParams[k][c] != oldParams[k][c];
  } else {
    changed = mask != 0;
  }
  if (!changed) return 0;

  // Copies, because releasing the frame may delete it along with its text, and the reload assigns
  // currentPattern while still reading the pattern passed in.
  const SOLUtils::SolString mapping = currentFrame->mappingText;
  const SOLUtils::SolString pattern = currentPattern;
  // Smoothing has overwritten the channels of this frame, so new settings need unsmoothed data
  // from a fresh load. A null currentFrame also gets the reload past the test that would keep the
  // frame.
  releaseFrame(currentFrame);
  currentFrame = loadedFrame = nullptr;
  const int time = currentTime;
  currentTime = INT32_MIN;
  FrameLoadResult reload;
  const float noSize[3] = {0, 0, 0};
  loadFrameForTime(&reload, time, pattern.text(), frameBlendMode, ticksPerFrame, noSize, 1.0f, 1, 0, 1, 0,
                   FrameLoadFull, mapping.text());
  return 1;
}

void FrameLoader::dropCurrentFrame(int code, int cacheTime, const char* pattern, const char* mappingText) {
  releaseFrame(currentFrame);
  currentFrame = loadedFrame = nullptr;
  // loadFrame gives 3 when no file is found. Such a request is not remembered, so a file that
  // appears later is picked up.
  if (code == 2 || code == 3) return;
  lastFailureCode = code;
  failedTime = cacheTime;
  failedPattern = orEmpty(pattern);
  failedMapping = orEmpty(mappingText);
}

void FrameLoader::freeBlendBuffers() {
  // Taken by reference so that each slot is nulled too; a second call then deletes only null
  // pointers.
  for (float*& b : blendBuffers) {
    delete[] b;
    b = nullptr;
  }
  // Makes the next blend rebuild its buffers, even for the same pair of frames.
  blendBuffersValid = 0;
}
