// A small fire cache for the host's render tests: one 8^3 frame over the world cube 0..2 with
// temperature 1 in the middle 4^3 cells and 0 elsewhere, smoke 0.5 everywhere; and the node
// settings that render it as a fire.
#pragma once
#include <string>
#include <vector>

#include "LosslessCubeFrame.h"
#include "NodeSettings.h"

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

// Fire mode with temperature as emission and smoke as density, a plain march over the cube.
inline void hotCubeFireSettings(host::NodeSettings& s) {
  s.setInt("rendMode", 1);
  s.setInt("earg", 1);
  s.setFloat("emult", 1.0f);
  s.setInt("sarg", 2);
  s.setInt("darg", 2);
  s.setInt("rendstep", 50);
  s.setInt("rendshadstep", 100);
  s.setFloat("gridreduct", 100.0f);
  s.setFloat("smoketransp", 0.5f);
  s.setFloat("skiptransp", 0.99f);
}

}  // namespace hosttest
