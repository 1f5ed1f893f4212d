// The linear pass: C = wA x A + wB x B per cell, a frame that does not cover a cell giving 0;
// for colour channels with smoke in C the weights come from each frame's weighted smoke. Cells
// inside both frames whose channels are dense run as plain loops along each row; the other
// cells, and channels kept sparse or short, go through the general per-cell reads.
#include "cache/MTLinInterpCache.h"

#include "cache/BlendCells.h"
#include "cache/FrameBlend.h"
#include "cache/SolvaneFrameData.h"

using namespace blendcells;

namespace {

// One channel of the pass: its holders and, when all are dense and whole, their cells.
struct LinChannel {
  FloatGridHolder* out = nullptr;
  const FloatGridHolder* a = nullptr;
  const FloatGridHolder* b = nullptr;
  const FloatGridHolder* smokeA = nullptr;
  const FloatGridHolder* smokeB = nullptr;
  bool bySmoke = false;
  float* outCells = nullptr;  // null: every cell the general way
  const float* aCells = nullptr;
  const float* bCells = nullptr;
  const float* smokeACells = nullptr;
  const float* smokeBCells = nullptr;
};

const float* wholeDense(const FloatGridHolder* h, int64_t cells) {
  if (!h || h->isSparse() || h->values.count < cells) return nullptr;
  return h->values.items;
}

int64_t cellsOf(const int32_t res[3]) { return int64_t(res[0]) * res[1] * res[2]; }

}  // namespace

MTLinInterpCache::MTLinInterpCache(uint32_t channels, const int32_t offA[3], const int32_t offB[3],
                                   float weightB, float weightA, SolvaneFrameData* A,
                                   SolvaneFrameData* B, SolvaneFrameData* C)
    : channels(channels),
      offsetA{offA[0], offA[1], offA[2]},
      offsetB{offB[0], offB[1], offB[2]},
      weightB(weightB),
      weightA(weightA),
      A(A),
      B(B),
      C(C) {}

bool MTLinInterpCache::run(int threads) {
  const int64_t cells = int64_t(C->resolution[0]) * C->resolution[1] * C->resolution[2];
  return runChunkedPass(*this, chunks, cells, threads);
}

void MTLinInterpCache::doParallelJob(SOLUtils::Job*) {
  int64_t start, end;
  while (chunks.next(start, end)) blendRange(start, end);
}

