// Buffer to channel copies of three components (the colour channels).
#include "cache/VectorGridToCacheChannelMT.h"

#include "cache/CellPass.h"
#include "cache/FloatGridToCacheChannelMT.h"

namespace ParticlesToGrid {

void VectorGridToCacheChannelMT::doParallelJob(SOLUtils::Job* job) {
  FloatGridHolder* h[3] = {destinations[0]->holder, destinations[1]->holder, destinations[2]->holder};
  for (int64_t i = job->start; i < job->end; ++i) {
    // The abort check runs only at indices that are multiples of 65536, so an aborted pass leaves
    // the cells written so far in the channels.
    if ((i & 0xffff) == 0 && isAborted()) return;
    // Cell 5 reads buffer[15], buffer[16] and buffer[17] into destinations 0, 1 and 2.
    for (int k = 0; k < 3; ++k) writeCell(h[k], i, buffer[3 * i + k]);
  }
}

bool VectorGridToCacheChannelMT::copy(int64_t cells, int threads) {
  // Nothing to copy counts as success, and no field is read in that case.
  if (cells <= 0) return true;
  return runCellPass(*this, cells, threads);
}

}  // namespace ParticlesToGrid
