// The plug-in-heap cache: built on the plug-in's utility variant, so SolString allocates as the
// plug-in frees.
#include "PluginHeapCache.h"

namespace {
class PluginHeapCache final : public ISimulatorCache {
 public:
  explicit PluginHeapCache(tptest::RecordingCache* t) : times(t) {}
  int32_t getCacheFrameTime(double time, int kind, float* loopWeight, int32_t* loopFrame) override {
    return times->getCacheFrameTime(time, kind, loopWeight, loopFrame);
  }
  SOLUtils::SolString getCachePath(int kind) override {
    times->pathKinds.push_back(kind);
    return SOLUtils::SolString(times->pattern.c_str());
  }
  int usesPlayback(int kind) override { return times->usesPlayback(kind); }

 private:
  tptest::RecordingCache* times;
};
}  // namespace

ISimulatorCache* makePluginHeapCache(tptest::RecordingCache* times) { return new PluginHeapCache(times); }
void destroyPluginHeapCache(ISimulatorCache* cache) { delete static_cast<PluginHeapCache*>(cache); }
