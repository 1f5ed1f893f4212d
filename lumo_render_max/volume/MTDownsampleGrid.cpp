// The downsampling job: each job's z slab in two halves, left in job order through ordered
// turns; an abort ends the current half at the next cell index that is a multiple of 4096.
// The coarse slices a job shares with the job below take its splats only after that job has
// left its last half, so every coarse cell adds its fine cells in the order one job would.
#include "volume/MTDownsampleGrid.h"

#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include <lumo/ProgressCallback.h>
#include <lumo/Vector.h>

#include "volume/GridSplats.h"
#include "volume/PassProgress.h"
#include "volume/VolumeShader.h"

using SOLUtils::Job;

int MTDownsampleGrid::jobCountFor(int threads) {
  int t = threads == -1 ? defaultThreadCount() : threads;
  if (t < 1) t = 1;
  int cap = int(std::floor(float(reducedSize[2]) * 0.33333334f));
  if (cap < 1) cap = 1;
  return t < cap ? t : cap;
}

namespace {
// A fine cell's splat held back for the coarse slices shared with the job below.
struct HeldSplat {
  int32_t x, y, z;
  LumoUtils::Color value;  // r alone for a scalar
};
}  // namespace

void MTDownsampleGrid::doParallelJob(Job* job) {
  const int parameter = job->param;
  const int64_t slice = int64_t(gridSize[0]) * gridSize[1];
  const int64_t first = job->start, count = job->end - job->start;
  const int64_t halves[3] = {first, first + count / 2, first + count};
  // Coarse slices up to shared are reached by the job below's last fine slice.
  const int shared = job->index > 0 && first > 0 ? int(float(first - 1) * positionScale) + 1 : INT_MIN;
  std::vector<HeldSplat> held;
  bool holding = shared != INT_MIN;
  auto splat = [&](int x, int y, int z, const LumoUtils::Color& v) {
    const LumoUtils::Vector at(float(x) * positionScale, float(y) * positionScale, float(z) * positionScale);
    int low = INT_MIN;
    if (holding && int(at.z) <= shared) {
      try {
        held.push_back(HeldSplat{x, y, z, v});
        low = shared + 1;
      } catch (const std::bad_alloc&) {
        holding = false;  // no room: the rest goes straight in, in any order
      }
    }
    if (parameter == kEmission)
      splatColourSlices(colorOut, reducedSize, at, v, true, low, INT_MAX);
    else
      splatScalarSlices(floatOut, reducedSize, at, v.r, true, low, INT_MAX);
  };
  for (int h = 0; h < 2; ++h) {
    if (parameter == kEmission || parameter == kLogTransmittance) {
      const float skipLog = std::log(1 - shader->renderParams.skiptransp);
      const int64_t end = halves[h + 1] * slice;
      int x = 0, y = 0, z = int(halves[h]);
      for (int64_t i = halves[h] * slice; i < end; ++i) {
        const LumoUtils::Vector at(float(x) * positionScale, float(y) * positionScale,
                                   float(z) * positionScale);
        if (parameter == kEmission) {
          LumoUtils::Color c;
          shader->getCellEmission(c, i, x, y, z, cellToCutter);
          if (multiplier * c.r + multiplier * c.g + multiplier * c.b > threshold) {
            const float s = multiplier * valueScale;
            splat(x, y, z, LumoUtils::Color(c.r * s, c.g * s, c.b * s));
          }
        } else {
          const float l = shader->getCellLogTransmittance(i, x, y, z, cellToCutter);
          if (l < skipLog) splat(x, y, z, LumoUtils::Color(l * valueScale, 0.0f, 0.0f));
        }
        if (job->index == 0) progressCounter.exchange(int(i - first * slice));
        if (i % 4096 == 0 && isAborted()) break;
        if (++x == gridSize[0]) {
          x = 0;
          if (++y == gridSize[1]) {
            y = 0;
            ++z;
          }
        }
      }
    }
    // After the last half the jobs below have left: the held splats go in, in fine order.
    const int cancelled = job->waitTurn();
    if (h == 1 && !cancelled)
      for (const HeldSplat& k : held) {
        const LumoUtils::Vector at(float(k.x) * positionScale, float(k.y) * positionScale,
                                   float(k.z) * positionScale);
        if (parameter == kEmission)
          splatColourSlices(colorOut, reducedSize, at, k.value, true, INT_MIN, shared);
        else
          splatScalarSlices(floatOut, reducedSize, at, k.value.r, true, INT_MIN, shared);
      }
    job->passTurn();
  }
}

bool downsampleGridMT(VolumeShader* shader, int parameter, void* out,
                      const LumoUtils::Transform& cellToCutter, const int32_t reducedSize[3],
                      const int32_t gridSize[3], float factor, float cellReduction, float threshold,
                      float multiplier, int threads, LumoUtils::ProgressCallback* progress) {
  if (!(std::isfinite(factor) && factor > 0 && std::isfinite(cellReduction) && cellReduction > 0))
    return true;
  MTDownsampleGrid job;
  job.shader = shader;
  if (parameter == MTDownsampleGrid::kEmission) job.colorOut = static_cast<LumoUtils::Color*>(out);
  if (parameter == MTDownsampleGrid::kLogTransmittance) job.floatOut = static_cast<float*>(out);
  for (int a = 0; a < 3; ++a) {
    job.gridSize[a] = gridSize[a];
    job.reducedSize[a] = reducedSize[a];
  }
  job.cellToCutter = cellToCutter;
  job.positionScale = 1 / factor;
  job.valueScale = 1 / cellReduction;
  job.threshold = threshold;
  job.multiplier = multiplier;
  job.initThreads(job.jobCountFor(threads));
  job.splitRange(gridSize[2]);
  if (progress) {
    const int64_t total = int64_t(gridSize[0]) * gridSize[1] * gridSize[2] / job.threadCount;
    progress->setTotal(progressTotal(total));
  }
  job.runJobs(parameter, progress);
  // A cancel, or a pass that could not run (its jobs found it aborted before the user did).
  return !passCancelled(progress) && job.abortFlag.load() == 0;
}
