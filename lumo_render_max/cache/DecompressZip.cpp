// decompressZip: inflate in chunks, since zlib's buffer counts are 32-bit.
#include "cache/DecompressZip.h"
#include <zlib.h>
#include <algorithm>
#include "Log.h"

namespace {
// One GiB fits zlib's 32-bit avail_in and avail_out, so larger buffers are handed over in slices:
// 2.5 GiB of input goes in as 1, 1 and 0.5 GiB.
const int64_t kChunk = int64_t(1) << 30;
}

bool decompressZip(const void* input, int64_t inputBytes, void* output, int64_t outputBytes) {
  // A null pointer is accepted only together with a size of zero.
  if ((!input && inputBytes > 0) || (!output && outputBytes > 0) || inputBytes < 0 || outputBytes < 0) {
    logMessage("[ERROR] Decompressing Zip (%d)\n", Z_STREAM_ERROR);
    return false;
  }
  z_stream s{};
  int rc = inflateInit_(&s, ZLIB_VERSION, (int)sizeof(z_stream));
  if (rc != Z_OK) {
    logMessage("[ERROR] Decompressing Zip (%d)\n", rc);
    return false;
  }
  const Bytef* in = static_cast<const Bytef*>(input);
  Bytef* out = static_cast<Bytef*>(output);
  int64_t inLeft = inputBytes, outLeft = outputBytes;
  Bytef none = 0;  // zlib wants buffers even when a side is empty
  s.next_in = &none;
  s.next_out = &none;
  for (;;) {
    // Each side is refilled only once zlib has used up its slice; refilling earlier would skip
    // bytes it has not consumed.
    if (s.avail_in == 0 && inLeft > 0) {
      s.next_in = const_cast<Bytef*>(in);
      s.avail_in = (uInt)std::min(inLeft, kChunk);
      in += s.avail_in;
      inLeft -= s.avail_in;
    }
    if (s.avail_out == 0 && outLeft > 0) {
      s.next_out = out;
      s.avail_out = (uInt)std::min(outLeft, kChunk);
      out += s.avail_out;
      outLeft -= s.avail_out;
    }
    rc = inflate(&s, Z_SYNC_FLUSH);
    if (rc != Z_OK) break;  // Z_BUF_ERROR: no progress possible with what is left
  }
  // outLeft was never handed to zlib and avail_out was handed over but not filled. With 100 bytes
  // of room and 60 inflated, 100 - 0 - 40 gives 60.
  const int64_t written = outputBytes - outLeft - s.avail_out;
  inflateEnd(&s);
  // A stream that ends properly but too early still counts as a failure, because the tail of
  // output was never written.
  if (rc == Z_STREAM_END && written != outputBytes) rc = Z_BUF_ERROR;
  if (rc != Z_STREAM_END) {
    logMessage("[ERROR] Decompressing Zip (%d)\n", rc);
    return false;
  }
  return true;
}
