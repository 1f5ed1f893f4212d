// A small fire cache for the host's render tests: one 8^3 frame over the world cube 0..2 with
// temperature 1 in the middle 4^3 cells and 0 elsewhere, smoke 0.5 everywhere.
#pragma once
#include <string>
#include <vector>

#include "LosslessCubeFrame.h"

namespace hosttest {

// Writes hot_0000.kel into dir; answers the pattern of the sequence.
inline std::string writeHotCube(const std::string& dir) {
  constexpr int n = 8;
  std::vector<float> temperature, smoke;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const bool hot = x >= 2 && x < 6 && y >= 2 && y < 6 && z >= 2 && z < 6;
        temperature.push_back(hot ? 1.0f : 0.0f);
        smoke.push_back(0.5f);
      }
  const float transform[12] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0};
  writeLosslessCubeFrame(dir + "/hot_0000.kel", n, transform, {{1, &temperature}, {2, &smoke}});
  return dir + "/hot_####.kel";
}

}  // namespace hosttest
