// The frame for a render time through the simulator's frame loader.
#include "max/LoadRenderFrame.h"

#include <windows.h>
#include <max/maxtypes.h>

#include "Log.h"
#include "cache/FrameLoader.h"
#include "cache/SolvaneFrameData.h"
#include "max/ISimulatorCache.h"
#include "max/RenderFrameSource.h"
#include "max/SimulatorLayout.h"
#include "max/SimulatorMessages.h"

namespace {

int readInt(ISimulatorParams* sim, const char* name, double t = 0.0) { return sim->getInt(name, t, 0); }
float readFloat(ISimulatorParams* sim, const char* name, double t = 0.0) { return sim->getFloat(name, t, 0); }

ISimulatorCache* simulatorCache(ISimulatorParams* sim) {
  ::Object* base = simBaseObject(sim);
  // A simulator without a base object gives null here, which loadRenderFrame handles the same way
  // as a missing cache interface.
  return base ? static_cast<ISimulatorCache*>(base->GetInterface(kSimulatorCacheInterfaceId)) : nullptr;
}

int64_t performanceCount() {
  LARGE_INTEGER count;
  return QueryPerformanceCounter(&count) ? int64_t(count.QuadPart) : 0;
}

// The message of the loader's last read failure; 0 for none.
int readErrorMessage(int readError) {
  // These numbers come from the loader's lastFailureCode and are separate from the result codes
  // tested in loadRenderFrame: a 6 here selects the Field3D read message, while a result code of 6
  // skips this lookup.
  switch (readError) {
    case 6: return kMsgField3DReadFailed;
    case 7: return kMsgField3DOutOfMemory;
    case 9: return kMsgOpenVDBOutOfMemory;
    case 5: return kMsgKelOutOfMemory;
    default: return 0;
  }
}

// Stored in simLastLoadTime to say that no load time is held; the smallest int32 lies far from
// ordinary render times.
constexpr int32_t kNoLoadTime = INT32_MIN;

}  // namespace

void loadRenderFrame(ISimulatorParams* sim, FrameLoadResult* out, int t, int mode) {
  loadRenderFrame(sim, out, t, mode, nullptr, defaultRenderFrameSource());
}

