// The linear pass: C = wA x A + wB x B per cell, a frame that does not cover a cell giving 0;
// for colour channels with smoke in C the weights come from each frame's weighted smoke.
#include "cache/MTLinInterpCache.h"

#include "cache/BlendCells.h"
#include "cache/SolvaneFrameData.h"

using namespace blendcells;

MTLinInterpCache::MTLinInterpCache(int channel, const int32_t offA[3], const int32_t offB[3],
                                   float weightB, float weightA, SolvaneFrameData* A,
                                   SolvaneFrameData* B, SolvaneFrameData* C)
    : channel(channel),
      offsetA{offA[0], offA[1], offA[2]},
      offsetB{offB[0], offB[1], offB[2]},
      weightB(weightB),
      weightA(weightA),
      A(A),
      B(B),
      C(C) {}

bool MTLinInterpCache::run(int threads) {
  const int64_t cells = int64_t(C->resolution[0]) * C->resolution[1] * C->resolution[2];
  return runPass(*this, cells, threads);
}

void MTLinInterpCache::doParallelJob(SOLUtils::Job* job) {
  FloatGridHolder* out = holderOf(C->channels[channel]);
  if (!out) return;
  const FloatGridHolder* a = holderOf(A->channels[channel]);
  const FloatGridHolder* b = holderOf(B->channels[channel]);
  const bool colour = channel >= GridChannelColorR && channel <= GridChannelColorB;
  const bool bySmoke = colour && C->channels[2].isPresent();
  const FloatGridHolder* smokeA = bySmoke ? holderOf(A->channels[2]) : nullptr;
  const FloatGridHolder* smokeB = bySmoke ? holderOf(B->channels[2]) : nullptr;
  const int32_t* resA = A->resolution;
  const int32_t* resB = B->resolution;
  const float wA0 = weightA, wB0 = weightB;
  forEachCell(job->start, job->end, C->resolution, [&](int64_t i, int64_t x, int64_t y, int64_t z) {
    const int64_t ax = x + offsetA[0], ay = y + offsetA[1], az = z + offsetA[2];
    const int64_t bx = x + offsetB[0], by = y + offsetB[1], bz = z + offsetB[2];
    const bool inA = inside(resA, ax, ay, az), inB = inside(resB, bx, by, bz);
    const int64_t ia = inA ? index(resA, ax, ay, az) : -1;
    const int64_t ib = inB ? index(resB, bx, by, bz) : -1;
    const float va = inA ? read(a, ia) : 0.0f;
    const float vb = inB ? read(b, ib) : 0.0f;
    float wA = wA0, wB = wB0;
    if (bySmoke) {
      const float sA = wA0 * (inA ? read(smokeA, ia) : 0.0f);
      const float sB = wB0 * (inB ? read(smokeB, ib) : 0.0f);
      if (sA + sB > 0.0001f) {
        wB = sB / (sA + sB);
        wA = 1.0f - wB;
      } else {
        wA = wB = 0.0f;
      }
    }
    write(out, i, wA * va + wB * vb);
  });
}
