// The demo's plug-in-heap cache: built on the plug-in's utility variant, so SolString allocates
// as the plug-in frees.
#include "PluginHeapCache.h"

#include <new>
#include <string>

namespace {
// Forwards time and playback queries to a borrowed cache and answers each path query with one
// stored pattern, whatever the index. The factory returns null when given no inner cache, so
// forwarding has a target; the inner cache must outlive this wrapper.
class PluginHeapCache final : public ISimulatorCache {
 public:
  PluginHeapCache(ISimulatorCache* t, const char* p) : times(t), pattern(p ? p : "") {}
  int32_t getCacheFrameTime(double time, int kind, float* loopWeight, int32_t* loopFrame) override {
    return times->getCacheFrameTime(time, kind, loopWeight, loopFrame);
  }
  SOLUtils::SolString getCachePath(int) override { return SOLUtils::SolString(pattern.c_str()); }
  int usesPlayback(int kind) override { return times->usesPlayback(kind); }

 private:
  ISimulatorCache* times;
  std::string pattern;
};
}  // namespace

ISimulatorCache* makeDemoPluginHeapCache(ISimulatorCache* times, const char* pattern) {
  return times ? new (std::nothrow) PluginHeapCache(times, pattern) : nullptr;
}
// The cast holds just for objects made by the factory above.
void destroyDemoPluginHeapCache(ISimulatorCache* cache) { delete static_cast<PluginHeapCache*>(cache); }
