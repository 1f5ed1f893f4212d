// The source search: at most 20 gradient steps of 0.7 x the mismatch, each at most one cell
// long, from half the back-step along A's velocity; where the gradient is flat the search walks
// along the back-step until it has gone as far as the velocity reaches. The best point seen
// (or the cell itself) is the source; a search that goes non-finite keeps the cell itself.
#include "cache/MTCalcBlendSource.h"

#include <cfloat>
#include <cmath>

#include "cache/BlendCells.h"
#include "cache/SolvaneFrameData.h"

using namespace blendcells;

MTCalcBlendSource::MTCalcBlendSource(int channel, const int32_t offA[3], const int32_t offB[3],
                                     SolvaneFrameData* A, SolvaneFrameData* B,
                                     const float* gradient, float** buffers,
                                     const int32_t resC[3])
    : channel(channel),
      offsetA{offA[0], offA[1], offA[2]},
      offsetB{offB[0], offB[1], offB[2]},
      A(A),
      B(B),
      searchLow{0, 0, 0},
      searchHigh{A->resolution[0], A->resolution[1], A->resolution[2]},
      gradient(gradient),
      buffers(buffers),
      resolutionC{resC[0], resC[1], resC[2]} {}

bool MTCalcBlendSource::run(int threads) {
  const int64_t cells = int64_t(resolutionC[0]) * resolutionC[1] * resolutionC[2];
  return runPass(*this, cells, threads);
}

void MTCalcBlendSource::doParallelJob(SOLUtils::Job* job) {
  float* out = buffers[channel];
  if (!out) return;
  const int32_t* resA = A->resolution;
  const int32_t* resB = B->resolution;
  const FloatGridHolder* vel[3] = {holderOf(A->channels[GridChannelVelocityX]),
                                   holderOf(A->channels[GridChannelVelocityY]),
                                   holderOf(A->channels[GridChannelVelocityZ])};
  const FloatGridHolder* target = holderOf(B->channels[channel]);
  const float timeScale = A->timeScale;
  forEachCell(job->start, job->end, resolutionC, [&](int64_t i, int64_t x, int64_t y, int64_t z) {
    const float p[3] = {float(x + offsetA[0]), float(y + offsetA[1]), float(z + offsetA[2])};
    float d[3] = {0.0f, 0.0f, 0.0f};
    const int64_t ax = x + offsetA[0], ay = y + offsetA[1], az = z + offsetA[2];
    if (inside(resA, ax, ay, az)) {
      const int64_t ia = index(resA, ax, ay, az);
      for (int k = 0; k < 3; ++k) d[k] = -read(vel[k], ia) * timeScale;
    }
    const float E = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const float K = readAt(target, resB, x + offsetB[0], y + offsetB[1], z + offsetB[2]);

    float s[3] = {p[0] + d[0] * 0.5f, p[1] + d[1] * 0.5f, p[2] + d[2] * 0.5f};
    float best[3] = {s[0], s[1], s[2]};
    float L = FLT_MAX;
    bool atCell = false;
    for (int it = 0; it < 20; ++it) {
      float sample = 0.0f;
      if (!A->sampleChannels(s, channel, 1, &sample)) break;
      const float diff = sample - K;
      const float M = std::fabs(diff);
      if (M < L) {
        best[0] = s[0];
        best[1] = s[1];
        best[2] = s[2];
      }
      // The integer part of s must name a cell of the search box.
      bool in = true;
      for (int k = 0; k < 3; ++k)
        in = in && s[k] > float(searchLow[k] - 1) && s[k] < float(searchHigh[k]);
      if (!in) break;
      const int64_t ix = int64_t(s[0]), iy = int64_t(s[1]), iz = int64_t(s[2]);
      const float* g = gradient + 3 * index(resA, ix, iy, iz);
      const float U = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
      if (U >= 0.0001f) {
        float step[3];
        float len2 = 0.0f;
        for (int k = 0; k < 3; ++k) {
          step[k] = (0.7f * diff / U) * g[k];
          len2 += step[k] * step[k];
        }
        if (len2 > 1.0f) {
          const float len = std::sqrt(len2);
          for (float& v : step) v /= len;
        }
        for (int k = 0; k < 3; ++k) s[k] -= step[k];
      } else {
        const float q[3] = {s[0] - p[0], s[1] - p[1], s[2] - p[2]};
        if (E <= q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) {
          atCell = true;
          break;
        }
        const float dl = std::sqrt(E);
        for (int k = 0; k < 3; ++k) s[k] += d[k] / dl;
      }
      if (M < L) L = M;
    }
    const float* result = atCell ? p : best;
    if (!std::isfinite(result[0]) || !std::isfinite(result[1]) || !std::isfinite(result[2]))
      result = p;
    float* o = out + 3 * i;
    o[0] = result[0];
    o[1] = result[1];
    o[2] = result[2];
  });
}
