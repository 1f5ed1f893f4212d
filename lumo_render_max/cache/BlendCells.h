// Cell addressing shared by the frame-blending passes: a blended cell seen in a source frame
// through its offset, reads that give 0 outside the frame or past a short dense grid, and a
// pass runner over the blended frame's cells.
#pragma once
#include <atomic>
#include <cstdint>

#include "SolParallel.h"
#include "cache/VolgateForwarding.h"
#include "volume/GridHandle.h"

namespace blendcells {

inline bool inside(const int32_t res[3], int64_t x, int64_t y, int64_t z) {
  return x >= 0 && y >= 0 && z >= 0 && x < res[0] && y < res[1] && z < res[2];
}

inline int64_t index(const int32_t res[3], int64_t x, int64_t y, int64_t z) {
  return x + int64_t(res[0]) * (y + int64_t(res[1]) * z);
}

// 0 for a missing holder and for an index that a dense grid does not hold.
inline float read(const FloatGridHolder* h, int64_t i) {
  if (!h) return 0.0f;
  if (h->isSparse()) return ReadVDBvoxel(h->sparseGrid, h->sparseSlot, i);
  return i >= 0 && i < h->values.count ? h->values.items[i] : 0.0f;
}

inline void write(FloatGridHolder* h, int64_t i, float v) {
  if (!h) return;
  if (h->isSparse())
    WriteVDBvoxel(h->sparseGrid, h->sparseSlot, i, v);
  else if (i >= 0 && i < h->values.count)
    h->values.items[i] = v;
}

// The value at cell (x, y, z) of a frame of resolution res, 0 outside it.
inline float readAt(const FloatGridHolder* h, const int32_t res[3], int64_t x, int64_t y,
                    int64_t z) {
  return inside(res, x, y, z) ? read(h, index(res, x, y, z)) : 0.0f;
}

// The holder of a present handle, else null.
inline FloatGridHolder* holderOf(const FloatGridHandle& h) {
  return h.isPresent() ? h.holder : nullptr;
}

// Calls f(i, x, y, z) for the cells start..end-1 of a grid of resolution res, x fastest.
template <class F>
void forEachCell(int64_t start, int64_t end, const int32_t res[3], F f) {
  if (start >= end) return;
  const int64_t nx = res[0], ny = res[1];
  int64_t x = start % nx, rest = start / nx;
  int64_t y = rest % ny, z = rest / ny;
  for (int64_t i = start; i < end; ++i) {
    f(i, x, y, z);
    if (++x == nx) {
      x = 0;
      if (++y == ny) {
        y = 0;
        ++z;
      }
    }
  }
}

// A pass's cells handed out in chunks to whichever job asks next, so that a thread that gets
// less of the machine does not hold up the pass. Each job of the pass calls next until false.
// Thread contract: reset before the pass; next from any number of jobs at once.
class CellChunks {
 public:
  void reset(int64_t cells, int threads) {
    const int64_t share = cells / (int64_t(threads > 0 ? threads : 1) * 8);
    size = share > 64 ? share : 64;
    count = cells;
    at.store(0, std::memory_order_relaxed);
  }
  bool next(int64_t& start, int64_t& end) {
    start = at.fetch_add(size, std::memory_order_relaxed);
    if (start >= count) return false;
    end = count - start > size ? start + size : count;
    return true;
  }

 private:
  std::atomic<int64_t> at{0};
  int64_t count = 0;
  int64_t size = 1;
};

// Runs pass over cells cells with threads threads (-1: the default count) and no progress
// callback; false when the pass had no job to run.
inline bool runPass(SOLUtils::SolParallel& pass, int64_t cells, int threads) {
  pass.initThreads(threads);
  if (!pass.jobs) return false;
  pass.splitRange(cells);
  pass.runJobs(0, nullptr);
  return true;
}

// runPass for a pass whose jobs take their cells from chunks.
inline bool runChunkedPass(SOLUtils::SolParallel& pass, CellChunks& chunks, int64_t cells, int threads) {
  pass.initThreads(threads);
  if (!pass.jobs) return false;
  chunks.reset(cells, pass.threadCount);
  pass.splitRange(cells);
  pass.runJobs(0, nullptr);
  return true;
}

}  // namespace blendcells
