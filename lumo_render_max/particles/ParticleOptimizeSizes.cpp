// Bubble-size optimisation of the collected spheres: removal of enclosed spheres, the reset of
// the accumulators, and the shrink towards the intersection planes.
#include <lumo/ProgressCallback.h>

#include <climits>
#include <cstdint>

#include "Log.h"
#include "OptimizeBubbleSizes.h"
#include "PTree.h"
#include "ParticleShaderCommon.h"

namespace {
int progressTotal(int64_t n) { return n > INT_MAX ? INT_MAX : int(n); }

// One pass; false when it could not run for want of memory.
bool runPass(OptimizeBubbleSizes& pass, int param, int n, LumoUtils::ProgressCallback* cb) {
  pass.splitRange(n);
  if (!pass.jobs) return false;
  pass.runJobs(param, cb);
  return pass.outOfMemory.load() == 0;
}

bool aborted(LumoUtils::ProgressCallback* cb) { return cb && cb->getAbort() != 0; }
}  // namespace

void ParticleShaderCommon::optimizeSizes(LumoUtils::ProgressCallback* cb, int threads) {
  const int n = spheres.count;
  if (cb) cb->setTotal(progressTotal(int64_t(n) * 2));

  PTree tree(spheres);
  OptimizeBubbleSizes pass(tree, spheres);
  if (!tree.build(n, false, true, false)) {
    outOfMemory.store(1);
    logMessage("ParticleShaderCommon::optimizeSizes 1 out of memory\n");
    return;
  }
  pass.initThreads(threads);
  const bool marked = runPass(pass, OptimizeBubbleSizes::kMarkEnclosed, n, cb);
  tree.clear();
  if (!marked || aborted(cb)) {
    // Nothing is removed: the marks go, so the states are the light cache's again.
    for (int i = 0; i < n; ++i) spheres.items[i].state.store(0, std::memory_order_relaxed);
    if (!marked) {
      outOfMemory.store(1);
      logMessage("ParticleShaderCommon::optimizeSizes 1 out of memory\n");
    }
    return;
  }

  // From the top down, so the last sphere that fills a slot has been looked at already.
  for (int i = n - 1; i >= 0; --i) {
    if (!OptimizeBubbleSizes::isMarked(spheres.items[i])) continue;
    const int last = spheres.count - 1;
    if (i != last) spheres.items[i] = spheres.items[last];
    spheres.setSize(last, nullptr, true);
    if (negDisplacements.count > 0) negDisplacements.remove(i, 1, false);
    if (velocities.count > 0) velocities.remove(i, 1, false);
    if (ages.count > 0) ages.remove(i, 1, false);
  }

  const int m = spheres.count;
  if (cb) cb->setTotal(progressTotal(int64_t(n) + m));
  for (int i = 0; i < m; ++i) {
    PRT& s = spheres.items[i];
    s.state.store(0, std::memory_order_relaxed);
    s.lock.store(0, std::memory_order_relaxed);
    const float r2 = s.radius * s.radius;
    s.light.r = r2;             // S, the summed weights
    s.light.g = r2 * s.radius;  // W, the summed weight x plane distance
  }

  if (!tree.build(m, false, true, false)) {
    outOfMemory.store(1);
    logMessage("ParticleShaderCommon::optimizeSizes 2 out of memory\n");
    return;
  }
  const bool summed = runPass(pass, OptimizeBubbleSizes::kSumIntersections, m, cb);
  tree.clear();
  if (!summed) {
    outOfMemory.store(1);
    logMessage("ParticleShaderCommon::optimizeSizes 2 out of memory\n");
    return;
  }
  if (aborted(cb)) return;

  for (int i = 0; i < m; ++i) {
    PRT& s = spheres.items[i];
    const float S = s.light.r, W = s.light.g;
    const float limit = 9.0f * s.radius * s.radius;
    if (!(S > limit)) continue;
    float f = S / limit - 1.0f;
    if (f > 1.0f) f = 1.0f;
    s.radius = s.radius + (W / S - s.radius) * f;
    s.squaredRadius = s.radius * s.radius;
  }
}
