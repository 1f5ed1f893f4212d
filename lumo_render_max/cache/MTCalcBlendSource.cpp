// The source search: at most 20 gradient steps of 0.7 x the mismatch, each at most one cell
// long, from half the back-step along A's velocity; where the gradient is flat the search walks
// along the back-step until it has gone as far as the velocity reaches. The best point seen
// (or the cell itself) is the source; a search that goes non-finite keeps the cell itself. A
// search whose point stops moving has found what its remaining steps would find.
#include "cache/MTCalcBlendSource.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "cache/BlendCells.h"
#include "cache/BlendVector.h"
#include "cache/DenseTrilinear.h"
#include "cache/SolvaneFrameData.h"

using namespace blendcells;

MTCalcBlendSource::MTCalcBlendSource(int channel, const int32_t offA[3], const int32_t offB[3],
                                     SolvaneFrameData* A, SolvaneFrameData* B,
                                     const float* gradient, float** buffers,
                                     const int32_t resC[3])
    : channel(channel),
      offsetA{offA[0], offA[1], offA[2]},
      offsetB{offB[0], offB[1], offB[2]},
      A(A),
      B(B),
      searchLow{0, 0, 0},
      searchHigh{A->resolution[0], A->resolution[1], A->resolution[2]},
      gradient(gradient),
      buffers(buffers),
      resolutionC{resC[0], resC[1], resC[2]} {}

bool MTCalcBlendSource::run(int threads) {
  // Widened to 64 bits before the first multiplication: 2048 cells per axis make about 8.6 billion
  // cells, which 32 bits cannot hold.
  const int64_t cells = int64_t(resolutionC[0]) * resolutionC[1] * resolutionC[2];
  return runChunkedPass(*this, chunks, cells, threads);
}

namespace {

// What a job reads: the general way (any storage, checked reads) or straight from dense cells.
struct GeneralReads {
  SolvaneFrameData* A;
  int channel;
  const FloatGridHolder* vel[3];
  const FloatGridHolder* target;
  float velocity(int k, int64_t ia) const { return read(vel[k], ia); }
  float targetAt(const int32_t resB[3], int64_t x, int64_t y, int64_t z) const { return readAt(target, resB, x, y, z); }
  // A zero return from the sampler becomes false, which ends that cell's search with the best
  // point found so far.
  bool sample(const float s[3], float& out) const {
    out = 0.0f;
    return A->sampleChannels(s, channel, 1, &out) != 0;
  }
};

// These reads do not check storage or velocity bounds, so they may be used only when holdersOf has
// set denseUsable.
struct DenseReads {
  const float* vel[3];
  const float* target;
  DenseGrid grid;
  float velocity(int k, int64_t ia) const { return vel[k][ia]; }
  float targetAt(const int32_t resB[3], int64_t x, int64_t y, int64_t z) const {
    // A target cell outside B counts as value 0, so the search then looks for the place where A is
    // closest to zero.
    return inside(resB, x, y, z) ? target[index(resB, x, y, z)] : 0.0f;
  }
  bool sample(const float s[3], float& out) const {
    out = grid.sample(s);
    return true;
  }
};

// Null for a missing, sparse or too short grid; a non-null result may be indexed over all the
// given cells.
const float* wholeDense(const FloatGridHolder* h, int64_t cells) {
  if (!h || h->isSparse() || h->values.count < cells) return nullptr;
  return h->values.items;
}

}  // namespace

namespace {

// The search state of one cell. Several cells search side by side, one step each in turn, so
// that their independent chains of dependent steps overlap.
struct Lane {
  int64_t i;
  // p is the cell in A's coordinates, d the back-step from it, s the current point, best the point
  // of least mismatch, and dn the unit vector of d, filled only once a flat gradient needs it.
  float p[3], d[3], s[3], best[3], dn[3];
  // E is the squared length of d, K the value wanted from B, and L the least mismatch so far.
  float E, K, L;
  bool dnMade, atCell, done;
};

constexpr int kLanes = 8;

}  // namespace

