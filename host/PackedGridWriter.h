// The simulator's writer of packed grid channel records as a cache file stores them and a
// frame keeps them: {int32 file channel id; int32 n; n payload words}. Codec channels in
// either block shape, the packed colour channel, and records given word by word (for damaged
// data in tests).
#pragma once
#include <cstdint>
#include <vector>

#include "SGEncoder.h"

namespace host {

// 0x00RRGGBB, as the packed colour channel stores one cell.
uint32_t packRGB(uint8_t r, uint8_t g, uint8_t b);

// The block shape a file of this version is written with: flat blocks (dims 1) from version 5
// up to INT_MAX - 1, slabs of resX x resY cells (dims 3) otherwise.
EncodeOptions codecOptionsForVersion(int32_t version, int32_t resX, int32_t resY);

class PackedGridWriter {
 public:
  // A codec record of count floats; the stream is padded with zero bytes to whole words.
  void addCodecChannel(int32_t id, const float* values, int64_t count, const EncodeOptions& options);
  // A record of a codec stream as given (padded to whole words).
  void addStream(int32_t id, const std::vector<uint8_t>& stream);
  // The packed colour record (id 18): int64 byte length L, then L bytes of the zlib stream of
  // the words, padded to whole words.
  void addColorChannel(const uint32_t* words, int64_t count, int level = 6);
  // A record of id, the length field n and the payload words as they are.
  void addRecord(int32_t id, int32_t n, const std::vector<int32_t>& payload);

  const std::vector<int32_t>& words() const { return data; }

 private:
  void addBytes(int32_t id, const std::vector<uint8_t>& bytes);
  std::vector<int32_t> data;
};

}  // namespace host
