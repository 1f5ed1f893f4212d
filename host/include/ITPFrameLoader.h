// ITPFrameLoader: the host's frame loader that the operator plug-in reaches cached frames
// through. The host implements it and the plug-in calls it through the table, so the five
// slots below keep their order; the plug-in treats frames as opaque except for the fields of
// their grid part.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <cstdint>
#include <max/point3.h>

class SolvaneFrameData;
class FloatGridHandle;

class ITPFrameLoader {
 public:
  // 0: the frame of cache frame `frame` of the path pattern is in *out with one reference for
  // the caller. Any other answer is a failure and *out is not used. The mapping text and the
  // switches are the host's frame registry's (the plug-in passes null, true, true, false,
  // false, false).
  virtual int32_t loadFrame(SolvaneFrameData** out, int32_t frame, const char* path, const char* mappingText,
                            bool exactOnly, bool noWait, bool releaseOld, bool privateFrame, bool headerOnly) = 0;
  // Gives back the reference that loadFrame took.
  virtual void releaseFrame(SolvaneFrameData* frame) = 0;
  // The frame's handle of a grid channel (its presence byte says whether the frame holds the
  // channel), made ready for sampling.
  virtual FloatGridHandle* getChannel(SolvaneFrameData* frame, int32_t channel) = 0;
  // Trilinear samples of `count` consecutive channels from `first` at a grid position into
  // out; nonzero when values were written.
  virtual int32_t sampleChannels(SolvaneFrameData* frame, const Point3& gridPos, int32_t first, int32_t count,
                                 float* out) = 0;
  // The grid box in grid coordinates: minimum x, y, z, then maximum x, y, z.
  virtual void getGridBox(float box[6], SolvaneFrameData* frame, int32_t reserved) = 0;

 protected:
  ~ITPFrameLoader() = default;
};