template <class Reads>
void MTCalcBlendSource::search(const Reads& reads, int64_t start, int64_t end) {
  float* out = buffers[channel];
  const int32_t* resA = A->resolution;
  const int32_t* resB = B->resolution;
  const float timeScale = A->timeScale;
  // The integer part of s must name a cell of the search box.
  float boxLow[3], boxHigh[3];
  for (int k = 0; k < 3; ++k) {
    // Conversion to an integer truncates towards zero, hence the open limits: for cells 0 to 9 the
    // limits are -1 and 10, so -0.5 gives cell 0 and 9.9 gives cell 9.
    boxLow[k] = float(searchLow[k] - 1);
    boxHigh[k] = float(searchHigh[k]);
  }
  Lane lanes[kLanes];
  int used = 0;

  auto step = [&](Lane& c) __attribute__((always_inline)) {
    float sample;
    if (!reads.sample(c.s, sample)) {
      c.done = true;
      return;
    }
    const float diff = sample - c.K;
    const float M = std::fabs(diff);
    // The point is recorded before the box test, so a sample just outside the box can still win
    // although no step is taken from it. A NaN mismatch fails the comparison and leaves best
    // alone.
    if (M < c.L) {
      c.best[0] = c.s[0];
      c.best[1] = c.s[1];
      c.best[2] = c.s[2];
    }
    // Written as a negated inside test so that a NaN coordinate also ends the search, before the
    // integer conversion and the gradient lookup that depend on it.
    if (!(c.s[0] > boxLow[0] && c.s[0] < boxHigh[0] && c.s[1] > boxLow[1] && c.s[1] < boxHigh[1] &&
          c.s[2] > boxLow[2] && c.s[2] < boxHigh[2])) {
      c.done = true;
      return;
    }
    const float before[3] = {c.s[0], c.s[1], c.s[2]};
    const int64_t ix = int64_t(c.s[0]), iy = int64_t(c.s[1]), iz = int64_t(c.s[2]);
    const float* g = gradient + 3 * index(resA, ix, iy, iz);
    const float g0 = g[0], g1 = g[1], g2 = g[2];
    const float U = g0 * g0 + g1 * g1 + g2 * g2;
    // The threshold also keeps the division by U away from zero.
    if (U >= 0.0001f) {
      // On a linear field this removes 0.7 of the mismatch. With diff 0.5 and gradient (0.5, 0,
      // 0), U is 0.25, f is 1.4 and the step 0.7 cells, which lowers the sample by 0.35 and leaves
      // 0.15.
      const float f = 0.7f * diff / U;
      float st0 = f * g0, st1 = f * g1, st2 = f * g2;
      const float len2 = 0.0f + st0 * st0 + st1 * st1 + st2 * st2;
      // Shortens the step to one cell but keeps its direction: with the same gradient and a diff
      // of 1 the step of 1.4 becomes 1.
      if (len2 > 1.0f) {
        const float len = std::sqrt(len2);
        st0 /= len;
        st1 /= len;
        st2 /= len;
      }
      c.s[0] -= st0;
      c.s[1] -= st1;
      c.s[2] -= st2;
    } else {
      const float q0 = c.s[0] - c.p[0], q1 = c.s[1] - c.p[1], q2 = c.s[2] - c.p[2];
      // Once the point is as far from the cell as the back-step is long, the cell itself becomes
      // the result, even if a better point was seen. With d = (-2, 0, 0) the walk starts one cell
      // back, steps to two, and stops there because 4 <= 4. A zero velocity stops here at once, so
      // the division by dl below never sees zero.
      if (c.E <= q0 * q0 + q1 * q1 + q2 * q2) {
        c.atCell = true;
        c.done = true;
        return;
      }
      if (!c.dnMade) {
        const float dl = std::sqrt(c.E);
        for (int k = 0; k < 3; ++k) c.dn[k] = c.d[k] / dl;
        c.dnMade = true;
      }
      c.s[0] += c.dn[0];
      c.s[1] += c.dn[1];
      c.s[2] += c.dn[2];
    }
    // L is lowered only after best was compared with its old value; the exits above may skip this
    // because their lane is finished.
    if (M < c.L) c.L = M;
    // A step that leaves s as it was is a fixed point: every later step repeats it exactly.
    if (std::memcmp(before, c.s, sizeof before) == 0) c.done = true;
  };

  // Advances the waiting lanes together, one step per round, then writes their results and empties
  // the batch.
  auto flush = [&]() {
    for (int it = 0; it < 20; ++it) {
      bool any = false;
      for (int l = 0; l < used; ++l) {
        if (lanes[l].done) continue;
        step(lanes[l]);
        any = true;
      }
      if (!any) break;
    }
    for (int l = 0; l < used; ++l) {
      const Lane& c = lanes[l];
      // atCell takes precedence over best. A velocity that is not finite makes the starting point,
      // and so best, not finite as well, and the check below then returns to p.
      const float* result = c.atCell ? c.p : c.best;
      if (!std::isfinite(result[0]) || !std::isfinite(result[1]) || !std::isfinite(result[2]))
        result = c.p;
      float* o = out + 3 * c.i;
      o[0] = result[0];
      o[1] = result[1];
      o[2] = result[2];
    }
    // The lanes are reused, and the next cell must start at lane 0.
    used = 0;
  };

  forEachCell(start, end, resolutionC, [&](int64_t i, int64_t x, int64_t y, int64_t z) {
    Lane& c = lanes[used++];
    c.i = i;
    c.p[0] = float(x + offsetA[0]);
    c.p[1] = float(y + offsetA[1]);
    c.p[2] = float(z + offsetA[2]);
    c.d[0] = c.d[1] = c.d[2] = 0.0f;
    const int64_t ax = x + offsetA[0], ay = y + offsetA[1], az = z + offsetA[2];
    // Outside A there is no velocity to read, so d stays zero and the search begins at the cell
    // itself.
    if (inside(resA, ax, ay, az)) {
      const int64_t ia = index(resA, ax, ay, az);
      // The minus sign points back to where the content came from: velocity 4 with a time scale of
      // 0.5 gives d = -2, and the search starts one cell back.
      for (int k = 0; k < 3; ++k) c.d[k] = -reads.velocity(k, ia) * timeScale;
    }
    c.E = c.d[0] * c.d[0] + c.d[1] * c.d[1] + c.d[2] * c.d[2];
    c.K = reads.targetAt(resB, x + offsetB[0], y + offsetB[1], z + offsetB[2]);
    for (int k = 0; k < 3; ++k) {
      c.s[k] = c.p[k] + c.d[k] * 0.5f;
      c.best[k] = c.s[k];
      c.dn[k] = 0.0f;
    }
    // The largest float lets the first finite mismatch below it set best.
    c.L = FLT_MAX;
    c.dnMade = c.atCell = c.done = false;
    if (used == kLanes) flush();
  });
  // Searches the last batch of fewer than eight cells; without it their results would not be
  // written. An empty batch does nothing.
  flush();
}

