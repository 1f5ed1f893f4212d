// q = w x source + (1 - w) x cell, in A's cell coordinates; C's value = A's channel at q.
#include "cache/MTInterpUsingVelocity.h"

#include "cache/BlendCells.h"
#include "cache/FrameBlend.h"
#include "cache/SolvaneFrameData.h"

using namespace blendcells;

MTInterpUsingVelocity::MTInterpUsingVelocity(const int32_t offA[3], SolvaneFrameData* A,
                                             float* const* buffers, SolvaneFrameData* C,
                                             uint32_t set, float w)
    : offsetA{offA[0], offA[1], offA[2]},
      A(A),
      buffers(buffers),
      C(C),
      set(set),
      resolutionC{C->resolution[0], C->resolution[1], C->resolution[2]},
      w(w),
      oneMinusW(1.0f - w) {}

bool MTInterpUsingVelocity::run(int threads) {
  const int64_t cells = int64_t(resolutionC[0]) * resolutionC[1] * resolutionC[2];
  return runPass(*this, cells, threads);
}

void MTInterpUsingVelocity::doParallelJob(SOLUtils::Job* job) {
  int channels[kBlendBufferCount];
  FloatGridHolder* outs[kBlendBufferCount];
  int n = 0;
  for (int k = 0; k < kBlendBufferCount; ++k) {
    if (!((set >> k) & 1) || !buffers[k] || !C->channels[k].isPresent()) continue;
    channels[n] = k;
    outs[n++] = C->channels[k].holder;
  }
  forEachCell(job->start, job->end, resolutionC, [&](int64_t i, int64_t x, int64_t y, int64_t z) {
    const float p[3] = {float(x + offsetA[0]), float(y + offsetA[1]), float(z + offsetA[2])};
    for (int j = 0; j < n; ++j) {
      const float* src = buffers[channels[j]] + 3 * i;
      const float q[3] = {w * src[0] + oneMinusW * p[0], w * src[1] + oneMinusW * p[1],
                          w * src[2] + oneMinusW * p[2]};
      float v = 0.0f;
      A->sampleChannels(q, channels[j], 1, &v);
      write(outs[j], i, v);
    }
  });
}
