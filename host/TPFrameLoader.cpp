// The operator plug-in's frame access through the frame registry and the frames' channels.
#include "TPFrameLoader.h"

#include "cache/FrameDataArray.h"
#include "cache/FrameLoader.h"
#include "cache/SolvaneFrameData.h"

namespace host {

int32_t TPFrameLoader::loadFrame(SolvaneFrameData** out, int32_t frame, const char* path, const char* mappingText,
                                 bool exactOnly, bool noWait, bool releaseOld, bool privateFrame, bool headerOnly) {
  if (!out) return 3;
  // A failure leaves *out alone, unless the call was to release what it held.
  SolvaneFrameData* slot = releaseOld ? *out : nullptr;
  const int code = ::loadFrame(&slot, frame, path, mappingText, exactOnly, noWait, releaseOld, privateFrame, headerOnly);
  if (code == 0 || releaseOld) *out = slot;
  return code;
}

void TPFrameLoader::releaseFrame(SolvaneFrameData* frame) { ::releaseFrame(frame); }

FloatGridHandle* TPFrameLoader::getChannel(SolvaneFrameData* frame, int32_t channel) {
  return frame ? &frame->getChannel(channel) : nullptr;
}

int32_t TPFrameLoader::sampleChannels(SolvaneFrameData* frame, const Point3& gridPos, int32_t first, int32_t count,
                                      float* out) {
  if (!frame || !out) return 0;
  const float p[3] = {gridPos.x, gridPos.y, gridPos.z};
  return frame->sampleChannels(p, first, count, out);
}

void TPFrameLoader::getGridBox(float box[6], SolvaneFrameData* frame, int32_t) {
  for (int i = 0; i < 3; ++i) {
    box[i] = 0.0f;
    box[3 + i] = frame ? float(frame->resolution[i] - 1) : 0.0f;
  }
}

}  // namespace host
