// The render bridge's render-begin and render-end steps for a volume shader, as tests and the
// demo use them: thread buffers, the render instance's shade data, the renderer object and the
// 64 ray-record slots with one empty list per render thread.
// Thread contract: call while nothing renders.
#pragma once
#include "lumo/VolumeShaderLumo.h"

namespace LumoUtils {
class LumoCore;
class LumoShadeData;
}  // namespace LumoUtils

namespace host {

// threads 0: the renderer's render thread count (1 without a renderer). False (with the
// shader's thread arrays freed) when the memory cannot be had.
bool beginVolumeRender(VolumeShaderLumo& shader, LumoUtils::LumoCore* renderer, int threads = 0,
                       LumoUtils::LumoShadeData* instanceShadeData = nullptr,
                       void* instanceData = nullptr);
// Frees the 64 slots.
void endVolumeRender(VolumeShaderLumo& shader);

}  // namespace host
