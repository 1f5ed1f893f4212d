// Light-select results: 64 channel colours with a mask of the channels present and of those
// enabled, and the per-thread allocator the colour arrays come from.
// Thread contract: a result and its allocator belong to one render thread.
#pragma once
#include <cstdint>
#include "Color3f.h"

namespace LumoUtils {

class LightingResultsAllocator {
 public:
  virtual ~LightingResultsAllocator() = default;
  // 64 zeroed colours, or null when memory runs out.
  virtual simd::Color3f* newLightingResults() = 0;
  virtual void freeLightingResults(simd::Color3f* results) = 0;
};

struct LightingResult {
  enum { kChannels = 64 };
  uint64_t mask = 0;          // channels written
  uint64_t enabled = ~0ull;   // channels that may be written
  LightingResultsAllocator* allocator = nullptr;
  simd::Color3f* colors = nullptr;  // kChannels colours, allocated on the first write

  // Adds c to channel i (the first write copies); false when i is out of range, not enabled
  // or no array could be had.
  bool add(int i, const simd::Color3f& c) {
    if (i < 0 || i >= kChannels || !(enabled >> i & 1)) return false;
    if (!colors) {
      if (!allocator || !(colors = allocator->newLightingResults())) return false;
    }
    const uint64_t bit = 1ull << i;
    if (mask & bit)
      colors[i] += c;
    else
      colors[i] = c;
    mask |= bit;
    return true;
  }
  // Returns the colour array to its allocator.
  void release() {
    if (colors && allocator) allocator->freeLightingResults(colors);
    colors = nullptr;
    mask = 0;
  }
};

}  // namespace LumoUtils
