// The playback settings of a simulator node and the mapping of a scene time to a cache time.
// The render bridge fills the record from the node settings of the same names; its layout is
// the host's.
#pragma once
#include <cstdint>

struct PlaybackParams {
  float play_speed = 1.0f;
  int32_t inpoffset = 0;
  int32_t playat = 0;
  int32_t inplength = 0;
  float t2f = 0.0f;
  int32_t animmode = 0;  // 0 linear, 1 fixed frame, 2 loop
  int32_t loadnearest = 0;
  int32_t loopjnt = 0;
  uint8_t unused[8] = {};
};
static_assert(sizeof(PlaybackParams) == 40, "the host's record");

// Scene time (ticks) to cache time (ticks). INT_MIN means no frame: a time outside a linear
// cache with loadnearest 0, a NaN play speed, no ticks per frame, or a cache time outside the
// int32 range. When given, loopWeight gets -1 (or the loop joint's blend weight) and loopFrame
// 0 (or the joint's second frame).
int mapTimeToCacheFrame(int time, int ticksPerFrame, bool playbackEnabled, const PlaybackParams* params,
                        float* loopWeight, int* loopFrame);
