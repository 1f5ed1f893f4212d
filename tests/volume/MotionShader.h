// The shared test shader set up for the motion-blur pass: a grid size, 30 frames a second, a
// half-frame shutter, no smoothing, and a cancel armed when a given progress text appears.
#pragma once
#include <string>

#include "TestVolumeShader.h"

namespace vstest {

class MotionShader : public TestVolumeShader {
 public:
  std::string cancelAtText;  // getAbort answers 1 from this text on

  MotionShader(int x, int y, int z) {
    setSize(x, y, z);
    renderParams.frameDuration = 1.0f / 30;
    renderParams.shutterCentre = 0;
    renderParams.shutterLength = 0.5f;
    renderParams.mbsmooth = 0;
  }
  void setProgressText(const char* text) override {
    TestVolumeShader::setProgressText(text);
    if (!cancelAtText.empty() && cancelAtText == text) {
      progress.abortValue = 1;
      progress.abortAfterQueries = 1;
    }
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
