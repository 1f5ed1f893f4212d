// The self-illumination map pass: the emission reduced to source cells, the log transmittance
// to an extinction grid with its attenuation box and skip maps, and the propagation sweep of
// every source into selfIllumMap. Every way out after the progress starts ends it.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <lumo/ProgressCallback.h>
#include <lumo/VectorMath.h>

#include "Log.h"
#include "SolArray.h"
#include "sol_alloc.h"
#include "volume/MTCalcSelfIllumMap.h"
#include "volume/MTDownsampleGrid.h"
#include "volume/SelfIllumSkipMaps.h"
#include "volume/VolumeShader.h"

using LumoUtils::Color;
using LumoUtils::Transform;

namespace {

// ceil(n x inverse) in 64 bits: the float product cut toward zero, plus 1 when not whole and
// not negative; -1 when it does not fit an int32.
int64_t reducedCells(int n, float inverse) {
  // 101 cells at an inverse of 0.5 give 50.5 and so 51, while 100 give exactly 50.
  const float p = float(n) * inverse;
  // The negated test also sends NaN to -1, before the cast to an integer that could not hold it.
  if (!(p < 2147483647.0f)) return -1;
  int64_t c = int64_t(p);
  if (float(c) != p && p >= 0) ++c;
  return c > INT32_MAX ? -1 : c;
}

// Owned working blocks, freed on every way out.
struct Block {
  void* p = nullptr;
  // A Block is the sole owner of its memory and must not be copied, or two destructors would free
  // the same pointer.
  ~Block() { if (p) lufree(p); }
};

}  // namespace

// Examples: 499 is printed in full, 1200 as 1.2K and 2500000 as 2.5M.
void VolumeShader::selfIllumProgressText(char* out, size_t size, int sources) {
  if (sources < 500)
    std::snprintf(out, size, "Calculating self-illumination from %d cells", sources);
  else if (sources < 500000)
    std::snprintf(out, size, "Calculating self-illumination from %.1fK cells", double(float(sources) * 0.001f));
  else
    std::snprintf(out, size, "Calculating self-illumination from %.1fM cells", double(float(sources) * 0.000001f));
}