// Settings go to the loader first, then the load runs, and its result code decides which times,
// change bits, axis swap and messages follow. Code 1 means the held frame stays as it is: no swap,
// no frameChanged, no read-error or downsampling message.
void loadRenderFrame(ISimulatorParams* sim, FrameLoadResult* out, int t, int mode, INode* node,
                     RenderFrameSource& source) {
  if (!sim || !out) {
    logMessage("[ERROR] loadRenderFrame: no simulator or no result\n");
    return;
  }
  FrameLoader* loader = simFrameLoader(sim);
  ISimulatorCache* cache = simulatorCache(sim);
  if (!cache) {
    // The reference is given back before the pointers are cleared. loadedFrame has to be cleared
    // too, or it would still point at the released frame.
    source.releaseFrame(loader->currentFrame);
    loader->currentFrame = nullptr;
    loader->loadedFrame = nullptr;  // holds no reference
    out->code = 0;
    out->message = "";
    return;
  }
  // Recorded before the early return below, so the requested time is kept even when the load is
  // skipped.
  simRequestedTime(sim) = t;
  if (mode == 1) mode = 0;
  // A held frame for another time is kept and reported as code 1, before smoothing or playback
  // settings reach the loader.
  if (mode == 2 && frameHeldByHost(sim) && (simFlags(sim) & SimulatorLayout::kSkipFrameLoading) &&
      loader->currentTime != t) {
    out->code = 1;
    out->message = "";
    return;
  }

  // Smoothing.
  const int frameBlend = readInt(sim, "frmblend");
  const int ticksPerFrame = GetTicksPerFrame();
  const bool swapYZ = readInt(sim, "ifyz") != 0;
  // Both name tables share one index order, which is also the order of on and amounts handed to
  // setSmoothing; a change to one needs the same change to the other.
  static const char* const kAmounts[5] = {"smoothvel", "smoothfuel", "smoothuvw", "smoothsmoke", "smoothtemp"};
  static const char* const kSwitches[5] = {"enablesmoothvel", "enablesmoothfuel", "enablesmoothuvw",
                                           "enablesmoothsmoke", "enablesmoothtemp"};
  bool on[5];
  float amounts[5][3];
  for (int i = 0; i < 5; ++i) {
    const Point3 p = sim->getPoint3(kAmounts[i], 0.0, 0);
    amounts[i][0] = p.x;
    amounts[i][1] = p.y;
    amounts[i][2] = p.z;
    on[i] = readInt(sim, kSwitches[i]) != 0;
  }
  // A change of smoothing raises the change bits by itself, whatever code the load returns later.
  if (source.setSmoothing(loader, on, amounts, frameBlend, ticksPerFrame))
    simFlags(sim) |= SimulatorLayout::kFrameChanged | SimulatorLayout::kSmoothingChanged;

  // Playback.
  PlaybackParams playback;
  playback.play_speed = readFloat(sim, "play_speed");
  playback.inpoffset = readInt(sim, "inpoffset");
  playback.playat = readInt(sim, "playat");
  playback.inplength = readInt(sim, "inplength");
  // t2f and animmode are read at the render time, so their animation counts; the other playback
  // settings are read at time 0.
  playback.t2f = readFloat(sim, "t2f", t);
  playback.animmode = readInt(sim, "animmode", t);
  playback.loadnearest = readInt(sim, "loadnearest");
  playback.loopjnt = readInt(sim, "loopjnt");
  // Also fills the loader's loopWeight and loopFrame, so it has to run before loadFrameForTime
  // uses the same loader.
  const int cacheTime = source.mapTimeToCacheFrame(t, ticksPerFrame, cache->usesPlayback(100) != 0, playback,
                                                   &loader->loopWeight, &loader->loopFrame);

  // The load.
  SolvaneFrameData* previous = loader->currentFrame;
  SOLUtils::SolString path = cache->getCachePath(100);
  SOLUtils::SolString mapping = sim->getString("usrchmap", 0.0, 0);
  const int loadNearest = readInt(sim, "loadnearest");
  const int loopJoint = readInt(sim, "loopjnt");
  FrameLoadResult result;
  source.loadFrameForTime(loader, &result, cacheTime, path.text(), frameBlend, ticksPerFrame, loadNearest == 0,
                          loopJoint, mode, mapping.text());
  const int c = result.code;

  // previous was taken before the load because the loader can put another frame in currentFrame.
  if ((c == 0 || c == 7) && previous) simLastLoadTime(sim) = kNoLoadTime;
  if (c == 2 || c == 3 || c == 4 || c == 6) {
    simLoadStamp(sim) = performanceCount();
    simFlags(sim) |= SimulatorLayout::kFrameChanged | SimulatorLayout::kSmoothingChanged;
  }
  if (c == 3 || c == 4 || c == 6) simLastLoadTime(sim) = kNoLoadTime;

  if (mode != 2) {
    if (c == 3) postSimulatorMessageById(sim, node, kMsgParticleChannels, 0, result.message.text(), 0);
    if (c == 4) postSimulatorMessageById(sim, node, kMsgParticleChannels, 0, result.message.text(), 1);
    if (c == 5) postSimulatorMessageById(sim, node, kMsgVelocityFrameBlend);
  }
  SolvaneFrameData* frame = loader->currentFrame;
  if (c != 1) {
    // Swaps only when the frame's state differs from the setting. With ifyz 1 and axesSwapped 0
    // the direction is 1; with ifyz 0 and a swapped frame it is 2; when they agree, the data is
    // left alone, so repeated calls do not swap twice.
    if (frame && (frame->axesSwapped != 0) != swapYZ) source.swapYZAxes(frame, frame->axesSwapped ? 2 : 1);
    sim->frameChanged();
  }
  if (c == 7) postSimulatorMessageById(sim, node, kMsgDamagedKel);
  // Mode 3 and codes 1 and 6 skip the read-error message; mode 2 still posts it, unlike the
  // messages for codes 3 to 5.
  if (c != 6 && c != 1 && mode != 3) {
    const int id = readErrorMessage(loader->lastFailureCode);
    if (id) postSimulatorMessageById(sim, node, id);
  }
  if (c != 1 && frame && (frame->flags & FrameFlagDownsampled)) postSimulatorMessageById(sim, node, kMsgDownsampled);
  out->code = c;
  out->message = result.message;
}
