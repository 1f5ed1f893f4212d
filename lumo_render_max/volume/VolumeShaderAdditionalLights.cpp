// Additional lights from fire: the grid's emission reduced to a coarse colour grid (pass 1), one
// light per bright coarse cell (pass 2), brightest first. Every way out ends the progress, and
// lights is replaced only once the new list is complete.
#include <cmath>
#include <utility>

#include <lumo/ProgressCallback.h>
#include <lumo/VectorMath.h>

#include "Log.h"
#include "sol_alloc.h"
#include "volume/MTDownsampleGrid.h"
#include "volume/MTGatherLights.h"
#include "volume/PassProgress.h"
#include "volume/VolumeShader.h"

using LumoUtils::Color;
using LumoUtils::Transform;

namespace {

// ceil(n x inverse) in 64 bits: the float product cut toward zero, plus 1 when not whole.
int64_t coarseCells(int n, float inverse) {
  const float p = float(n) * inverse;
  // Negated so that NaN fails the test as well and gets -1, instead of reaching the integer cast,
  // which is undefined for it.
  if (!(p < 2147483647.0f)) return -1;
  int64_t c = int64_t(p);
  // With n = 100 and inverse = 0.125, p is 12.5 and c goes from 12 to 13; p = 12 stays 12. A
  // negative p is left alone, as cutting toward zero already rounds it up.
  if (float(c) != p && p >= 0) ++c;
  return c;
}

}  // namespace

// True means cancelled. False covers success and failure alike, so the return value does not tell
// a caller whether lights was replaced.
bool VolumeShader::calcAdditionalLights(int maxLights, SOLUtils::SolArray<FireLightProps>& lights,
                                        int threads) {
  if (!(flags & VolumeFlag::kGridBound)) return false;
  Transform toWorld;
  getGridToWorld(0, toWorld);
  const Transform cellToCutter = cutter ? composeTransforms(cutterInverse[0], toWorld) : toWorld;

  setProgressText("Calculating additional lights, pass 1");
  LumoUtils::ProgressCallback* cb = startProgress();

  const float g = renderParams.gridreduct;
  if (!(std::isfinite(g) && g > 0)) {
    logMessage("[ERROR] Additional lights: unusable grid reduction %g\n", double(g));
    endProgress();
    return false;
  }
  // u is the edge of a coarse cell in grid cells, the cube root of its volume 512 * g. With g = 1
  // it is about 8, so an axis of 100 cells becomes 13 coarse cells.
  const float u = std::pow(512 * g, 0.33333334f);
  int32_t coarse[3];
  int64_t cells = 1;
  for (int a = 0; a < 3; ++a) {
    const int64_t c = coarseCells(gridSize[a], 1 / u);
    // Dividing keeps the byte count cells * c * sizeof(Color) from overflowing while it is tested.
    // c > 0 guards that division on an empty axis, which makes cells 0.
    if (c < 0 || c > INT32_MAX || (c > 0 && cells > INT64_MAX / int64_t(sizeof(Color)) / c)) {
      logMessage("[ERROR] Additional lights: coarse grid too large\n");
      endProgress();
      return false;
    }
    coarse[a] = int32_t(c);
    cells *= c;
  }
  Color* colours = static_cast<Color*>(lucalloc(size_t(cells ? cells : 1), sizeof(Color)));
  if (!colours) {
    logMessage("[ERROR] Additional lights: no memory for %.0f coarse cells\n", double(cells));
    endProgress();
    return false;
  }
  if (!downsampleGridMT(this, MTDownsampleGrid::kEmission, colours, cellToCutter, coarse, gridSize, u,
                        512 * g, 0, 1, threads, cb)) {
    lufree(colours);
    endProgress();
    return passCancelled(cb);  // or a pass that could not run: lights stay
  }

  setProgressText("Calculating additional lights, pass 2");
  cb = startProgress();
  SOLUtils::SolArray<FireLightArray> perJob;
  LightSort sorted;
  bool gathered = false;
  {
    // The pass borrows colours and perJob by pointer, so this block ends its life before either is
    // freed.
    MTGatherLights pass;
    // The mean length of the three axis vectors times 0.64 times u: with unit axes and u = 8,
    // about 5.12.
    pass.radius = (LumoUtils::length(toWorld.m.f[0]) + LumoUtils::length(toWorld.m.f[1]) +
                   LumoUtils::length(toWorld.m.f[2])) * 0.21346667f * u;
    pass.reduction = u;
    pass.threshold = renderParams.self_illum_map_min_pow * 0.001953125f;
    pass.lightTransform = toWorld;
    pass.colours = colours;
    for (int a = 0; a < 3; ++a) pass.coarseSize[a] = coarse[a];
    pass.initThreads(threads);
    pass.splitRange(cells);
    if (!perJob.setSize(pass.threadCount, nullptr, true)) {
      logMessage("[ERROR] Additional lights: no memory for the job lists\n");
      lufree(colours);
      endProgress();
      return false;
    }
    pass.perJobLights = &perJob;
    if (cb) cb->setTotal(progressTotal(cells));
    pass.runJobs(0, cb);
    // A set flag can mean a cancel or jobs that never ran, which is why passCancelled() is asked
    // separately below.
    gathered = pass.abortFlag.load() == 0;
  }
  lufree(colours);
  if (passCancelled(cb) || !gathered) {
    if (!gathered && !passCancelled(cb)) logMessage("[ERROR] Additional lights: the gathering pass did not run\n");
    endProgress();
    return passCancelled(cb);
  }

  // Joined in job order in one block, so a failure cannot drop lights already taken.
  int total = 0;
  for (int j = 0; j < perJob.count; ++j) total += perJob.items[j].count;
  if (!sorted.setSize(total, nullptr, true)) {
    logMessage("[ERROR] Additional lights: no memory for %d lights\n", total);
    endProgress();
    return false;
  }
  for (int j = 0, at = 0; j < perJob.count; ++j)
    for (int k = 0; k < perJob.items[j].count; ++k) sorted.items[at++] = perJob.items[j].items[k];
  perJob.clearAndFree();

  FireLightArray scratch;
  if (!scratch.setSize(total, nullptr, true)) {
    logMessage("[ERROR] Additional lights: no memory to sort %d lights\n", total);
    endProgress();
    return false;
  }
  sorted.sort(0, 0, scratch.items);

  int n = sorted.count;
  // Of 500 lights, a maxLights of 100 keeps the first 100, 0 keeps all 500 and -1 keeps none.
  if (maxLights != 0 && maxLights < n) n = maxLights < 0 ? 0 : maxLights;
  FireLightArray result;
  if (!result.setSize(n, nullptr, true)) {
    logMessage("[ERROR] Additional lights: no memory for %d lights\n", n);
    endProgress();
    return false;
  }
  for (int i = 0; i < n; ++i) result.items[i] = sorted.items[i];
  // Swapping the three fields needs no memory, so nothing can fail once lights is touched; result
  // takes over the caller's old list.
  std::swap(lights.items, result.items);
  std::swap(lights.count, result.count);
  std::swap(lights.max, result.max);

  logMessage("Additional lights created: %d\n", n);
  endProgress();
  return passCancelled(cb);
}
