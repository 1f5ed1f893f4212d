// Fuzz target: SGCompressor<1>, SGCompressor<3> and decompressZip on arbitrary bytes with an
// arbitrary output size, decoding on a small registered thread manager. Any result code is
// fine; crashes, hangs and bad reads are not. Seeds (codec_seeds): host-encoded streams of
// every block mode, coding and marker for both shapes, a lossless stream and a zlib stream.
#include <cstring>
#include <vector>
#include "CodecFuzzInput.h"
#include "FuzzThreadManager.h"
#include "cache/DecompressZip.h"
#include "cache/SGCompressor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzthreads::registerSmallThreadManager();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < codecfuzz::kHeader) return 0;
  const uint8_t selector = data[0] % 3;
  const size_t outputSize = (size_t)data[1] | (size_t)data[2] << 8;
  // The stream gets a buffer of its own, so reads past its end are caught.
  std::vector<uint8_t> stream(data + codecfuzz::kHeader, data + size);
  const int64_t bytes = (int64_t)stream.size();
  if (selector == 2) {
    std::vector<uint8_t> out(outputSize);
    decompressZip(stream.data(), bytes, out.data(), (int64_t)out.size());
    return 0;
  }
  std::vector<float> out(outputSize);
  int64_t rc;
  if (selector == 0) {
    SGCompressor<1> c1;
    rc = c1.decompress(stream.data(), bytes, out.data(), (int64_t)out.size());
  } else {
    SGCompressor<3> c3;
    rc = c3.decompress(stream.data(), bytes, out.data(), (int64_t)out.size());
  }
  if (rc < 0 || rc > 3) __builtin_trap();
  return 0;
}
