// The options of a render data preparation: pairs of bits, each giving a switch that is on when
// its always-bit is set, or when its unless-held bit is set and the host does not hold the frame.
// Thread contract: pure, any thread.
#pragma once
#include <cstdint>

struct PrepareOptions {
  bool skipDisplacement = false;
  bool skipCutter = false;
  bool skipLighting = false;
  bool loadMode2 = false;  // loadRenderFrame in mode 2, else mode 1
  bool quietChecks = false;
  bool displacementArg = false;
  bool skipMotionBlur = false;
  bool skipLightCacheCheck = false;
};

inline PrepareOptions prepareOptions(uint32_t options, bool held) {
  // Pair k: unless-held bit 1 << 2k, always-bit 2 << 2k.
  auto pair = [&](int k) { return (options & (2u << (2 * k))) != 0 || ((options & (1u << (2 * k))) != 0 && !held); };
  PrepareOptions o;
  o.skipDisplacement = pair(0);
  o.skipCutter = pair(1);
  o.skipLighting = pair(2);
  o.loadMode2 = pair(3);
  o.quietChecks = pair(4);
  o.displacementArg = pair(5);
  o.skipMotionBlur = pair(6);
  o.skipLightCacheCheck = pair(7);
  return o;
}
