// q = w x source + (1 - w) x cell, in A's cell coordinates; C's value = A's channel at q. Dense
// channels are sampled and written straight, the others through the frame's sampler.
#include "cache/MTInterpUsingVelocity.h"

#include "cache/BlendCells.h"
#include "cache/BlendVector.h"
#include "cache/DenseTrilinear.h"
#include "cache/FrameBlend.h"
#include "cache/SolvaneFrameData.h"

using namespace blendcells;

MTInterpUsingVelocity::MTInterpUsingVelocity(const int32_t offA[3], SolvaneFrameData* A,
                                             float* const* buffers, SolvaneFrameData* C,
                                             uint32_t set, float w)
    : offsetA{offA[0], offA[1], offA[2]},
      A(A),
      buffers(buffers),
      C(C),
      set(set),
      resolutionC{C->resolution[0], C->resolution[1], C->resolution[2]},
      w(w),
      oneMinusW(1.0f - w) {}

bool MTInterpUsingVelocity::run(int threads) {
  const int64_t cells = int64_t(resolutionC[0]) * resolutionC[1] * resolutionC[2];
  return runChunkedPass(*this, chunks, cells, threads);
}

void MTInterpUsingVelocity::doParallelJob(SOLUtils::Job*) {
  int64_t start, end;
  while (chunks.next(start, end)) interpolateRange(start, end);
}

// Sorts the channels by storage first, so that the cell loop at the end handles only those the
// vector pass could not take.
void MTInterpUsingVelocity::interpolateRange(int64_t start, int64_t end) {
  int channels[kBlendBufferCount];
  FloatGridHolder* outs[kBlendBufferCount];
  float* outCells[kBlendBufferCount];  // null: written the general way
  const DenseGrid* grids[kBlendBufferCount];  // null: sampled the general way
  DenseGrid dense[kBlendBufferCount];
  const int64_t cellsC = int64_t(resolutionC[0]) * resolutionC[1] * resolutionC[2];
  int n = 0;
  for (int k = 0; k < kBlendBufferCount; ++k) {
    if (!((set >> k) & 1) || !buffers[k] || !C->channels[k].isPresent()) continue;
    channels[n] = k;
    FloatGridHolder* h = C->channels[k].holder;
    outs[n] = h;
    // A direct pointer is kept only if the dense output covers every cell of C, because writes
    // through it are not checked.
    outCells[n] = !h->isSparse() && h->values.count >= cellsC ? h->values.items : nullptr;
    dense[n] = DenseGrid(holderOf(A->channels[k]));
    // Points into the local dense array, so the two must be kept in step whenever entries move.
    grids[n] = dense[n].usable() ? &dense[n] : nullptr;
    ++n;
  }
  // Channels whose grid and output are dense go eight cells at a time; they leave the list.
  if (vectorPassesAvailable()) {
    // Compacts the lists in place; kept never passes j, so no entry is overwritten before it has
    // been read.
    int kept = 0;
    for (int j = 0; j < n; ++j) {
      if (outCells[j] && grids[j] && vectorIndexable(grids[j]->n)) {
        const DenseGrid& g = *grids[j];
        VelocityInterp in{g.cells, {g.n[0], g.n[1], g.n[2]}, buffers[channels[j]],
                          {resolutionC[0], resolutionC[1], resolutionC[2]},
                          {offsetA[0], offsetA[1], offsetA[2]}, w, oneMinusW, outCells[j]};
        interpolateVector(in, start, end);
        continue;
      }
      channels[kept] = channels[j];
      outs[kept] = outs[j];
      outCells[kept] = outCells[j];
      // The grid is copied along with its entry. If channel 0 leaves and entry 1 moves to slot 0
      // while still pointing at dense[1], entry 2 moving to slot 1 would replace the grid under
      // it.
      grids[kept] = grids[j] ? &(dense[kept] = *grids[j]) : nullptr;
      ++kept;
    }
    n = kept;
  }
  // When the vector pass has taken every channel, the range is already complete.
  if (n == 0) return;
  forEachCell(start, end, resolutionC, [&](int64_t i, int64_t x, int64_t y, int64_t z) {
    const float p[3] = {float(x + offsetA[0]), float(y + offsetA[1]), float(z + offsetA[2])};
    for (int j = 0; j < n; ++j) {
      const float* src = buffers[channels[j]] + 3 * i;
      // Weight 0 samples the cell itself and weight 1 its source: for cell 10, source 6 and w =
      // 0.25 the sample lies at 9.
      const float q[3] = {w * src[0] + oneMinusW * p[0], w * src[1] + oneMinusW * p[1],
                          w * src[2] + oneMinusW * p[2]};
      float v = 0.0f;
      if (grids[j])
        v = grids[j]->sample(q);
      else
        A->sampleChannels(q, channels[j], 1, &v);
      // Chosen separately from the sampling above, so a dense grid can feed a sparse output and
      // the reverse.
      if (outCells[j])
        outCells[j][i] = v;
      else
        write(outs[j], i, v);
    }
  });
}
