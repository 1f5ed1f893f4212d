// The traced mix: weights 1 - W^2 for A and W^2 for B; A sampled at cell - W x d, B at
// cell + (1 - W) x d, where d is the blended per-frame displacement, stretched to the distance
// that B's advection origin says the content travelled. Smoke-carried channels are summed as
// value x traced smoke and divided by the traced smoke. A displacement that is not finite
// blends the cell linearly.
#include "cache/MTInterpPreciseTracing.h"

#include <cmath>

#include "cache/BlendCells.h"
#include "cache/FrameBlend.h"
#include "cache/SolvaneFrameData.h"

using namespace blendcells;

namespace {

constexpr int kSmoke = 2;

// These channels are computed from the blended velocity, so the tracing loops leave them out.
inline bool isMotionChannel(int k) { return k >= GridChannelSpeed && k <= GridChannelVelocityZ; }

// floor(p + 0.5) per axis when that cell lies inside res; false otherwise (also for NaN).
bool nearestInside(const float p[3], const int32_t res[3], int64_t n[3]) {
  for (int a = 0; a < 3; ++a) {
    // Double precision keeps the rounding exact near a half: 0.49999997 + 0.5 would round up to 1
    // in float and pick the wrong cell. For 10 cells, -0.5 gives cell 0 and 9.5 gives 10, which is
    // outside.
    const double c = std::floor(double(p[a]) + 0.5);
    if (!(c >= 0.0 && c < double(res[a]))) return false;
    n[a] = int64_t(c);
  }
  return true;
}

}  // namespace

MTInterpPreciseTracing::MTInterpPreciseTracing(SolvaneFrameData* A, SolvaneFrameData* B,
                                               SolvaneFrameData* C, const int32_t offA[3],
                                               const int32_t offB[3], float W, uint32_t set)
    : A(A),
      B(B),
      C(C),
      offsetA{offA[0], offA[1], offA[2]},
      offsetB{offB[0], offB[1], offB[2]},
      W(W),
      set(set) {}

bool MTInterpPreciseTracing::run(int threads) {
  const int64_t cells = int64_t(C->resolution[0]) * C->resolution[1] * C->resolution[2];
  return runPass(*this, cells, threads);
}

