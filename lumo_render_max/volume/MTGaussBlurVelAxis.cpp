// The in-place line blur of the motion-blur offsets. Cells near the faces keep only their in-line
// taps and are not renormalised, so they shrink toward 0.
#include "volume/MTGaussBlurVelAxis.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sol_alloc.h"
#include "volume/VolumeShader.h"

using LumoUtils::Color;
using SOLUtils::Job;

float* makeMotionBlurKernel(int n) {
  if (n < 0) n = 0;
  const int64_t taps = 2 * int64_t(n) + 1;
  if (uint64_t(taps) > SIZE_MAX / sizeof(float)) return nullptr;
  float* kernel = static_cast<float*>(lumalloc(size_t(taps) * sizeof(float)));
  if (!kernel) return nullptr;
  if (n == 0) {
    kernel[0] = 1;
    return kernel;
  }
  // Window k (0..n-1) spans l = -k..k; each l adds 1 to entries n + l - 1 .. n + l + 1. Entry e
  // therefore gets, per window, the number of l in [-k, k] within one of e - n: counted through
  // a difference array over the windows' three shifted spans.
  std::vector<double> diff(size_t(taps) + 2, 0.0);
  for (int k = 0; k < n; ++k)
    for (int shift = -1; shift <= 1; ++shift) {
      diff[size_t(n - k + shift)] += 1;
      diff[size_t(n + k + shift + 1)] -= 1;
    }
  double run = 0, sum = 0;
  std::vector<double> count(static_cast<size_t>(taps));
  for (int64_t e = 0; e < taps; ++e) {
    run += diff[size_t(e)];
    count[size_t(e)] = run;
    sum += run;
  }
  for (int64_t e = 0; e < taps; ++e) kernel[e] = float(count[size_t(e)] / sum);
  return kernel;
}

void MTGaussBlurVelAxis::doParallelJob(Job* job) {
  int32_t size[3];
  shader->getGridSize(size);
  const int64_t strides[3] = {1, size[0], int64_t(size[0]) * size[1]};
  const int L = size[axis];
  const int n = std::min(radius, std::max(L - 1, 0));  // taps beyond the line add nothing
  const int64_t along = strides[axis];
  std::vector<Color> ring(size_t(n) + 1);  // ring[j % (n + 1)]: unblurred value of cell j

  for (int64_t f = job->start; f < job->end; ++f) {
    for (int i = 0; i < size[lineAxis]; ++i) {
      Color* line = offsets + f * strides[splitAxis] + int64_t(i) * strides[lineAxis];
      for (int j = 0; j < L; ++j) {
        const int64_t past = (line - offsets) + int64_t(j + radius + 1) * along;
        if (past % 4096 == 0 && isAborted()) break;
        Color& cell = line[j * along];
        ring[size_t(j % (n + 1))] = cell;
        Color sum(0.0f);
        for (int k = std::max(j - n, 0); k <= j; ++k) {
          const float w = kernel[k - j + radius];
          const Color& u = ring[size_t(k % (n + 1))];
          sum.r += w * u.r;
          sum.g += w * u.g;
          sum.b += w * u.b;
        }
        for (int k = j + 1; k <= std::min(j + n, L - 1); ++k) {
          const float w = kernel[k - j + radius];
          const Color& u = line[k * along];
          sum.r += w * u.r;
          sum.g += w * u.g;
          sum.b += w * u.b;
        }
        cell = sum;
        if (job->index == 0) progressCounter.store(int(f - job->start));
      }
    }
  }
}
