// Writes the seed corpus of codec_fuzz into the folder argv[1]: host-encoded streams of every
// mode, coding and marker, with their output sizes, and a zlib stream.
#include <cmath>
#include <vector>
#include "CodecFuzzInput.h"
#include "SGEncoder.h"
#include "SeedFolder.h"

int main(int argc, char** argv) {
  const char* folder = fuzzseeds::folderArgument(argc, argv);
  if (!folder) return 2;
  fuzzseeds::SeedFolder seeds(folder);
  auto write = [&](const std::vector<uint8_t>& in) { return seeds.write(in); };
  const int nx = 6, ny = 5, nz = 4;
  std::vector<float> grid(nx * ny * nz);
  // 30 is nx * ny, so i / 30 is the z layer. Layer 2 (values 60 to 89) is constant and the others
  // are a drifting sine, which gives the encoder both flat and varying data.
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = (i / 30 == 2) ? 1.5f : std::sin(0.37f * i) + 0.01f * i;
  // Two choices in each of four loops make 16 seeds. The grid's 120 floats also divide into 40
  // triples for dims 3.
  for (int dims : {1, 3})
    for (host::Coding coding : {host::Coding::Raw, host::Coding::Prefix})
      for (int passes : {0, 2})
        for (bool single : {false, true}) {
          host::EncodeOptions o;
          o.dims = dims;
          o.coding = coding;
          o.passes = passes;
          o.singleBlock = single;
          o.marker = passes ? 0xFC03 : 0xFC02;
          o.blockValues = 25;
          o.resX = nx;
          o.resY = ny;
          o.slabZ = 2;
          o.quantBits = 8;
          std::vector<uint8_t> s = host::encodeChannel(grid.data(), (int64_t)grid.size(), o);
          if (!write(codecfuzz::makeInput(dims == 1 ? 0 : 1, (uint16_t)grid.size(), s))) return 1;
        }
  host::EncodeOptions lossless;
  lossless.lossless = true;
  lossless.blockValues = 40;
  write(codecfuzz::makeInput(0, 120, host::encodeChannel(grid.data(), 120, lossless)));
  std::vector<uint8_t> z = host::zipBytes(grid.data(), grid.size() * sizeof(float));
  // For the zip selector the size field counts bytes, not floats: 120 * 4 = 480, which still fits
  // the 16 bits of the header.
  write(codecfuzz::makeInput(2, (uint16_t)(grid.size() * sizeof(float)), z));
  return 0;
}
