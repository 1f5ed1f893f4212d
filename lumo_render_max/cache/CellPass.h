// The run of one pass of the particle-to-grid steps over a range of cells or particles, kept
// apart so that every stage starts, splits and ends its pass the same way.
#pragma once
#include <cstdint>

#include "SolParallel.h"

namespace ParticlesToGrid {

// Runs pass over [0, total) on threads jobs; false when the pass was aborted.
inline bool runCellPass(SOLUtils::SolParallel& pass, int64_t total, int threads) {
  pass.initThreads(threads);
  pass.splitRange(total);
  pass.runJobs(0, nullptr);
  return !pass.abortFlag.load();
}

}  // namespace ParticlesToGrid
