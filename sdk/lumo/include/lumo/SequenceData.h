// LumoUtils::SequenceData: the renderer's sampling state of one render thread: its random
// generator, whether rays sample time, its light sampler, the scale of light cutoffs and the
// interfaces it carries (the time-sampling shape), the render thread count and the smoothing
// switch.
// Thread contract: belongs to one render thread.
#pragma once
#include <cstdint>
#include "PluginBase.h"

namespace LumoUtils {

class AdaptiveLightSampler;
class ProgressCallback;

// The renderer's random generator: numbers in [0, 1).
class RandomGenerator {
 public:
  virtual ~RandomGenerator() = default;
  virtual float getRandom() = 0;
};

// Interface 0x77CFB2B2 of the sequence data: the shape of the time-sample distribution.
class TimeSamplingShape : public PluginInterface {
 public:
  uint32_t getInterfaceID() const override { return 0x77CFB2B2; }
  float shape = 1.0f;
};

class LumoContext;

// An object of the sequence data that answers whether shading smooths the light terms at a
// context (a non-zero int) or not.
class SmoothingSwitch {
 public:
  virtual ~SmoothingSwitch() = default;
  virtual int query(const LumoContext& context) = 0;
};

class SequenceData {
 public:
  virtual ~SequenceData() = default;
  // The interface of that id, or null.
  virtual PluginInterface* getInterface(uint32_t id) { (void)id; return nullptr; }

  RandomGenerator* random = nullptr;
  int timeSampling = 0;  // nonzero: rays sample time
  AdaptiveLightSampler* lightSampler = nullptr;
  float cutoffScale = 1.0f;  // multiplies the light intensities that cutoffs are tested against
  // The render's own sequence (LumoCore::sequence): its progress callback and its kind.
  ProgressCallback* progress = nullptr;
  bool productionIPR = false;
  bool isProductionIPR() const { return productionIPR; }
  int threadCount = 1;  // the render threads of the render
  SmoothingSwitch* smoothing = nullptr;  // null: no smoothing
  // The smoothing switch's answer for context, 0 without one.
  int smoothingAt(const LumoContext& context) const { return smoothing ? smoothing->query(context) : 0; }
};

}  // namespace LumoUtils
