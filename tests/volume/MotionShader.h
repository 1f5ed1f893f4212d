// The shared test shader set up for the motion-blur pass: a grid size, 30 frames a second, a
// half-frame shutter and no smoothing.
#pragma once
#include "TestVolumeShader.h"

namespace vstest {

class MotionShader : public TestVolumeShader {
 public:
  MotionShader(int x, int y, int z) {
    setSize(x, y, z);
    renderParams.frameDuration = 1.0f / 30;
    renderParams.shutterCentre = 0;
    renderParams.shutterLength = 0.5f;
    renderParams.mbsmooth = 0;
  }
  // A velocity field of base + gradient p, cells per second.
  void setVelocity(const LumoUtils::Vector& base, const LumoUtils::Vector& alongX = {0, 0, 0},
                   const LumoUtils::Vector& alongY = {0, 0, 0}, const LumoUtils::Vector& alongZ = {0, 0, 0}) {
    velocityBase = base;
    velocityGradient.f[0] = alongX;
    velocityGradient.f[1] = alongY;
    velocityGradient.f[2] = alongZ;
  }
  LumoUtils::Color offset(int x, int y, int z) const {
    return velocityGrid.holder->values.items[x + gridSize[0] * (y + gridSize[1] * z)];
  }
};

}  // namespace vstest
