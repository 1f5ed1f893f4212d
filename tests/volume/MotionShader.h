// A volume shader for the motion-blur tests: an analytic velocity field, and progress through a
// recording callback whose texts and ends are counted.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "../utils/RecordingProgress.h"
#include "volume/VolumeShader.h"

namespace vstest {

class MotionShader : public VolumeShader {
 public:
  std::function<LumoUtils::Vector(const LumoUtils::Vector&)> velocity;  // cells per second
  soltest::RecordingProgress* progress = nullptr;
  std::vector<std::string> texts;
  int ends = 0;
  std::function<void(const std::string&)> onText;

  MotionShader(int x, int y, int z) {
    const int size[3] = {x, y, z};
    setGridSize(size);
    renderParams.frameDuration = 1.0f / 30;
    renderParams.shutterCentre = 0;
    renderParams.shutterLength = 0.5f;
    renderParams.mbsmooth = 0;
  }
  LumoUtils::Vector getVelocity(const LumoUtils::Vector& p) override {
    return velocity ? velocity(p) : LumoUtils::Vector(0.0f, 0.0f, 0.0f);
  }
  LumoUtils::ProgressCallback* startProgress() override { return progress; }
  void setProgressText(const char* text) override {
    texts.push_back(text);
    if (onText) onText(text);
  }
  void endProgress() override { ++ends; }

  LumoUtils::Color offset(int x, int y, int z) const {
    return velocityGrid.holder->values.items[x + gridSize[0] * (y + gridSize[1] * z)];
  }
};

}  // namespace vstest
