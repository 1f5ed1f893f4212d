// Layout of one frame_fuzz input: three cell counts (one byte each, 0..15), the version
// selector byte (flat blocks or slabs) and the channel mask, then the packed grid record words
// as they stand in a cache file. Shared by target and seeder.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace framefuzz {
const size_t kHeader = 8;

inline std::vector<uint8_t> makeInput(const uint8_t res[3], uint8_t flat, uint32_t mask,
                                      const std::vector<int32_t>& words) {
  std::vector<uint8_t> in{res[0], res[1], res[2], flat, 0, 0, 0, 0};
  std::memcpy(in.data() + 4, &mask, 4);
  const size_t at = in.size();
  in.resize(at + words.size() * 4);
  if (!words.empty()) std::memcpy(in.data() + at, words.data(), words.size() * 4);
  return in;
}
}  // namespace framefuzz
