// Writes the seed corpus of frame_fuzz into the folder argv[1]: frames of every record kind
// from the host's writer (both codec shapes, the packed colour channel, velocity for Speed).
#include <cmath>
#include <vector>

#include "FrameFuzzInput.h"
#include "PackedGridWriter.h"
#include "SeedFolder.h"

int main(int argc, char** argv) {
  const char* folder = fuzzseeds::folderArgument(argc, argv);
  if (!folder) return 2;
  fuzzseeds::SeedFolder seeds(folder);
  auto write = [&](const std::vector<uint8_t>& in) { seeds.write(in); };
  const uint8_t res[3] = {4, 3, 2};
  const int cells = 24;
  std::vector<float> v(cells);
  std::vector<uint32_t> rgb(cells);
  for (int i = 0; i < cells; ++i) {
    v[size_t(i)] = std::sin(0.37f * float(i)) * 3.0f;
    rgb[size_t(i)] = host::packRGB(uint8_t(i * 9), uint8_t(255 - i), 40);
  }
  for (int flat = 0; flat < 2; ++flat) {
    host::EncodeOptions o = host::codecOptionsForVersion(flat ? 6 : 4, res[0], res[1]);
    o.slabZ = 2;
    o.blockValues = 12;
    host::PackedGridWriter w;
    for (int id : {1, 4, 5, 6}) w.addCodecChannel(id, v.data(), cells, o);
    w.addColorChannel(rgb.data(), cells);
    write(framefuzz::makeInput(res, uint8_t(flat), (1u << 1) | (0x7u << 4) | (1u << 18), w.words()));
  }
  return 0;
}
