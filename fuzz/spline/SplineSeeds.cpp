// Writes the seed inputs of spline_fuzz into the folder given as the first argument: a few good
// spline records and the corrupt ones that read must refuse.
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "SeedFolder.h"

namespace {
std::vector<uint8_t> record(uint32_t count, uint32_t flags, const std::vector<float>& floats) {
  std::vector<uint8_t> b(8 + 4 * floats.size());
  std::memcpy(b.data(), &count, 4);
  std::memcpy(b.data() + 4, &flags, 4);
  if (!floats.empty()) std::memcpy(b.data() + 8, floats.data(), 4 * floats.size());
  return b;
}

// n keys with values v and zero coefficients.
std::vector<float> keys(const std::vector<float>& v) {
  std::vector<float> k;
  for (float d : v) k.insert(k.end(), {0, 0, 0, d});
  return k;
}
}  // namespace

int main(int argc, char** argv) {
  const char* folder = fuzzseeds::folderArgument(argc, argv);
  if (!folder) return 2;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> two = keys({0, 1});
  std::vector<uint8_t> inKeys = record(2, 0, two);
  inKeys.resize(inKeys.size() - 5);
  const std::vector<std::vector<uint8_t>> seeds = {
      record(0, 0, {}),
      record(1, 0, keys({4})),
      record(3, 0, keys({0, 1, 2})),
      record(4, 3, keys({0, 1, 2, 3})),
      record(5, 4, keys({1, 3, 2, 5, 4})),
      record(3, 10, keys({0, 0, 1})),
      record(3, 15, std::vector<float>(12, nan)),
      {2, 0, 0},
      {2, 0, 0, 0, 0, 0},
      inKeys,
      record(0x80000000u, 0, two),
      record(0xFFFFFFFFu, 0, two),
      record(3, 0, two),
  };
  fuzzseeds::SeedFolder out(folder);
  for (const auto& s : seeds)
    if (!out.write(s)) return 1;
  return 0;
}
