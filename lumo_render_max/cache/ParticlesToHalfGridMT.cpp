// Binning: half-cell indices in parallel, then chains linked by one ascending scan, each
// particle put in front of its cell's chain, which leaves every chain in descending order.
#include "cache/ParticlesToHalfGridMT.h"

#include <cmath>

#include "cache/CellPass.h"
namespace ParticlesToGrid {

int64_t ParticlesToHalfGridMT::halfCellOf(const float* p, const HalfGrid& g) {
  int64_t h[3];
  for (int a = 0; a < 3; ++a) {
    const float f = std::floor(p[a] * 0.5f);
    // NaN fails both tests; only in-range values reach the integer conversion.
    if (!(f >= 0.0f && f < float(g.half[a]))) return -1;
    h[a] = int64_t(f);
    if (h[a] >= g.half[a]) return -1;
  }
  return g.halfIndex(h[0], h[1], h[2]);
}

void ParticlesToHalfGridMT::doParallelJob(SOLUtils::Job* job) {
  for (int64_t i = job->start; i < job->end; ++i) {
    if ((i & 0xffff) == 0 && isAborted()) return;
    cellOf[i] = halfCellOf(holder->position(i), grid);
  }
}

void ParticlesToHalfGridMT::link(int64_t particles) {
  for (int64_t i = 0; i < particles; ++i) {
    const int64_t c = cellOf[i];
    if (c < 0) continue;
    VoxelFLIP& v = voxels[c];
    next[i] = v.first;
    v.first = int32_t(i);
    v.count += 1;
  }
}

bool ParticlesToHalfGridMT::bin(int64_t particles, int threads) {
  if (!runCellPass(*this, particles, threads)) return false;
  link(particles);
  return true;
}

}  // namespace ParticlesToGrid
