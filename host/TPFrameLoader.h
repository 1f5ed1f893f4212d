// The host's frame loader for the operator plug-in: ITPFrameLoader over the frame registry.
#pragma once
#include "ITPFrameLoader.h"

namespace host {

// Thread contract: 3ds Max's main thread; the registry operations take the registry lock.
class TPFrameLoader final : public ITPFrameLoader {
 public:
  TPFrameLoader() = default;
  TPFrameLoader(const TPFrameLoader&) = delete;
  TPFrameLoader& operator=(const TPFrameLoader&) = delete;
  ~TPFrameLoader() = default;

  // The registry's loadFrame with these arguments: 0 with one registry reference in *out, or
  // its load code.
  int32_t loadFrame(SolvaneFrameData** out, int32_t frame, const char* path, const char* mappingText, bool exactOnly,
                    bool noWait, bool releaseOld, bool privateFrame, bool headerOnly) override;
  void releaseFrame(SolvaneFrameData* frame) override;
  // Null for a null frame.
  FloatGridHandle* getChannel(SolvaneFrameData* frame, int32_t channel) override;
  int32_t sampleChannels(SolvaneFrameData* frame, const Point3& gridPos, int32_t first, int32_t count,
                         float* out) override;
  // (0, 0, 0) to the resolution minus 1; zeros for a null frame.
  void getGridBox(float box[6], SolvaneFrameData* frame, int32_t reserved) override;
};

}  // namespace host
