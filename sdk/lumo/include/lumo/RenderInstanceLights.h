// LumoUtils::LumoRenderInstanceLights: the lights the renderer hands a render instance, a buffer
// and an array of the C heap with their counters. Its destructor is the renderer library's.
// Thread contract: filled on the renderer's scene thread while nothing renders.
#pragma once
#include <cstdint>
#include <max/render.h>

namespace LumoUtils {

class LumoRenderInstanceLights {
 public:
  LumoRenderInstanceLights() = default;
  // Frees what the list still holds.
  ~LumoRenderInstanceLights();
  LumoRenderInstanceLights(const LumoRenderInstanceLights&) = delete;
  LumoRenderInstanceLights& operator=(const LumoRenderInstanceLights&) = delete;

  // Appends light (false when the heap has no room).
  bool add(LightDesc* light);

  int32_t count = 0;
  int32_t capacity = 0;
  int32_t shadowCount = 0;
  void* buffer = nullptr;       // per-light data of the renderer, count entries of 64 bytes
  LightDesc** array = nullptr;  // the lights
};

}  // namespace LumoUtils
