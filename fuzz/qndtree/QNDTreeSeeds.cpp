// Writes the seed inputs of qnd_tree_fuzz into the folder given as the first argument: rays
// through rows and piles of boxes, a graze, an empty tree.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QNDTreeInput.h"
#include "SeedFolder.h"

namespace {
void put16(std::vector<uint8_t>& b, float v) {
  const int16_t q = int16_t(v * 64.0f);
  uint8_t two[2];
  std::memcpy(two, &q, 2);
  b.insert(b.end(), two, two + 2);
}

void ray(std::vector<uint8_t>& b, float ox, float oy, float oz, float dx, float dy, float dz,
         float tmin, float tmax) {
  for (float v : {ox, oy, oz, dx, dy, dz, tmin, tmax}) put16(b, v);
}

void box(std::vector<uint8_t>& b, float x, float y, float z, float s) {
  put16(b, x);
  put16(b, y);
  put16(b, z);
  for (int i = 0; i < 3; ++i) b.push_back(uint8_t(s * 64.0f));
}
}  // namespace

int main(int argc, char** argv) {
  const char* folder = fuzzseeds::folderArgument(argc, argv);
  if (!folder) return 2;
  std::vector<std::vector<uint8_t>> seeds;
  for (int method = 0; method < 4; ++method) {
    std::vector<uint8_t> b = {uint8_t(method), 3};
    ray(b, -1, 0.5f, 0.5f, 1, 0, 0, 0, 100);
    ray(b, -1, 0, 0.5f, 0.7071f, 0.7071f, 0, 0, 10);  // grazes the first box's edge
    ray(b, 5, 5, -3, 0, 0, 1, 0, 50);
    for (int i = 0; i < 40; ++i) box(b, 2.0f * i, 0, 0, 1);
    for (int i = 0; i < 30; ++i) box(b, 5, 5, 0, 2);
    seeds.push_back(b);
  }
  std::vector<uint8_t> empty = {0, 1};
  ray(empty, 0, 0, 0, 1, 1, 1, 0, 10);
  seeds.push_back(empty);
  for (size_t i = 0; i < seeds.size(); ++i)
    if (!fuzzseeds::writeSeedFile(std::string(folder) + "/seed" + std::to_string(i), seeds[i].data(), seeds[i].size()))
      return 1;
  return 0;
}
