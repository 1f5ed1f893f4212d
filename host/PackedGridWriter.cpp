// Packed grid records: codec streams and the zlib-packed colour channel, padded to words.
#include "PackedGridWriter.h"

#include <climits>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {
const int32_t kRGB32 = 18;
}

// Red lands in bits 16 to 23 and the top byte stays 0: (1, 2, 3) gives 0x010203.
uint32_t packRGB(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// resX and resY matter just for the three-dimensional case, which covers versions below 5 and also
// INT_MAX itself.
EncodeOptions codecOptionsForVersion(int32_t version, int32_t resX, int32_t resY) {
  EncodeOptions o;
  if (version >= 5 && version < INT_MAX) {
    o.dims = 1;
  } else {
    o.dims = 3;
    o.resX = resX;
    o.resY = resY;
  }
  return o;
}

void PackedGridWriter::addBytes(int32_t id, const std::vector<uint8_t>& bytes) {
  // Rounds up to whole words: 5 bytes give 2 words, with the last three bytes left at the zeros
  // the payload starts with. Empty input gives n = 0 and throws.
  const size_t n = (bytes.size() + 3) / 4;
  if (n == 0 || n > size_t(INT32_MAX)) throw std::length_error("record payload of 1 to INT32_MAX words");
  std::vector<int32_t> payload(n, 0);
  std::memcpy(payload.data(), bytes.data(), bytes.size());
  addRecord(id, int32_t(n), payload);
}

void PackedGridWriter::addCodecChannel(int32_t id, const float* values, int64_t count,
                                       const EncodeOptions& options) {
  addBytes(id, encodeChannel(values, count, options));
}

void PackedGridWriter::addStream(int32_t id, const std::vector<uint8_t>& stream) {
  addBytes(id, stream);
}

void PackedGridWriter::addColorChannel(const uint32_t* words, int64_t count, int level) {
  const std::vector<uint8_t> zip = zipBytes(words, size_t(count) * 4, level);
  // The zip length goes in front as 8 bytes because the record's own count is in padded words and
  // loses it: 13 zipped bytes make 21, stored as 6 words.
  const int64_t length = int64_t(zip.size());
  std::vector<uint8_t> bytes(8 + zip.size());
  std::memcpy(bytes.data(), &length, 8);
  std::memcpy(bytes.data() + 8, zip.data(), zip.size());
  addBytes(kRGB32, bytes);
}

// Appends id, n and payload to one flat array. n is written as given, so it has to equal the
// payload's size for the next record to be found.
void PackedGridWriter::addRecord(int32_t id, int32_t n, const std::vector<int32_t>& payload) {
  data.push_back(id);
  data.push_back(n);
  data.insert(data.end(), payload.begin(), payload.end());
}

}  // namespace host
