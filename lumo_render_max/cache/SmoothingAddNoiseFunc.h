// The multiplicative noise that grid smoothing adds before it blurs: each cell's value is
// scaled by 1 + (r - 0.5) x amount, with r in [0, 1) hashed from the cell's simulator-space
// position, so the noise stays put when the grid moves or is split differently among jobs.
// Thread contract: immutable after construction; call from any thread.
#pragma once
#include <cstdint>

class SmoothingAddNoiseFunc {
 public:
  // gridToSim: the 12-float affine map from grid cells to simulator space.
  SmoothingAddNoiseFunc(float amount, const float gridToSim[12]);
  static const char* name() { return "SmoothingAddNoiseFunc"; }

  float operator()(const int32_t cell[3], float value) const;

  // The hash value r of a position in simulator space.
  static float noiseAt(const float p[3]);
  // The seed of a position: the integer part of (y 13757 + x 79367) + z 609221, in single
  // precision; a value outside the int32 range wraps modulo 2^32, a non-finite one gives 0.
  static int64_t seedOf(const float p[3]);

 private:
  float amount_;
  float transform_[12];
};
