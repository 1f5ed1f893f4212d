// Writes the seed inputs of fog_fuzz into the folder given as the first argument: still and
// moving particles in small grids, an empty list, and unusable voxel sizes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FogInput.h"
#include "SeedFolder.h"

namespace {
// The header must hold eleven floats, or the target would take particle data from the wrong place.
// With two particles the result is 1 + 4 * (11 + 14) = 101 bytes.
std::vector<uint8_t> input(bool moblur, const std::vector<float>& header, const std::vector<float>& particles) {
  std::vector<uint8_t> b(1 + 4 * (header.size() + particles.size()));
  b[0] = moblur ? 1 : 0;
  std::memcpy(b.data() + 1, header.data(), 4 * header.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!particles.empty()) std::memcpy(b.data() + 1 + 4 * header.size(), particles.data(), 4 * particles.size());
  return b;
}
}  // namespace

int main(int argc, char** argv) {
  const char* folder = fuzzseeds::folderArgument(argc, argv);
  if (!folder) return 2;
  // A box from 0 to 9 with voxel size, multiplier, mbmult and shutter length 1 and shutter centre
  // 0.
  const std::vector<float> box = {0, 0, 0, 9, 9, 9, 1, 1, 1, 1, 0};
  const std::vector<std::vector<uint8_t>> seeds = {
      input(false, box, {}),
      input(false, box, {4.3f, 4.6f, 5.1f, 0.5f, 0, 0, 0, 1, 1, 1, 3, 0, 0, 0}),
      input(true, box, {4, 5, 5, 1.2f, 2.9f, 0, 0, -20, 5, 5, 0.8f, 60, 1, 0}),
      input(true, {0, 0, 0, 20, 20, 20, 0.5f, 2, 1, 1, 0.25f}, {10, 10, 10, 30, 1e6f, 1e5f, 0}),
      input(false, {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f, 1, 1, 1, 1, 0}, {}),
      input(false, {0, 0, 0, 9, 9, 9, 0, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 0, 0}),
      input(false, {0, 0, 0, 9, 9, 9, NAN, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 0, 0}),
  };
  // The index names the file, so reordering the list changes which seed a name stands for.
  for (size_t i = 0; i < seeds.size(); ++i)
    if (!fuzzseeds::writeSeedFile(std::string(folder) + "/seed" + std::to_string(i), seeds[i].data(), seeds[i].size()))
      return 1;
  return 0;
}
