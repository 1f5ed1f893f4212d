// Splat, smoothing and fill of one particle channel. Each stage computes its job's range from
// the shared buffer into the job's own arrays; the copy back waits for every job.
#include "cache/ParticleChannelToGridMT.h"

#include "Log.h"
#include "SolArray.h"
#include "cache/CellPass.h"

namespace ParticlesToGrid {


// Gathers rather than scatters: each full cell walks the chain of its half cell and averages the
// particles that choose it. A job therefore writes only cells of its own range, at the price of
// walking one chain up to eight times.
void ParticleChannelToGridMT::splat(int64_t from, int64_t to) {
  const int nc = components();
  const int64_t nx = grid.full[0], nxy = nx * grid.full[1];
  for (int64_t c = from; c < to; ++c) {
    const int64_t cell[3] = {c % nx, (c / nx) % grid.full[1], c / nxy};
    const int64_t h[3] = {cell[0] / 2, cell[1] / 2, cell[2] / 2};
    double sum[3] = {0, 0, 0};
    int64_t n = 0;
    for (int32_t i = voxels[grid.halfIndex(h[0], h[1], h[2])].first; i >= 0; i = next[i]) {
      const float* p = holder->position(i);
      bool mine = true;
      for (int a = 0; a < 3 && mine; ++a) {
        // A particle past the middle of the half cell goes to the upper full cell, one exactly at
        // the middle to the lower. With h = 1, p = 3.4 gives 1.4 > 1 and cell 3. On an odd size
        // the last half cell has no upper cell, so its particles stay in the lower one.
        const bool upper = p[a] - 2.0f * float(h[a]) > 1.0f && 2 * h[a] + 1 < grid.full[a];
        mine = cell[a] == 2 * h[a] + (upper ? 1 : 0);
      }
      if (!mine) continue;
      for (int k = 0; k < nc; ++k) sum[k] += source[int64_t(i) * nc + k];
      ++n;
    }
    if (n == 0) continue;
    for (int k = 0; k < nc; ++k) buffer[c * nc + k] = float(sum[k] / double(n));
    occupied[c] = 1;
  }
}

// Averages the cell with its lower neighbours on each axis. Some of these belong to other jobs'
// ranges, so results go to values and flags while buffer stays unchanged.
void ParticleChannelToGridMT::smooth(int64_t from, int64_t to, float* values, uint8_t* flags) const {
  const int nc = components();
  const int64_t nx = grid.full[0], nxy = nx * grid.full[1];
  for (int64_t c = from; c < to; ++c) {
    const int64_t x = c % nx, y = (c / nx) % grid.full[1], z = c / nxy;
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int b = 0; b < 8; ++b) {
      // A coordinate 0 takes itself instead of -1: border cells count twice.
      const int64_t at = grid.fullIndex(x - ((b & 1) && x > 0), y - ((b & 2) && y > 0), z - ((b & 4) && z > 0));
      // Empty cells are left out of the divisor: two occupied cells of 4 and 6 give 5, not 10 / 8.
      if (!occupied[at]) continue;
      for (int k = 0; k < nc; ++k) sum[k] += buffer[at * nc + k];
      ++n;
    }
    const int64_t o = c - from;
    for (int k = 0; k < nc; ++k) values[o * nc + k] = n ? float(sum[k] / n) : buffer[c * nc + k];
    flags[o] = n > 0;
  }
}

void ParticleChannelToGridMT::fillEmpty(int64_t from, int64_t to, float* values, uint8_t* flags) const {
  const int nc = components();
  const int64_t nx = grid.full[0], nxy = nx * grid.full[1];
  const int64_t step[3] = {1, nx, nxy};
  for (int64_t c = from; c < to; ++c) {
    const int64_t o = c - from;
    if (occupied[c]) {
      for (int k = 0; k < nc; ++k) values[o * nc + k] = buffer[c * nc + k];
      flags[o] = 1;
      continue;
    }
    const int64_t pos[3] = {c % nx, (c / nx) % grid.full[1], c / nxy};
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int a = 0; a < 3; ++a)
      for (int s = -1; s <= 1; s += 2) {
        const int64_t q = pos[a] + s;
        // Tested on the coordinate, because the flat index would wrap: with nx = 4, cell 4 has x =
        // 0, and cell 3 is the end of the previous row.
        if (q < 0 || q >= grid.full[a]) continue;
        const int64_t at = c + s * step[a];
        if (!occupied[at]) continue;
        for (int k = 0; k < nc; ++k) sum[k] += buffer[at * nc + k];
        ++n;
      }
    for (int k = 0; k < nc; ++k) values[o * nc + k] = n ? float(sum[k] / n) : buffer[c * nc + k];
    flags[o] = n > 0;
  }
}

void ParticleChannelToGridMT::store(int64_t from, int64_t to, const float* values, const uint8_t* flags) {
  const int nc = components();
  for (int64_t c = from; c < to; ++c) {
    for (int k = 0; k < nc; ++k) buffer[c * nc + k] = values[(c - from) * nc + k];
    occupied[c] = flags[c - from];
  }
}

void ParticleChannelToGridMT::doParallelJob(SOLUtils::Job* job) {
  const int64_t from = job->start, to = job->end, n = to - from;
  // The job's new values and flags of one stage, before they replace the shared ones.
  SOLUtils::SolArray<float, int64_t, 1> values;
  SOLUtils::SolArray<uint8_t, int64_t, 1> flags;
  // A job with an empty range allocates nothing but still goes through the barriers with the
  // others.
  if (n > 0 && (!values.setSize(n * components(), nullptr, true) || !flags.setSize(n, nullptr, true))) {
    logMessage("Out-of-memory during particlesToArray buffer initialization\n");
    abortFlag.store(1);
  }
  // Every job passes the same barriers; an abort seen at one ends all jobs alike.
  if (jobBarrier()) return;
  splat(from, to);
  // Smoothing reads cells of other ranges, so every splat must be finished first.
  if (jobBarrier()) return;
  smooth(from, to, values.items, flags.items);
  // Storing overwrites cells that other jobs' smoothing reads, hence the wait.
  if (jobBarrier()) return;
  store(from, to, values.items, flags.items);
  // The second pass reads the flags stored by the first, so values reach empty cells up to two
  // face steps from an occupied one.
  for (int pass = 0; pass < 2; ++pass) {
    if (jobBarrier()) return;
    fillEmpty(from, to, values.items, flags.items);
    if (jobBarrier()) return;
    store(from, to, values.items, flags.items);
  }
}

bool ParticleChannelToGridMT::fill(int threads) {
  const int64_t cells = grid.fullCells();
  if (cells <= 0) return true;
  return runCellPass(*this, cells, threads);
}

}  // namespace ParticlesToGrid
