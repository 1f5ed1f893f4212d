// Writes the seed corpus of volgate_fuzz: a few grid descriptions in its input form (a kind byte
// whose bit 2 places the voxels below the origin, a voxel count, voxels, transform, channel).
#include <cstdint>
#include <string>
#include <vector>

#include "SeedFolder.h"

namespace {
template <class T>
void put(std::vector<uint8_t>& b, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b.insert(b.end(), p, p + sizeof(T));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  // One float grid and one vector grid of 8 voxels each, linear transforms, channels 1 and 4;
  // then the same with the float grid below the origin.
  for (bool below : {false, true}) {
    std::vector<uint8_t> b;
    put<uint8_t>(b, 1);  // two grids
    for (int kind : {0, 1}) {
      put<uint8_t>(b, uint8_t(kind | (below && kind == 0 ? 4 : 0)));
      put<uint8_t>(b, 8);
      for (int i = 0; i < 8; ++i) {
        for (int a = 0; a < 3; ++a) put<int32_t>(b, 4 * (i + a));
        for (int c = 0; c < (kind ? 3 : 1); ++c) put<float>(b, float(i) + 0.5f * float(c));
      }
      put<uint8_t>(b, 0);  // uniform scale
      put<float>(b, 0.5f);
      put<uint8_t>(b, kind ? 5 : 2);  // channel 4 or 1
    }
    if (!fuzzseeds::writeSeedFile(dir + (below ? "/below_origin" : "/two_grids"), b.data(), b.size())) return 1;
  }
  return 0;
}
