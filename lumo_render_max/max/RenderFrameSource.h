// RenderFrameSource: the frame loader operations that loading the frame for a render time
// uses, behind one small interface so that tests can script their answers. The default
// forwards to the simulator's frame loader and the frame registry.
// Thread contract: the thread that prepares render data.
#pragma once
#include "cache/FrameLoadResult.h"
#include "cache/PlaybackParams.h"

struct FrameLoader;
class SolvaneFrameData;

class RenderFrameSource {
 public:
  virtual ~RenderFrameSource() = default;
  // True when a smoothing setting changed (FrameLoader::setSmoothing).
  virtual bool setSmoothing(FrameLoader* loader, const bool on[5], const float params[5][3], int frameBlend,
                            int ticksPerFrame);
  virtual int mapTimeToCacheFrame(int t, int ticksPerFrame, bool usePlayback, const PlaybackParams& params,
                                  float* loopBlend, int* loopFrame);
  virtual void loadFrameForTime(FrameLoader* loader, FrameLoadResult* result, int cacheTime, const char* path,
                                int frameBlend, int ticksPerFrame, bool exactOnly, int loopJoint, int mode,
                                const char* mapping);
  virtual void releaseFrame(SolvaneFrameData* frame);
  virtual void swapYZAxes(SolvaneFrameData* frame, int mode);
};

// The process's default source.
RenderFrameSource& defaultRenderFrameSource();
