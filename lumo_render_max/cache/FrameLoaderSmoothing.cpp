// The loader's smoothing step: the channels of its smoothing mask in the current frame, with
// the parameter triples it holds.
#include "cache/FrameLoader.h"
#include "cache/MTSmooth.h"

void FrameLoader::smoothCurrentFrame() {
  if (currentFrame) smoothFrameChannels(currentFrame, smoothMask, smoothParams);
}
