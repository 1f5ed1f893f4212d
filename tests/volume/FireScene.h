// A test shader set up as a fire for the downsampling and additional-light passes: emission
// from a ramp over render channel 0, smoke opacity from channel 2.
#pragma once
#include <cmath>
#include <functional>
#include <vector>

#include "TestVolumeShader.h"
#include "volume/RampIndex.h"

namespace vstest {

class FireShader : public TestVolumeShader {
 public:
  // Entry k of the emission ramp is k / 8000 x (1, 0.5, 0.25): a channel-0 value v emits about
  // v x (1, 0.5, 0.25).
  std::vector<LumoUtils::Color> ramp;
  std::vector<float> fireOpacityRamp;

  FireShader(int x, int y, int z) : ramp(kRampEntries), fireOpacityRamp(kRampEntries, -1000.0f) {
    setSize(x, y, z);
    for (int k = 0; k < kRampEntries; ++k) {
      const float v = float(k) / float(kRampEntries);
      ramp[size_t(k)] = LumoUtils::Color(v, 0.5f * v, 0.25f * v);
    }
    emissionRamp = ramp.data();
    flags |= VolumeFlag::kEmission;
    renderParams.smoketransp = -2;
    renderParams.skiptransp = 0.1f;
    renderParams.fire_opacity_mode = 1;
    renderParams.self_illum_map_min_pow = 0;
    renderParams.gridreduct = 1;
  }
  // The emission a channel-0 value gives through the ramp.
  LumoUtils::Color emissionOf(float v) const { return ramp[size_t(rampIndex(v))]; }
  void emit(std::function<float(int, int, int)> f) { bindChannel(kSlotEmission, f); }
  void smoke(std::function<float(int, int, int)> f) { bindChannel(kSlotOpacity, f); }
};

}  // namespace vstest
