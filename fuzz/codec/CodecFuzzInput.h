// Layout of one fuzz input: a selector byte (0 SGCompressor<1>, 1 SGCompressor<3>, 2 zip), a
// uint16 output size (floats, or bytes for zip), then the stream. Shared by target and seeder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecfuzz {
const size_t kHeader = 3;

inline std::vector<uint8_t> makeInput(uint8_t selector, uint16_t outputSize, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> in{selector, (uint8_t)outputSize, (uint8_t)(outputSize >> 8)};
  in.insert(in.end(), stream.begin(), stream.end());
  return in;
}
}  // namespace codecfuzz
