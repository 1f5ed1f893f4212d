// The skip maps of the self-illumination sweep: per reduced cell a bit for an empty
// neighbourhood, and for each march direction a 16-bit word with the empty run ahead (low 12
// bits) and the four quadrant flags that let a line stop early (high 4 bits).
// Thread contract: built and released on one thread; the sweep's jobs only read the words.
#pragma once
#include <cstdint>

#include "SolBitMap.h"

class SelfIllumSkipMaps {
 public:
  enum { kMaxRun = 4095, kRunMask = 0x0FFF, kAllQuadrants = 0xF000 };

  SelfIllumSkipMaps() = default;
  SelfIllumSkipMaps(const SelfIllumSkipMaps&) = delete;
  SelfIllumSkipMaps& operator=(const SelfIllumSkipMaps&) = delete;
  ~SelfIllumSkipMaps() { release(); }

  // Six zeroed word arrays and the bits for size[0] x size[1] x size[2] cells; false (and
  // nothing kept) when storage is missing.
  bool allocate(const int32_t size[3]);
  void release();

  // Turns downsampled log transmittances v into the sweep's extinction: v x cellSpan / 3 where
  // the cell is more opaque than skiptransp (1 - e^v above it), else 0; boxMin / boxMax get the
  // box of those cells (INT_MAX / INT_MIN when there is none).
  static void finishExtinction(float* values, const int32_t size[3], float cellSpan, float skiptransp,
                               int32_t boxMin[3], int32_t boxMax[3]);

  // Fills the bits from the extinction grid, then the run lengths and the quadrant flags inside
  // the attenuation box; the bits are freed afterwards. An empty box leaves every word 0.
  void build(const float* extinction, const int32_t boxMin[3], const int32_t boxMax[3]);

  // The steps of build, for a caller that holds its own bits.
  void fillEmptyBits(const float* extinction, const int32_t boxMin[3], const int32_t boxMax[3]);
  void fillRuns(const int32_t boxMin[3], const int32_t boxMax[3]);
  void fillQuadrantFlags(const int32_t boxMin[3], const int32_t boxMax[3]);

  int64_t index(int x, int y, int z) const {
    return x + int64_t(size_[0]) * (y + int64_t(size_[1]) * z);
  }

  uint16_t* words[6] = {};  // slots -X, -Y, -Z, +X, +Y, +Z
  SOLUtils::SolBitMap bits;

 private:
  int32_t size_[3] = {0, 0, 0};
};