void MTInterpPreciseTracing::doParallelJob(SOLUtils::Job* job) {
  // The channels to write: in the set, present in both frames and in C.
  int ks[kBlendBufferCount];
  int n = 0;
  const FloatGridHolder* ha[kBlendBufferCount] = {};
  const FloatGridHolder* hb[kBlendBufferCount] = {};
  FloatGridHolder* hc[kBlendBufferCount] = {};
  // ks lists the usable channels in ascending order, while the holder arrays stay indexed by
  // channel number.
  for (int k = 0; k < kBlendBufferCount; ++k) {
    if (!((set >> k) & 1)) continue;
    ha[k] = holderOf(A->channels[k]);
    hb[k] = holderOf(B->channels[k]);
    hc[k] = holderOf(C->channels[k]);
    if (ha[k] && hb[k] && hc[k]) ks[n++] = k;
  }
  auto both = [&](int k) { return ha[k] && hb[k] && hc[k]; };
  const bool smoke = both(kSmoke);
  const bool velocityOut = both(GridChannelVelocityX);
  const bool speedOut = both(GridChannelSpeed);
  // The stretch needs all three origin components, so one absent channel turns it off for the
  // whole job.
  const bool origin = B->channels[15].isPresent() && B->channels[16].isPresent() &&
                      B->channels[17].isPresent();
  const int32_t* resA = A->resolution;
  const int32_t* resB = B->resolution;
  // The two weights add up to 1: W = 0.5 gives 0.75 for A and 0.25 for B.
  const float h = 1.0f - W * W, l = W * W;
  const float tsA = A->timeScale, tsB = B->timeScale;

  forEachCell(job->start, job->end, C->resolution, [&](int64_t i, int64_t x, int64_t y, int64_t z) {
    const int64_t ca[3] = {x + offsetA[0], y + offsetA[1], z + offsetA[2]};
    const int64_t cb[3] = {x + offsetB[0], y + offsetB[1], z + offsetB[2]};
    const bool inA = inside(resA, ca[0], ca[1], ca[2]);
    const bool inB = inside(resB, cb[0], cb[1], cb[2]);
    // The index -1 marks a cell outside the frame and must not reach a read; the linear branch
    // tests inA and inB first, and the traced branch runs only when both hold.
    const int64_t ia = inA ? index(resA, ca[0], ca[1], ca[2]) : -1;
    const int64_t ib = inB ? index(resB, cb[0], cb[1], cb[2]) : -1;

    // Velocities at the clamped cells.
    float vA[3], vB[3];
    // Clamping gives a velocity even to cells outside the frame: with 10 cells, -2 reads cell 0
    // and 12 reads cell 9.
    const int cellA[3] = {int(ca[0] < 0 ? 0 : ca[0] >= resA[0] ? resA[0] - 1 : ca[0]),
                          int(ca[1] < 0 ? 0 : ca[1] >= resA[1] ? resA[1] - 1 : ca[1]),
                          int(ca[2] < 0 ? 0 : ca[2] >= resA[2] ? resA[2] - 1 : ca[2])};
    const int cellB[3] = {int(cb[0] < 0 ? 0 : cb[0] >= resB[0] ? resB[0] - 1 : cb[0]),
                          int(cb[1] < 0 ? 0 : cb[1] >= resB[1] ? resB[1] - 1 : cb[1]),
                          int(cb[2] < 0 ? 0 : cb[2] >= resB[2] ? resB[2] - 1 : cb[2])};
    A->getVoxelValues(cellA, GridChannelVelocityX, 3, vA);
    B->getVoxelValues(cellB, GridChannelVelocityX, 3, vB);
    const float u[3] = {l * vB[0] + h * vA[0], l * vB[1] + h * vA[1], l * vB[2] + h * vA[2]};
    // Speed and velocity are written before the method is chosen. A cell that turns out linear
    // overwrites them below with its plain mix; a traced cell keeps them.
    if (velocityOut)
      for (int a = 0; a < 3; ++a) write(holderOf(C->channels[GridChannelVelocityX + a]), i, u[a]);
    if (speedOut)
      write(hc[GridChannelSpeed], i, std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));

    float dA[3], dB[3], d[3];
    for (int a = 0; a < 3; ++a) {
      dA[a] = vA[a] * tsA;
      dB[a] = vB[a] * tsB;
      d[a] = l * dB[a] + h * dA[a];
    }
    const float lenA2 = dA[0] * dA[0] + dA[1] * dA[1] + dA[2] * dA[2];
    const float lenB2 = dB[0] * dB[0] + dB[1] * dB[1] + dB[2] * dB[2];
    // Linear when the cell lies outside either frame, when both displacements are shorter than
    // half a cell (0.25 is the square), or when both smoke values are almost zero. The outside
    // tests come first because the smoke reads need valid indices.
    bool linear = !inA || !inB || (lenA2 < 0.25f && lenB2 < 0.25f) ||
                  (smoke && read(ha[kSmoke], ia) < 0.000001f && read(hb[kSmoke], ib) < 0.000001f);
    if (!linear && origin) {
      float t[3];
      for (int a = 0; a < 3; ++a) {
        const float o = read(B->channels[15 + a].holder, ib);
        // The origin is a fraction of B's resolution: with 100 cells and 0.253 it falls in cell
        // 25, so content now in cell 28 has travelled 3 cells.
        t[a] = float(double(cb[a]) - std::trunc(double(resB[a]) * double(o)));
      }
      const float travelled = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
      // Distance travelled over the mean length of the two displacements: 3 cells against lengths
      // 1 and 2 doubles d. With finite lengths the divisor is at least 0.5, since shorter pairs
      // were sent to the linear mix.
      const float scale = 2.0f * travelled / (std::sqrt(lenB2) + std::sqrt(lenA2));
      for (float& v : d) v *= scale;
    }
    if (!linear && !(std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2])))
      linear = true;

    if (linear) {
      for (int j = 0; j < n; ++j) {
        const int k = ks[j];
        // A cell in one frame only takes that frame's value undiluted, and a cell in neither gets
        // 0. Inside both, W = 0.25 with values 4 and 8 gives 5.
        const float a = inA ? read(ha[k], ia) : 0.0f;
        const float b = inB ? read(hb[k], ib) : 0.0f;
        write(hc[k], i, inA && inB ? W * b + (1.0f - W) * a : a + b);
      }
      return;
    }

    float acc[kBlendBufferCount] = {};
    // Backward into A, forward into B.
    for (int side = 0; side < 2; ++side) {
      SolvaneFrameData* F = side == 0 ? A : B;
      const FloatGridHolder* const* hf = side == 0 ? ha : hb;
      const int64_t* cf = side == 0 ? ca : cb;
      // The two sample points lie d apart: for d = 4 and W = 0.25, A is read 1 cell back and B 3
      // cells ahead.
      const float f = side == 0 ? -W : 1.0f - W;
      const float weight = side == 0 ? h : l;
      const float p[3] = {float(cf[0]) + f * d[0], float(cf[1]) + f * d[1], float(cf[2]) + f * d[2]};
      int64_t nc[3];
      // A side whose point leaves its frame adds nothing, and the other side's weight is not
      // raised to make up for it.
      if (!nearestInside(p, F->resolution, nc)) continue;
      const int64_t ni = index(F->resolution, nc[0], nc[1], nc[2]);
      float s = 0.0f;
      // Sampled ahead of the channel loop because channel 1 needs this weight and comes before the
      // smoke channel in ks.
      if (smoke) {
        F->sampleChannels(p, kSmoke, 1, &s);
        s *= weight;
      }
      for (int j = 0; j < n; ++j) {
        const int k = ks[j];
        if (k == kSmoke) {
          acc[k] += s;
        } else if (smoke && ((kSmokeWeighted >> k) & 1)) {
          // Takes the nearest cell's value and weights it by the smoke found at the traced point,
          // so thin smoke contributes little.
          acc[k] += read(hf[k], ni) * s;
        } else if (!isMotionChannel(k)) {
          float v = 0.0f;
          F->sampleChannels(p, k, 1, &v);
          acc[k] += v * weight;
        }
      }
    }
    if (smoke) {
      const float s = acc[kSmoke];
      for (int j = 0; j < n; ++j) {
        const int k = ks[j];
        if (!((kSmokeWeighted >> k) & 1)) continue;
        // Turns the weighted sum back into a value: 10 carried by smoke 0.3 and 20 by 0.1 give 5 /
        // 0.4 = 12.5. Without traced smoke there is nothing to divide by, so the cell's own values
        // are mixed linearly.
        acc[k] = s > 0.0f ? acc[k] / s : (1.0f - W) * read(ha[k], ia) + W * read(hb[k], ib);
      }
    }
    // acc stays 0 for the motion channels, so writing them here would erase the values stored
    // earlier.
    for (int j = 0; j < n; ++j)
      if (!isMotionChannel(ks[j])) write(hc[ks[j]], i, acc[ks[j]]);
  });
}
