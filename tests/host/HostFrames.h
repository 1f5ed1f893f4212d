// A small .kel frame written with the host's writer for the tests of the host's faces: a 4 x 3
// x 2 grid with smoke (channel 2) set to a known value per cell, a grid transform and a
// velocity scale.
#pragma once
#include <string>
#include <vector>

#include "KelWriter.h"
#include "PackedGridWriter.h"

namespace hosttest {

constexpr int kResX = 4, kResY = 3, kResZ = 2;
// Smoke of cell (x, y, z).
inline float smokeAt(int x, int y, int z) { return 0.5f + float(x) + 10.0f * float(y) + 100.0f * float(z); }
// Rows x, y, z axis and origin: 4 cells per unit along each axis, shifted.
constexpr float kGridTransform[12] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 1.5f, 1, 0.5f};
constexpr float kVelocityScale = 0.04f;

// Writes <dir>/smoke_<frame as 4 digits>.kel and returns the pattern <dir>/smoke_####.kel.
inline std::string writeSmokeFrame(const std::string& dir, int frame) {
  std::vector<float> smoke;
  for (int z = 0; z < kResZ; ++z)
    for (int y = 0; y < kResY; ++y)
      for (int x = 0; x < kResX; ++x) smoke.push_back(smokeAt(x, y, z));
  host::EncodeOptions lossless;
  lossless.lossless = true;
  lossless.blockValues = 50;
  host::PackedGridWriter grid;
  grid.addCodecChannel(2, smoke.data(), int64_t(smoke.size()), lossless);
  const int32_t cells[3] = {kResX, kResY, kResZ};
  host::KelWriter w(6);
  w.tagChannelMask(1 << 2);
  w.tagTransform(kGridTransform);
  w.tagGrid(cells, grid.words());
  w.tagFrameNumber(frame);
  w.tagTimeScale(kVelocityScale);
  char name[32];
  std::snprintf(name, sizeof name, "/smoke_%04d.kel", frame);
  w.write(dir + name);
  return dir + "/smoke_####.kel";
}

}  // namespace hosttest
