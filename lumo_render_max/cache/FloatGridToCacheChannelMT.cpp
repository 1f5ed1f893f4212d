// Buffer to channel copies of one component, and the cell write that both copies share.
#include "cache/FloatGridToCacheChannelMT.h"

#include "cache/CellPass.h"
#include "cache/VolgateForwarding.h"

namespace ParticlesToGrid {

void writeCell(FloatGridHolder* h, int64_t at, float value) {
  if (h->isSparse())
    WriteVDBvoxel(h->sparseGrid, h->sparseSlot, at, value);
  else
    h->values.items[at] = value;
}

void FloatGridToCacheChannelMT::doParallelJob(SOLUtils::Job* job) {
  FloatGridHolder* h = destination->holder;
  for (int64_t i = job->start; i < job->end; ++i) {
    if ((i & 0xffff) == 0 && isAborted()) return;
    writeCell(h, i, buffer[i]);
  }
}

bool FloatGridToCacheChannelMT::copy(int64_t cells, int threads) {
  if (cells <= 0) return true;
  return runCellPass(*this, cells, threads);
}

}  // namespace ParticlesToGrid
