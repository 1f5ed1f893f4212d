// Registration of a blended frame. The registry's acquireFrame(frame, true) belongs here once
// the registry exists; until then the frame only takes its first count.
#include "cache/BlendedFrameRegistration.h"

#include "cache/SolvaneFrameData.h"

SolvaneFrameData* registerBlendedFrame(SolvaneFrameData* frame) {
  if (frame) frame->refCount = 1;
  return frame;
}
