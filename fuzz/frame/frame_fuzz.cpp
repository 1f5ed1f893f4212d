// Fuzz target: a frame holding arbitrary packed grid records, asked for every channel, its
// range and a voxel, decoding on a small registered thread manager. Absent channels are fine;
// crashes, hangs and bad reads are not. Seeds (frame_seeds): frames from the host's writer with
// codec channels of both shapes, the packed colour channel and velocity for Speed.
#include <cstring>

#include "FrameFuzzInput.h"
#include "FuzzThreadManager.h"
#include "SolAlloc.h"
#include "cache/SolvaneFrameData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzthreads::registerSmallThreadManager();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < framefuzz::kHeader) return 0;
  SolvaneFrameData f;
  for (int a = 0; a < 3; ++a) f.resolution[a] = data[a] & 15;
  f.version = (data[3] & 1) ? 6 : 4;
  std::memcpy(&f.channelMask, data + 4, 4);
  const size_t words = (size - framefuzz::kHeader) / 4;
  // An exact-size block, so that a read past the records is caught.
  if (!SOLUtils::newArray(f.packedGridData, words ? words : 1)) return 0;
  if (words) std::memcpy(f.packedGridData, data + framefuzz::kHeader, words * 4);
  f.packedGridDataSzInts = int64_t(words);
  for (int c = 0; c < 32; ++c) {
    f.getChannel(c);
    float range[2];
    f.getChannelRange(c, range);
  }
  const int cell[3] = {1, 1, 1};
  float out[32];
  f.getVoxelValues(cell, 0, 32, out);
  return 0;
}
