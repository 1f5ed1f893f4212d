// The default frame source: the simulator's frame loader and the registry.
#include "max/RenderFrameSource.h"

#include "cache/FrameDataArray.h"
#include "cache/FrameLoader.h"
#include "cache/SolvaneFrameData.h"

// The switches and amounts come in the order vel, fuel, uvw, smoke, temp.
bool RenderFrameSource::setSmoothing(FrameLoader* loader, const bool on[5], const float params[5][3], int frameBlend,
                                     int ticksPerFrame) {
  return loader->setSmoothing(on[4], on[3], on[2], on[1], on[0], params[4], params[3], params[2], params[1],
                              params[0], frameBlend, ticksPerFrame) != 0;
}

int RenderFrameSource::mapTimeToCacheFrame(int t, int ticksPerFrame, bool usePlayback, const PlaybackParams& params,
                                           float* loopBlend, int* loopFrame) {
  return ::mapTimeToCacheFrame(t, ticksPerFrame, usePlayback, &params, loopBlend, loopFrame);
}

void RenderFrameSource::loadFrameForTime(FrameLoader* loader, FrameLoadResult* result, int cacheTime,
                                         const char* path, int frameBlend, int ticksPerFrame, bool exactOnly,
                                         int loopJoint, int mode, const char* mapping) {
  static const float kNoOffset[3] = {0.0f, 0.0f, 0.0f};
  loader->loadFrameForTime(result, cacheTime, path, frameBlend, ticksPerFrame, kNoOffset, 1.0f, 1, 0,
                           exactOnly ? 1 : 0, loopJoint, mode, mapping);
}

void RenderFrameSource::releaseFrame(SolvaneFrameData* frame) { ::releaseFrame(frame); }

void RenderFrameSource::swapYZAxes(SolvaneFrameData* frame, int mode) {
  // The frame's own operation takes the axis row to negate: 1 to swap, 2 to swap back.
  if (frame) frame->swapYZAxes(mode);
}

RenderFrameSource& defaultRenderFrameSource() {
  static RenderFrameSource source;
  return source;
}
