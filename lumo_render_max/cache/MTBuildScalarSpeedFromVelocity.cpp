// Speed from velocity, cell by cell: sqrt(vx^2 + vy^2 + vz^2), reading sparse channels through
// volgate (whose reads may run from any threads at once).
#include "cache/MTBuildScalarSpeedFromVelocity.h"

#include <cmath>

#include "cache/VolgateForwarding.h"

namespace {

// Chooses the storage on each read, so the three channels of one cell may mix sparse and dense
// grids; i is the same linear cell index for both.
inline float cellValue(const FloatGridHolder* h, int64_t i) {
  return h->isSparse() ? ReadVDBvoxel(h->sparseGrid, h->sparseSlot, i) : h->values.items[i];
}

}  // namespace

MTBuildScalarSpeedFromVelocity::MTBuildScalarSpeedFromVelocity(
    const FloatGridHandle* const v[3], FloatGridHandle& speed, int64_t cells,
    LumoUtils::ThreadManager* manager)
    : SOLUtils::SolParallel(manager), velocity{v[0], v[1], v[2]}, speed(speed), cells(cells) {}

void MTBuildScalarSpeedFromVelocity::doParallelJob(SOLUtils::Job* job) { buildRange(job->start, job->end); }

bool MTBuildScalarSpeedFromVelocity::run(int threads) {
  // The output must be dense because buildRange writes straight through values.items; a grid
  // larger than cells is accepted and its tail left untouched.
  if (cells < 0 || !speed.isPresent() || speed.holder->isSparse() ||
      speed.holder->values.count < cells)
    return false;
  for (const FloatGridHandle* h : velocity) {
    if (!h || !h->isPresent()) return false;
    // Only dense inputs are measured here, since buildRange indexes their arrays without a bounds
    // check.
    if (!h->holder->isSparse() && h->holder->values.count < cells) return false;
  }
  // Tested after the handles, so an absent grid still gives false when there are no cells, while
  // valid handles give true without starting any job.
  if (cells == 0) return true;
  initThreads(threads);
  splitRange(cells);
  runJobs(0, nullptr);
  return true;
}

void MTBuildScalarSpeedFromVelocity::buildRange(int64_t start, int64_t end) {
  const FloatGridHolder* x = velocity[0]->holder;
  const FloatGridHolder* y = velocity[1]->holder;
  const FloatGridHolder* z = velocity[2]->holder;
  float* out = speed.holder->values.items;
  // With three dense inputs the storage test leaves the loop; a single sparse channel sends the
  // whole range through cellValue.
  if (!x->isSparse() && !y->isSparse() && !z->isSparse()) {
    const float *vx = x->values.items, *vy = y->values.items, *vz = z->values.items;
    for (int64_t i = start; i < end; ++i) out[i] = std::sqrt(vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
    return;
  }
  for (int64_t i = start; i < end; ++i) {
    const float vx = cellValue(x, i), vy = cellValue(y, i), vz = cellValue(z, i);
    out[i] = std::sqrt(vx * vx + vy * vy + vz * vz);
  }
}
