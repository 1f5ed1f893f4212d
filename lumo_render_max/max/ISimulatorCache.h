// ISimulatorCache: the simulator base object's view of its cache, as the render bridge and the
// operator plug-in ask it: the cache time for a scene time, the cache path pattern and whether
// render times go through the playback settings. The host implements it and fixes the table
// positions, so the slots keep their order. The interface ids are those of the base object's
// interface query.
// Thread contract: the host's; callers ask from the thread that prepares frames.
#pragma once
#include <cstdint>
#include <windows.h>
#include "SolString.h"

// Presence only: the object is a simulator.
constexpr ULONG kSimulatorObjectInterfaceId = 0x79AA7ABDu;
constexpr ULONG kSimulatorCacheInterfaceId = 0x2894FF44u;

class ISimulatorCache {
 public:
  // 0: the cache time in ticks that the playback settings map the scene time (ticks) to;
  // loopWeight and loopFrame get the loop-joint blend of that time (either may be null).
  virtual int32_t getCacheFrameTime(double time, int kind, float* loopWeight, int32_t* loopFrame) = 0;
  // 1: the cache file path pattern (the caller's record is the result).
  virtual SOLUtils::SolString getCachePath(int kind) = 0;
  // 2: non-zero when render times are mapped through the playback settings.
  virtual int usesPlayback(int kind) = 0;

 protected:
  ~ISimulatorCache() = default;
};