namespace {

struct Holders {
  const FloatGridHolder* vel[3];
  const FloatGridHolder* target;
  DenseReads dense;
  bool denseUsable;
};

// Gathers the grids for one range. The dense set is usable only if the three velocity grids, the
// target and the sampled channel all qualify, as DenseReads has no fallback for a single grid.
Holders holdersOf(SolvaneFrameData* A, SolvaneFrameData* B, int channel) {
  Holders h;
  h.vel[0] = holderOf(A->channels[GridChannelVelocityX]);
  h.vel[1] = holderOf(A->channels[GridChannelVelocityY]);
  h.vel[2] = holderOf(A->channels[GridChannelVelocityZ]);
  h.target = holderOf(B->channels[channel]);
  const int64_t cellsA = int64_t(A->resolution[0]) * A->resolution[1] * A->resolution[2];
  const int64_t cellsB = int64_t(B->resolution[0]) * B->resolution[1] * B->resolution[2];
  h.dense = DenseReads{{wholeDense(h.vel[0], cellsA), wholeDense(h.vel[1], cellsA), wholeDense(h.vel[2], cellsA)},
                       wholeDense(h.target, cellsB),
                       DenseGrid(holderOf(A->channels[channel]))};
  h.denseUsable = h.dense.vel[0] && h.dense.vel[1] && h.dense.vel[2] && h.dense.target && h.dense.grid.usable();
  return h;
}

}  // namespace

bool MTCalcBlendSource::searchesEightAtATime() const {
  const Holders h = holdersOf(A, B, channel);
  if (!h.denseUsable || !vectorPassesAvailable() || !vectorIndexable(A->resolution)) return false;
  // The eight-wide search is chosen only when the box is the whole of A and the sampled grid has
  // A's size; a narrowed searchLow or searchHigh selects the scalar search.
  for (int k = 0; k < 3; ++k)
    if (h.dense.grid.n[k] != A->resolution[k] || searchLow[k] != 0 || searchHigh[k] != A->resolution[k])
      return false;
  return true;
}

void MTCalcBlendSource::doParallelJob(SOLUtils::Job*) {
  // A channel without a buffer has nowhere to put its sources, so the job leaves without taking a
  // chunk.
  if (!buffers[channel]) return;
  int64_t start, end;
  while (chunks.next(start, end)) searchRange(start, end);
}

void MTCalcBlendSource::searchRange(int64_t start, int64_t end) {
  const Holders h = holdersOf(A, B, channel);
  // Tries the fastest route first: eight cells at a time, then scalar over dense arrays, then the
  // general reads that accept any storage.
  if (h.denseUsable && searchesEightAtATime()) {
    const int32_t* resA = A->resolution;
    SourceSearch in{h.dense.grid.cells, {h.dense.vel[0], h.dense.vel[1], h.dense.vel[2]},
                    h.dense.target, {resA[0], resA[1], resA[2]},
                    {B->resolution[0], B->resolution[1], B->resolution[2]},
                    {resolutionC[0], resolutionC[1], resolutionC[2]},
                    {offsetA[0], offsetA[1], offsetA[2]}, {offsetB[0], offsetB[1], offsetB[2]},
                    {}, {}, A->timeScale, buffers[channel]};
    // The box limits are left zero in the initializer above and must be set before the search;
    // they follow the same open-limit rule as the scalar search.
    for (int k = 0; k < 3; ++k) {
      in.boxLow[k] = float(searchLow[k] - 1);
      in.boxHigh[k] = float(searchHigh[k]);
    }
    searchSourcesVector(in, start, end);
    return;
  }
  if (h.denseUsable) {
    search(h.dense, start, end);
    return;
  }
  GeneralReads general{A, channel, {h.vel[0], h.vel[1], h.vel[2]}, h.target};
  search(general, start, end);
}
