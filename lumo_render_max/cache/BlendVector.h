// Eight-cell forms of the velocity method's dense passes (the source search and the
// interpolation) for CPUs with AVX2. Each lane runs the scalar passes' arithmetic in the same
// order, without fused multiply-adds, so the results match them bit for bit.
#pragma once
#include <cstdint>

namespace blendcells {

// True when the CPU has AVX2 and the vector passes have not been switched off.
bool vectorPassesAvailable();
// Tests switch the vector passes off to reach the scalar ones; call before a pass starts.
void setVectorPassesEnabled(bool enabled);
// True for a grid whose cells, three floats each, are indexed by 32-bit offsets and whose
// axes are exact floats.
bool vectorIndexable(const int32_t res[3]);

// The dense inputs of the source search for one channel. grid (A's channel) lies on A's grid,
// whose forward differences are the gradient; target on B's; out holds 3 floats per cell of C.
struct SourceSearch {
  const float* grid;
  const float* vel[3];
  const float* target;
  int32_t resA[3], resB[3], resC[3];
  int32_t offsetA[3], offsetB[3];
  float boxLow[3], boxHigh[3];
  float timeScale;
  float* out;
};

// The source positions of C's cells start..end-1.
void searchSourcesVector(const SourceSearch& in, int64_t start, int64_t end);

// C's cells start..end-1 of one dense channel: A's grid (size n) sampled at
// w x source + (1 - w) x (cell + offsetA).
struct VelocityInterp {
  const float* grid;
  int32_t n[3];
  const float* source;
  int32_t resC[3];
  int32_t offsetA[3];
  float w, oneMinusW;
  float* out;
};

void interpolateVector(const VelocityInterp& in, int64_t start, int64_t end);

}  // namespace blendcells
