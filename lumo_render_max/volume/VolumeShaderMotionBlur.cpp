// The motion-blur grid of the volume shader: pass 1 splats the velocity paths, the offsets are
// divided by their weights, passes 2 to 4 blur them along x, y and z. Every way out frees the
// weights and the kernel; a cancel releases the grid and leaves the progress to the caller.
#include <cfloat>
#include <cstdio>

#include <lumo/ProgressCallback.h>

#include "Log.h"
#include "sol_alloc.h"
#include "volume/MTGaussBlurVelAxis.h"
#include "volume/MTSplatVelPaths.h"
#include "volume/PassProgress.h"
#include "volume/VolumeShader.h"

namespace {

// Empties the grid after a cancel: no data, absent, no range.
void releaseGrid(ColorGridHandle& grid) {
  if (grid.holder) {
    grid.holder->freeData();
    grid.holder->min = gridNoRangeMin(LumoUtils::Color());
    grid.holder->max = gridNoRangeMax(LumoUtils::Color());
  }
  grid.present = 0;
  grid.min = gridNoRangeMin(LumoUtils::Color());
  grid.max = gridNoRangeMax(LumoUtils::Color());
}

}  // namespace

// True means that a pass was cancelled and nothing else. Running out of memory is logged, ends the
// progress and returns false, just as a finished run does.
bool VolumeShader::calcMotionBlurGrid(int threads) {
  LumoUtils::ProgressCallback* cb = startProgress();
  setProgressText("Calculating motion blur, pass 1");

  int32_t size[3];
  getGridSize(size);
  // The first factor is widened so that the whole product is formed in 64 bits.
  const int64_t n = int64_t(size[0]) * size[1] * size[2];
  // An empty grid still asks for one element, so a null pointer can only mean that the allocation
  // failed or the size was negative.
  float* weights = n >= 0 ? static_cast<float*>(lucalloc(size_t(n ? n : 1), sizeof(float))) : nullptr;
  if (!weights) {
    logMessage("[ERROR] Motion blur: no memory for %.0f weights\n", double(n));
    endProgress();
    return false;
  }

  // The old grid goes only once the weights exist, so a failure above leaves it as it was.
  velocityGrid.release();
  if (!velocityGrid.allocate(size)) {
    logMessage("[ERROR] Motion blur: no memory for the velocity grid\n");
    lufree(weights);
    endProgress();
    return false;
  }
  // This points into the grid's own storage: the splat, the division and the blur all work on it
  // in place, and it is dead once releaseGrid has run.
  LumoUtils::Color* offsets = velocityGrid.holder->values.items;

  {
    MTSplatVelPaths pass;
    pass.shader = this;
    // The interval lies evenly about the centre: centre 0.5 and length 0.5 give 0.25 to 0.75.
    pass.shutterStart = renderParams.shutterCentre - 0.5f * renderParams.shutterLength;
    pass.shutterEnd = renderParams.shutterCentre + 0.5f * renderParams.shutterLength;
    pass.offsets = offsets;
    pass.weights = weights;
    pass.initThreads(threads);
    pass.splitRange(n);
    if (cb) cb->setTotal(progressTotal(n));
    pass.runJobs(0, cb);
  }
  if (passCancelled(cb)) {
    releaseGrid(velocityGrid);
    lufree(weights);
    return true;
  }

  for (int64_t i = 0; i < n; ++i) {
    LumoUtils::Color& o = offsets[i];
    const float w = weights[i];
    // A cell with a sum of 0.6 and a weight of 0.3 becomes 2. Cells that were hardly touched are
    // zeroed, since dividing by a tiny weight would blow up their offset; a NaN weight fails the
    // test too and ends as zero.
    if (w > 0.001f) {
      o.r /= w;
      o.g /= w;
      o.b /= w;
    } else {
      o = LumoUtils::Color(0.0f);
    }
  }
  lufree(weights);

  // A negative setting counts as 0. The blur passes still run then, with the kernel for radius 0.
  const int radius = renderParams.mbsmooth > 0 ? renderParams.mbsmooth : 0;
  float* kernel = makeMotionBlurKernel(radius);
  if (!kernel) {
    logMessage("[ERROR] Motion blur: no memory for a smoothing kernel of radius %d\n", radius);
    releaseGrid(velocityGrid);
    endProgress();
    return false;
  }

  MTGaussBlurVelAxis blur;
  blur.shader = this;
  blur.radius = radius;
  blur.kernel = kernel;
  blur.offsets = offsets;
  for (int p = 2; p <= 4; ++p) {
    char text[64];
    std::snprintf(text, sizeof text, "Calculating motion blur, pass %d", p);
    setProgressText(text);
    // The three roles rotate so that they always name different axes. Pass 2 blurs x with lines
    // along y and splits z, pass 3 takes y, z, x, and pass 4 takes z, x, y. The threads therefore
    // never split the axis being blurred.
    blur.axis = p - 2;
    blur.lineAxis = (p - 1) % 3;
    blur.splitAxis = p % 3;
    blur.initThreads(threads);
    blur.splitRange(size[blur.splitAxis]);
    // The total is based on one thread's share of the slices: 120 slices on 8 threads give
    // progressTotal(15). A thread count of 0 is taken as 1 to keep the division valid.
    if (cb) cb->setTotal(progressTotal(size[blur.splitAxis] / (blur.threadCount > 0 ? blur.threadCount : 1)));
    blur.runJobs(0, cb);
    if (passCancelled(cb)) {
      releaseGrid(velocityGrid);
      lufree(kernel);
      return true;
    }
  }
  endProgress();
  lufree(kernel);
  return false;
}