void MTLinInterpCache::blendRange(int64_t start, int64_t end) {
  const int32_t* resA = A->resolution;
  const int32_t* resB = B->resolution;
  const int32_t* resC = C->resolution;
  const int64_t cellsA = cellsOf(resA), cellsB = cellsOf(resB), cellsC = cellsOf(resC);
  LinChannel ch[kBlendBufferCount];
  int n = 0;
  for (int c = 0; c < kBlendBufferCount; ++c) {
    if (!((channels >> c) & 1)) continue;
    LinChannel& l = ch[n];
    l.out = holderOf(C->channels[c]);
    if (!l.out) continue;
    l.a = holderOf(A->channels[c]);
    l.b = holderOf(B->channels[c]);
    l.bySmoke = c >= GridChannelColorR && c <= GridChannelColorB && C->channels[2].isPresent();
    if (l.bySmoke) {
      l.smokeA = holderOf(A->channels[2]);
      l.smokeB = holderOf(B->channels[2]);
    }
    l.aCells = wholeDense(l.a, cellsA);
    l.bCells = wholeDense(l.b, cellsB);
    l.smokeACells = wholeDense(l.smokeA, cellsA);
    l.smokeBCells = wholeDense(l.smokeB, cellsB);
    const bool dense = l.aCells && l.bCells && (!l.bySmoke || (l.smokeACells && l.smokeBCells));
    if (dense) l.outCells = const_cast<float*>(wholeDense(l.out, cellsC));
    ++n;
  }
  if (n == 0) return;
  const float wA0 = weightA, wB0 = weightB;

  auto general = [&](const LinChannel& l, int64_t i, int64_t x, int64_t y, int64_t z) {
    const int64_t ax = x + offsetA[0], ay = y + offsetA[1], az = z + offsetA[2];
    const int64_t bx = x + offsetB[0], by = y + offsetB[1], bz = z + offsetB[2];
    const bool inA = inside(resA, ax, ay, az), inB = inside(resB, bx, by, bz);
    const int64_t ia = inA ? index(resA, ax, ay, az) : -1;
    const int64_t ib = inB ? index(resB, bx, by, bz) : -1;
    const float va = inA ? read(l.a, ia) : 0.0f;
    const float vb = inB ? read(l.b, ib) : 0.0f;
    float wA = wA0, wB = wB0;
    if (l.bySmoke) {
      const float sA = wA0 * (inA ? read(l.smokeA, ia) : 0.0f);
      const float sB = wB0 * (inB ? read(l.smokeB, ib) : 0.0f);
      if (sA + sB > 0.0001f) {
        wB = sB / (sA + sB);
        wA = 1.0f - wB;
      } else {
        wA = wB = 0.0f;
      }
    }
    write(l.out, i, wA * va + wB * vb);
  };

  // The x range of C, within [x0, x1), whose cells lie inside both frames on row (y, z).
  const int64_t nx = resC[0];
  auto bothRange = [&](int64_t y, int64_t z, int64_t x0, int64_t x1, int64_t& lo, int64_t& hi) {
    lo = hi = x0;
    const int64_t ay = y + offsetA[1], az = z + offsetA[2], by = y + offsetB[1], bz = z + offsetB[2];
    if (ay < 0 || ay >= resA[1] || az < 0 || az >= resA[2] || by < 0 || by >= resB[1] || bz < 0 ||
        bz >= resB[2])
      return;
    int64_t l = x0, h = x1;
    if (-int64_t(offsetA[0]) > l) l = -int64_t(offsetA[0]);
    if (-int64_t(offsetB[0]) > l) l = -int64_t(offsetB[0]);
    if (resA[0] - int64_t(offsetA[0]) < h) h = resA[0] - int64_t(offsetA[0]);
    if (resB[0] - int64_t(offsetB[0]) < h) h = resB[0] - int64_t(offsetB[0]);
    if (l < h) lo = l, hi = h;
  };

  int64_t i = start;
  while (i < end) {
    const int64_t x0 = i % nx, row = i / nx;
    const int64_t y = row % resC[1], z = row / resC[1];
    const int64_t x1 = nx - x0 < end - i ? nx : x0 + (end - i);
    int64_t lo, hi;
    bothRange(y, z, x0, x1, lo, hi);
    const int64_t rowStart = i - x0;
    // The cells of A and B at (x, y, z) of this row lie at ia + x and ib + x (lo <= x < hi).
    const int64_t ia = lo < hi ? index(resA, 0, y + offsetA[1], z + offsetA[2]) + offsetA[0] : 0;
    const int64_t ib = lo < hi ? index(resB, 0, y + offsetB[1], z + offsetB[2]) + offsetB[0] : 0;
    for (int k = 0; k < n; ++k) {
      const LinChannel& l = ch[k];
      if (!l.outCells || lo == hi) {
        for (int64_t x = x0; x < x1; ++x) general(l, rowStart + x, x, y, z);
        continue;
      }
      for (int64_t x = x0; x < lo; ++x) general(l, rowStart + x, x, y, z);
      float* out = l.outCells + rowStart + lo;
      const float* a = l.aCells + ia + lo;
      const float* b = l.bCells + ib + lo;
      const int64_t m = hi - lo;
      if (!l.bySmoke) {
        for (int64_t x = 0; x < m; ++x) out[x] = wA0 * a[x] + wB0 * b[x];
      } else {
        const float* sa = l.smokeACells + ia + lo;
        const float* sb = l.smokeBCells + ib + lo;
        for (int64_t x = 0; x < m; ++x) {
          const float sA = wA0 * sa[x], sB = wB0 * sb[x];
          const bool some = sA + sB > 0.0001f;
          const float wB = some ? sB / (sA + sB) : 0.0f;
          const float wA = some ? 1.0f - wB : 0.0f;
          out[x] = wA * a[x] + wB * b[x];
        }
      }
      for (int64_t x = hi; x < x1; ++x) general(l, rowStart + x, x, y, z);
    }
    i += x1 - x0;
  }
}
