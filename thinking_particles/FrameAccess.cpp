// The frame loader and the one cached frame, keyed by time; setFrameLoader and
// releaseCachedFrames.
#include "FrameAccess.h"

#include "Log.h"
#include "SimulatorInterfaces.h"
#include "SolString.h"
#include "TPExports.h"

namespace {
constexpr TimeValue kNoTime = TimeValue(0x80000000);

ITPFrameLoader* g_loader = nullptr;
SolvaneFrameData* g_cachedFrame = nullptr;  // one reference taken through the loader
TimeValue g_cachedTime = kNoTime;
}  // namespace

ITPFrameLoader* frameLoader() { return g_loader; }

SolvaneFrameData* getCachedFrame(TimeValue time, INode* node) {
  ITPFrameLoader* loader = g_loader;
  if (!loader) return nullptr;
  if (time == g_cachedTime) return g_cachedFrame;
  if (g_cachedFrame) loader->releaseFrame(g_cachedFrame);
  g_cachedFrame = nullptr;
  g_cachedTime = time;

  ISimulatorCache* cache = simulatorCache(node);
  if (!cache) return nullptr;
  const SOLUtils::SolString path = cache->getCachePath(1);
  const int ticksPerFrame = GetTicksPerFrame();
  float loopWeight = 0.0f;
  int32_t loopFrame = 0;
  const int32_t cacheTime = cache->getCacheFrameTime(double(time), 1, &loopWeight, &loopFrame);
  if (ticksPerFrame <= 0) {
    logMessage("[ERROR] Thinking Particles operators: %d ticks per frame, no frame for time %d\n", ticksPerFrame,
               time);
    return nullptr;
  }
  const int32_t frame = cacheTime / ticksPerFrame;  // toward zero
  const int32_t code = loader->loadFrame(&g_cachedFrame, frame, path.text(), nullptr, true, true, false, false, false);
  if (code != 0) {
    g_cachedFrame = nullptr;
    logMessage("Thinking Particles operators: frame %d of \"%s\" not loaded (code %d)\n", frame, path.text(), code);
  }
  return g_cachedFrame;
}

extern "C" {
void setFrameLoader(ITPFrameLoader* loader) { g_loader = loader; }

void releaseCachedFrames() {
  // Without a loader the frame cannot go back; it stays held until a loader is there.
  if (g_loader && g_cachedFrame) {
    g_loader->releaseFrame(g_cachedFrame);
    g_cachedFrame = nullptr;
  }
  g_cachedTime = kNoTime;
}
}
