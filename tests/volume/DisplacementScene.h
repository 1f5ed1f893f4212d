// The shared test shader set up for displacement: a cube grid with a sphere in the surface
// channel (signed distance, surface level 0), linear fields in channels 0 to 2, a record of
// every progress value and a cancel armed when a given progress text appears.
#pragma once
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "TestVolumeShader.h"

namespace vstest {

class DisplacementShader : public TestVolumeShader {
 public:
  float centre = 0.0f;
  float radius = 0.0f;
  std::string cancelAtText;  // setProgress answers true from this text on

  // An n^3 grid, trilinear sampling, the sphere of radius r about the grid's centre.
  explicit DisplacementShader(int n, float r = 0.0f) {
    setSize(n, n, n);
    renderParams.sampler = 1;
    renderParams.surflevel = 0.0f;
    renderParams.displmul = 1.0f;
    renderParams.displ2d = 1;
    centre = 0.5f * float(n - 1);
    radius = r > 0.0f ? r : 0.3f * float(n);
    bindSphere();
    for (int c = 0; c < 3; ++c)
      bindChannel(c, [c](int x, int y, int z) { return linear(c, float(x), float(y), float(z)); });
  }

  // Channel c of the linear fields at p.
  static float linear(int c, float x, float y, float z) {
    return 0.5f + 0.25f * float(c) + (0.5f + 0.1f * float(c)) * x - 0.3f * y + 0.2f * float(c + 1) * z;
  }

  float distance(const LumoUtils::Vector& p) const {
    const float dx = p.x - centre, dy = p.y - centre, dz = p.z - centre;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  // Positive inside the sphere.
  void bindSphere() {
    bindChannel(kSlotSurface, [this](int x, int y, int z) {
      return radius - distance(LumoUtils::Vector(float(x), float(y), float(z)));
    });
  }
  int64_t index(int x, int y, int z) const {
    return x + int64_t(gridSize[0]) * (y + int64_t(gridSize[1]) * z);
  }

  std::vector<int64_t> dones() {
    std::lock_guard<std::mutex> lock(doneLock);
    return doneValues;
  }

  void setProgressText(const char* text) override {
    TestVolumeShader::setProgressText(text);
    if (!cancelAtText.empty() && cancelAtText == text) cancelNow = true;
  }
  bool setProgress(int64_t done, int64_t total) override {
    {
      std::lock_guard<std::mutex> lock(doneLock);
      doneValues.push_back(done);
    }
    const bool aborted = TestVolumeShader::setProgress(done, total);
    return aborted || cancelNow;
  }

 private:
  bool cancelNow = false;
  std::mutex doneLock;
  std::vector<int64_t> doneValues;
};

inline float angleDegrees(const LumoUtils::Vector& a, const LumoUtils::Vector& b) {
  const float la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  const float lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
  if (!(la > 0.0f) || !(lb > 0.0f)) return 180.0f;
  float c = (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
  c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
  return std::acos(c) * 57.29578f;
}

}  // namespace vstest