// Only a cancel returns true. Success, a failure that was logged and a grid without emission all
// return false.
bool VolumeShader::calcSelfIllumination(float cellReduction, float emissionMultiplier, int threadCount) {
  if (!(flags & VolumeFlag::kGridBound)) return false;
  if (!(std::isfinite(cellReduction) && cellReduction > 0)) {
    logMessage("[ERROR] Self-illumination: unusable cell reduction %g\n", double(cellReduction));
    return false;
  }
  Transform toWorld;
  getGridToWorld(0, toWorld);
  const Transform cellToCutter = cutter ? composeTransforms(cutterInverse[0], toWorld) : toWorld;

  // The reduction is a ratio of volumes, so each axis gets its cube root: a reduction of 8 gives a
  // factor of 2, and an axis of 100 cells becomes 50.
  const float factor = std::pow(cellReduction, 0.33333334f);
  int32_t size[3];
  int64_t n = 1;
  for (int a = 0; a < 3; ++a) {
    const int64_t c = reducedCells(gridSize[a], 1 / factor);
    // Tested before the product is formed, so that neither n nor its size in bytes as colours can
    // overflow 64 bits. A zero axis is let through and makes n zero.
    if (c < 0 || (c > 0 && n > INT64_MAX / int64_t(sizeof(Color)) / c)) {
      logMessage("[ERROR] Self-illumination: reduced grid too large\n");
      return false;
    }
    size[a] = int32_t(c);
    n *= c;
  }
  // The sweep keeps the cells of a slice and its strides as int products, which this limit keeps
  // in range.
  if (int64_t(size[0]) * size[1] > INT32_MAX) {
    logMessage("[ERROR] Self-illumination: reduced grid too large\n");
    return false;
  }
  selfIllumMapFactor = factor;
  for (int a = 0; a < 3; ++a) selfIllumMapSize[a] = size[a];
  const size_t blockCells = size_t(n > 0 ? n : 1);

  // Emission, then the source cells.
  SOLUtils::SolArray<Vec3i> positions;
  SOLUtils::SolArray<Color> colours;
  {
    // The scope frees the emission before the extinction grid is allocated, so the two large
    // blocks are never held together.
    Block emission;
    emission.p = lucalloc(blockCells, sizeof(Color));
    if (!emission.p) {
      logMessage("[ERROR] Self-illumination: no memory for %.0f emission cells\n", double(n));
      return false;
    }
    if (!downsampleGridMT(this, MTDownsampleGrid::kEmission, emission.p, cellToCutter, size, gridSize, factor,
                          cellReduction, renderParams.self_illum_map_min_pow, emissionMultiplier, threadCount,
                          nullptr)) {
      logMessage("[ERROR] Self-illumination: the emission could not be reduced\n");
      return false;
    }
    const Color* e = static_cast<const Color*>(emission.p);
    int64_t count = 0;
    // Counting first lets both arrays be sized exactly. The second loop has to use the same test,
    // or it would write past them or leave entries unset.
    for (int64_t i = 0; i < n; ++i)
      if (e[i].r + e[i].g + e[i].b > 0) ++count;
    // Without a source there is nothing to spread. The progress has not started yet, so no call to
    // end it is needed here.
    if (count == 0) return false;
    if (count > INT32_MAX || !positions.setSize(int(count), nullptr, true) ||
        !colours.setSize(int(count), nullptr, true)) {
      logMessage("[ERROR] Self-illumination: no memory for %.0f source cells\n", double(count));
      return false;
    }
    int k = 0;
    // i runs along with the loops, x fastest, so it equals x + size[0] * (y + size[1] * z), the
    // layout that the strides below describe.
    int64_t i = 0;
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x, ++i) {
          const Color& c = e[i];
          if (!(c.r + c.g + c.b > 0)) continue;
          positions.items[k] = Vec3i{x, y, z};
          colours.items[k] = Color(c.r * 0.41011214f, c.g * 0.41011214f, c.b * 0.41011214f);
          ++k;
        }
  }
  const int sources = positions.count;

  char text[96];
  selfIllumProgressText(text, sizeof text, sources);
  setProgressText(text);
  // From here on, each return has to be preceded by endProgress.
  LumoUtils::ProgressCallback* cb = startProgress();

  // Extinction: ln of the transmittance across one map cell where the cell attenuates.
  Block extinctionBlock;
  extinctionBlock.p = lucalloc(blockCells, sizeof(float));
  if (!extinctionBlock.p) {
    logMessage("[ERROR] Self-illumination: no memory for %.0f extinction cells\n", double(n));
    endProgress();
    return false;
  }
  float* extinction = static_cast<float*>(extinctionBlock.p);
  if (!downsampleGridMT(this, MTDownsampleGrid::kLogTransmittance, extinction, cellToCutter, size, gridSize,
                        factor, cellReduction, 0, 1, threadCount, nullptr)) {
    logMessage("[ERROR] Self-illumination: the medium could not be reduced\n");
    endProgress();
    return false;
  }
  // The lengths of the three grid axes in world space are summed, not averaged: unit axes with a
  // factor of 2 give 6.
  const float s = (LumoUtils::length(toWorld.m.f[0]) + LumoUtils::length(toWorld.m.f[1]) +
                   LumoUtils::length(toWorld.m.f[2])) * factor;
  int32_t boxMin[3], boxMax[3];
  // This also fills boxMin and boxMax, which the skip maps and the sweep both need, so it has to
  // come before them.
  SelfIllumSkipMaps::finishExtinction(extinction, size, s, renderParams.skiptransp, boxMin, boxMax);

  SelfIllumSkipMaps skip;
  if (!skip.allocate(size)) {
    logMessage("[ERROR] Self-illumination: no memory for the skip maps\n");
    endProgress();
    return false;
  }
  skip.build(extinction, boxMin, boxMax);

  if (!selfIllumMap.allocate(size)) {
    logMessage("[ERROR] Self-illumination: no memory for the map of %.0f cells\n", double(n));
    endProgress();
    return false;
  }

  bool cancelled = false;
  {
    MTCalcSelfIllumMap sweep;
    // The sweep works through a second handle on the same map, which is released at the end of
    // this scope.
    sweep.map = selfIllumMap;
    sweep.ok = 1;
    sweep.cellCount = n;
    for (int a = 0; a < 3; ++a) {
      sweep.reducedSize[a] = size[a];
      sweep.boxMin[a] = boxMin[a];
      sweep.boxMax[a] = boxMax[a];
    }
    sweep.sliceCells = size[0] * size[1];
    sweep.strides[0] = 1;
    sweep.strides[1] = size[0];
    sweep.strides[2] = size[0] * size[1];
    sweep.shader = this;
    sweep.sourcePositions = positions.items;
    sweep.sourceColors = colours.items;
    sweep.sourceCount = sources;
    sweep.extinction = extinction;
    // The sweep borrows the skip maps, the extinction and the source arrays; all of them are owned
    // by this function and outlive the scope.
    for (int d = 0; d < 6; ++d) sweep.skipMaps[d] = skip.words[d];
    sweep.falloffKind = renderParams.al_decay;
    // Values 2 and 3 of noscatter switch to the depth mode, the only one for which the transfer
    // table is filled.
    sweep.depthMode = (renderParams.noscatter == 2 || renderParams.noscatter == 3) ? 1 : 0;
    sweep.depthScale = 1 / (renderParams.transfown * renderParams.transfown);
    if (sweep.depthMode) sweep.fillTransferTable(renderParams.diffuseColor);

    sweep.initThreads(threadCount);
    // The work is divided by source, not by map cell, so the progress total is the number of
    // sources as well.
    sweep.splitRange(sources);
    if (cb) cb->setTotal(sources);
    sweep.runJobs(0, cb);
    endProgress();
    // A sweep that failed is only logged; the return value still depends on the abort alone.
    if (!sweep.ok.load()) logMessage("[ERROR] Self-illumination: the sweep could not run\n");

    // A cancelled map is half filled, so its data is dropped and it is marked absent. The minimum
    // above the maximum denotes an empty range.
    if (cb && cb->getAbort() != 0) {
      if (selfIllumMap.holder) selfIllumMap.holder->freeData();
      selfIllumMap.present = 0;
      selfIllumMap.min = Color(FLT_MAX);
      selfIllumMap.max = Color(-FLT_MAX);
      cancelled = true;
    }
    sweep.map.release();
  }
  return cancelled;
}
