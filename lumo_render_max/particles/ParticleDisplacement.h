// The host's displacement of collected particles: one operation and the two transforms that
// bring a point into its space and its result back to world space.
// Thread contract: displace may run on any number of jobs at once (each passes its index).
#pragma once
#include <lumo/Vector.h>

class ParticleDisplacement {
 public:
  virtual ~ParticleDisplacement() = default;
  virtual LumoUtils::Vector* displace(LumoUtils::Vector* out, int axis,
                                      const LumoUtils::Vector& point, float scale,
                                      int jobIndex) = 0;

  // World to displacement space: three axis rows, then the translation.
  float worldToDisplacement[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  // Displacement space to world: rotation rows.
  float displacementToWorld[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};
