// A one-frame .kel cache of n^3 cells written losslessly with the host's writer: the channels
// given by id and values (x fastest), the grid transform's rows, frame number 0.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "KelWriter.h"
#include "PackedGridWriter.h"

namespace hosttest {

using FrameChannel = std::pair<int, const std::vector<float>*>;

// Writes file; the channels go in in the order given.
inline void writeLosslessCubeFrame(const std::string& file, int n, const float transform[12],
                                   const std::vector<FrameChannel>& channels) {
  host::EncodeOptions lossless;
  lossless.lossless = true;
  lossless.blockValues = 50;
  host::PackedGridWriter grid;
  int32_t mask = 0;
  for (const FrameChannel& c : channels) {
    grid.addCodecChannel(c.first, c.second->data(), int64_t(c.second->size()), lossless);
    mask |= int32_t(1) << c.first;
  }
  const int32_t cells[3] = {n, n, n};
  host::KelWriter w(6);
  w.tagChannelMask(mask);
  w.tagTransform(transform);
  w.tagGrid(cells, grid.words());
  w.tagFrameNumber(0);
  w.write(file);
}

}  // namespace hosttest
